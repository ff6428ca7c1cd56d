// Per-page access to pages other accounts share with the user: built from the stored shares and
// the page lists of the shared spaces, asked by every area that writes, pushes or shows a page.
import { create } from "zustand";
import { docsList, docsListTrashed } from "../commands/pages";
import { sharedSpacePrune, sharedViewSettle, sharesForget, sharesList, sharesMarkEnding, sharesPut } from "../commands/sharing";
import type { Share } from "../commands/records";
import type { PageLink } from "../vault/cloudPort";
import type { HostPage } from "./host";

export { sharedSpacePrune, sharedViewSettle, sharesForget, sharesList, sharesMarkEnding, sharesPut };
export type { Share };

export type Role = "view" | "edit";
export type Access = Role | "none" | null;
export type EndingReason = "left" | "ownerGone" | "removed" | "paused";

export interface AccessEnded {
  docId: string;
  rootId: string;
  reason: string;
  unsent: boolean;
  ownerName: string | null;
  title: string | null;
}

export type { PageLink };

/** A page at the root of a shared space, as the tree lists it. */
export type RootPage = HostPage;

export interface SharesState {
  shares: Share[];
  spaceOfDoc: ReadonlyMap<string, string>;
  roleOfDoc: ReadonlyMap<string, Role>;
  accessEnded: AccessEnded | null;
  rootsOfDoc: ReadonlyMap<string, string[]>;
  createdBy: ReadonlyMap<string, string | null>;
  rootPages: ReadonlyMap<string, RootPage>;
}

const empty = (): SharesState => ({
  shares: [],
  spaceOfDoc: new Map(),
  roleOfDoc: new Map(),
  accessEnded: null,
  rootsOfDoc: new Map(),
  createdBy: new Map(),
  rootPages: new Map(),
});

export const useShares = create<SharesState>()(() => empty());

/** The most pages a walk up from a page looks at: the page and 255 ancestors. */
export const WALK_LIMIT = 256;

// ---- pure rules

export function liveRoots(shares: readonly Share[], space?: string): Map<string, Role> {
  const roots = new Map<string, Role>();
  for (const share of shares) {
    if (share.ending !== null) continue;
    if (space !== undefined && share.space !== space) continue;
    if (share.role === "view" || share.role === "edit") roots.set(share.rootId, share.role);
  }
  return roots;
}

function walkUp(id: string, parents: ReadonlyMap<string, string | null>, visit: (id: string) => boolean): void {
  let current: string | null | undefined = id;
  for (let step = 0; step < WALK_LIMIT && current; step++) {
    if (!visit(current)) return;
    current = parents.get(current);
  }
}

export function rolesOf(pages: readonly PageLink[], roots: ReadonlyMap<string, Role>): Map<string, Role> {
  const parents = new Map(pages.map((page) => [page.id, page.parentId]));
  const roles = new Map<string, Role>();
  for (const page of pages) {
    let role: Role | null = null;
    walkUp(page.id, parents, (id) => {
      const found = roots.get(id);
      if (found === "edit") {
        role = "edit";
        return false;
      }
      if (found === "view") role = "view";
      return true;
    });
    if (role) roles.set(page.id, role);
  }
  return roles;
}

export function rootChains(pages: readonly PageLink[], roots: ReadonlyMap<string, Role>): Map<string, string[]> {
  const parents = new Map(pages.map((page) => [page.id, page.parentId]));
  const chains = new Map<string, string[]>();
  for (const page of pages) {
    const chain: string[] = [];
    walkUp(page.id, parents, (id) => {
      if (roots.has(id)) chain.push(id);
      return true;
    });
    if (chain.length > 0) chains.set(page.id, chain);
  }
  return chains;
}

export interface ShareHints {
  left?: ReadonlySet<string>;
  ownerGone?: ReadonlySet<string>;
  removed?: ReadonlySet<string>;
  touched?: ReadonlySet<string>;
}

export function reasonFor(root: string, hints: ShareHints): EndingReason {
  if (hints.left?.has(root)) return "left";
  if (hints.ownerGone?.has(root)) return "ownerGone";
  if (hints.removed?.has(root)) return "removed";
  if (hints.touched?.has(root)) return "paused";
  return "removed";
}

export interface CloudRoot {
  rootId: string;
  role: Role;
  ownerId: string;
  ownerName: string | null;
  ownerEmail: string | null;
  title: string | null;
  sharedAt: number | null;
}

export interface SharePlan {
  finish: Share[];
  add: CloudRoot[];
  update: Share[];
  end: { rootId: string; reason: EndingReason }[];
}

export function planShares(stored: readonly Share[], cloudRoots: readonly CloudRoot[] | null, hints: ShareHints): SharePlan {
  const finish = stored.filter((share) => share.ending !== null);
  if (cloudRoots === null) return { finish, add: [], update: [], end: [] };
  const live = new Map(stored.filter((share) => share.ending === null).map((share) => [share.rootId, share]));
  const ending = new Set(finish.map((share) => share.rootId));
  const cloud = new Map(cloudRoots.map((root) => [root.rootId, root]));
  const add: CloudRoot[] = [];
  const update: Share[] = [];
  for (const root of cloud.values()) {
    const share = live.get(root.rootId);
    if (!share) {
      if (!ending.has(root.rootId)) add.push(root);
      continue;
    }
    if (share.role !== root.role || share.ownerName !== root.ownerName || share.ownerEmail !== root.ownerEmail || share.title !== root.title) {
      update.push({ ...share, role: root.role, ownerName: root.ownerName, ownerEmail: root.ownerEmail, title: root.title });
    }
  }
  const end = [...live.keys()].filter((root) => !cloud.has(root)).map((rootId) => ({ rootId, reason: reasonFor(rootId, hints) }));
  return { finish, add, update, end };
}

// ---- accessors

export function sharedAccess(page: string): Access {
  const state = useShares.getState();
  if (!state.spaceOfDoc.has(page)) return null;
  return state.roleOfDoc.get(page) ?? "none";
}

export const mayWrite = (page: string): boolean => {
  const access = sharedAccess(page);
  return access === null || access === "edit";
};

export function mayMoveOrTrash(page: string, userId: string | null | undefined): boolean {
  const access = sharedAccess(page);
  if (access === null) return true;
  if (access !== "edit" || !userId) return false;
  return useShares.getState().createdBy.get(page) === userId;
}

export const isSharedSpace = (workspaceId: string | null | undefined): boolean =>
  !!workspaceId && useShares.getState().shares.some((share) => share.space === workspaceId);

export const sharesOfSpace = (space: string): Share[] => useShares.getState().shares.filter((share) => share.space === space);

export const spaceOfDoc = (page: string): string | null => useShares.getState().spaceOfDoc.get(page) ?? null;

export const spaceCloudOf = (space: string): string | null => sharesOfSpace(space)[0]?.spaceCloud ?? null;

export function pictureOwnerOf(page: string): string | null {
  const space = spaceOfDoc(page);
  return space === null ? null : (sharesOfSpace(space)[0]?.ownerId ?? null);
}

export function shareOfDoc(page: string): Share | null {
  const state = useShares.getState();
  const nearest = state.rootsOfDoc.get(page)?.[0];
  if (nearest) {
    const share = state.shares.find((candidate) => candidate.rootId === nearest && candidate.ending === null);
    if (share) return share;
  }
  const space = state.spaceOfDoc.get(page);
  return space === undefined ? null : (state.shares.find((share) => share.space === space) ?? null);
}

export function topRootOf(page: string): string | null {
  const chain = useShares.getState().rootsOfDoc.get(page);
  return chain && chain.length > 0 ? chain[chain.length - 1]! : null;
}

// ---- hooks for views

export const useViewOnly = (page: string | null | undefined): boolean =>
  useShares((state) => !!page && state.spaceOfDoc.has(page) && state.roleOfDoc.get(page) !== "edit");

export const useShareAccess = (page: string | null | undefined): Access =>
  useShares((state) => (!page || !state.spaceOfDoc.has(page) ? null : (state.roleOfDoc.get(page) ?? "none")));

export function ownerNameOf(state: SharesState, page: string): string | null {
  const nearest = state.rootsOfDoc.get(page)?.[0];
  const share =
    (nearest ? state.shares.find((candidate) => candidate.rootId === nearest && candidate.ending === null) : undefined) ??
    state.shares.find((candidate) => candidate.space === state.spaceOfDoc.get(page));
  return share?.ownerName ?? null;
}

export const useShareOwnerName = (page: string | null | undefined): string | null =>
  useShares((state) => (page ? ownerNameOf(state, page) : null));

// ---- writers

export async function refreshAccess(): Promise<void> {
  const shares = await sharesList();
  const spaceOfDoc = new Map<string, string>();
  const roleOfDoc = new Map<string, Role>();
  const rootsOfDoc = new Map<string, string[]>();
  const rootPages = new Map<string, RootPage>();
  const spaces = [...new Set(shares.map((share) => share.space))];
  for (const space of spaces) {
    const live = await docsList(space);
    const trashed = await docsListTrashed(space).catch(() => []);
    const pages: PageLink[] = [...live, ...trashed].map((row) => ({ id: row.id, parentId: row.parentId }));
    for (const page of pages) spaceOfDoc.set(page.id, space);
    const roots = liveRoots(shares, space);
    for (const [id, role] of rolesOf(pages, roots)) roleOfDoc.set(id, role);
    for (const [id, chain] of rootChains(pages, roots)) rootsOfDoc.set(id, chain);
    for (const row of live) {
      if (roots.has(row.id)) {
        rootPages.set(row.id, { id: row.id, parentId: row.parentId, title: row.title, icon: row.icon, iconSymbol: row.iconSymbol, order: row.order });
      }
    }
  }
  useShares.setState({ shares, spaceOfDoc, roleOfDoc, rootsOfDoc, rootPages });
}

export function noteCreatedBy(pairs: readonly [string, string | null][]): void {
  if (pairs.length === 0) return;
  const current = useShares.getState().createdBy;
  let next: Map<string, string | null> | null = null;
  for (const [page, user] of pairs) {
    if (current.has(page) && current.get(page) === user) continue;
    next ??= new Map(current);
    next.set(page, user);
  }
  if (next) useShares.setState({ createdBy: next });
}

export function notePagesMade(space: string, pages: readonly PageLink[], userId: string | null): void {
  if (!isSharedSpace(space) || pages.length === 0) return;
  const state = useShares.getState();
  const spaces = new Map(state.spaceOfDoc);
  const roles = new Map(state.roleOfDoc);
  const chains = new Map(state.rootsOfDoc);
  const makers = new Map(state.createdBy);
  for (const page of pages) {
    spaces.set(page.id, space);
    if (page.parentId) {
      const role = roles.get(page.parentId);
      if (role) roles.set(page.id, role);
      const chain = chains.get(page.parentId);
      if (chain) chains.set(page.id, chain);
    }
    makers.set(page.id, userId);
  }
  useShares.setState({ spaceOfDoc: spaces, roleOfDoc: roles, rootsOfDoc: chains, createdBy: makers });
}

export function setAccessEnded(note: AccessEnded | null): void {
  useShares.setState({ accessEnded: note });
}

/** Tests only. */
export function resetSharesForTests(): void {
  useShares.setState(empty(), true);
}
