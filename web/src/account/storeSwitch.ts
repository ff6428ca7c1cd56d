// What happens to the local data when the session settles, an account signs in or signs out:
// open the owner's workspaces, adopt unowned ones, take the store over, or switch stores.
import {
  accountStoreHas,
  accountSwitch,
  dataDir,
  getMeta,
  removeDirAll,
  setMeta,
  syncOwed,
  wipeLocalDocuments,
  workspacesMade,
} from "../commands";
import { errorText } from "../shell";
import { getDataOwner, getOfflineChoice, setDataOwner } from "../vault/status";
import type { WorkspaceEntry } from "../vault/settings";
import type { PageStatus } from "../vault/status";
import { useWorkspaces } from "../vault/workspaces";
import { useVault } from "../vault/vault";
import { useWorkspaceLoader } from "../vault/loader";
import { flushPending } from "../vault/saveRegistry";
import { cloudOn } from "../cloud/config";
import { useAuthState } from "../vault/authStore";
import { adoptQuestion, ask, dropSessionLocally, tearDownTracks, type AuthHooks, type UnownedWork } from "./session";

export const ARRIVED_KEY = "account-switch-arrived";

export class WipeRefused extends Error {
  constructor(message: string) {
    super(message);
    this.name = "WipeRefused";
  }
}

/** What the switch needs of the page; the defaults use the workspace store, the integrator may replace any. */
export interface StoreSwitchDeps {
  workspaces(): WorkspaceEntry[];
  status(): PageStatus;
  setStatus(status: PageStatus): void;
  /** Enter the account as the viewer (giving it the unowned workspaces) and open the visible workspace. */
  setViewer(uid: string): Promise<void>;
  openVisible(): Promise<void>;
  lock(): void;
  closeWorkspace(): void;
  clearForWipe(): void;
  forgetPulledTrees(): void;
  resetRetentionCache(): void;
  /** Brings the account's workspaces in from the cloud (single-flight). */
  reconcileOnSignIn(): Promise<void>;
  beginLoader(): void;
  endLoader(): void;
  flushPending(): Promise<void>;
  relaunchFor(): string | null;
  reload(): void;
  afterSignIn?(uid: string): unknown;
  afterSignOut?(): unknown;
}

const defaults: StoreSwitchDeps = {
  workspaces: () => useWorkspaces.getState().workspaces,
  status: () => useWorkspaces.getState().status,
  setStatus: (status) => useWorkspaces.setState({ status }),
  async setViewer(uid) {
    useWorkspaces.setState((state) => ({
      viewerId: uid,
      offlineMode: false,
      workspaces: state.workspaces.map((workspace) => (workspace.owner === null ? { ...workspace, owner: uid } : workspace)),
    }));
    await useWorkspaces.getState().openVisible();
  },
  openVisible: () => useWorkspaces.getState().openVisible(),
  lock: () => useWorkspaces.getState().lock(),
  closeWorkspace: () => useVault.getState().closeVault(),
  clearForWipe: () => useWorkspaces.setState({ workspaces: [], activeId: null, lastOpenedId: null }),
  forgetPulledTrees: () => {},
  resetRetentionCache: () => {},
  reconcileOnSignIn: async () => {},
  beginLoader: () => useWorkspaceLoader.getState().begin("signIn"),
  endLoader: () => useWorkspaceLoader.getState().end(),
  flushPending,
  relaunchFor: () => useWorkspaces.getState().relaunchFor,
  reload: () => window.location.reload(),
};

let deps: StoreSwitchDeps = defaults;

export function setStoreSwitchDeps(overrides: Partial<StoreSwitchDeps>): void {
  deps = { ...deps, ...overrides };
}
export function resetStoreSwitchDepsForTests(): void {
  deps = defaults;
}

/** Pages, trash, pictures, versions and purges owed by an account, plus its unbound workspaces with pages. */
export async function waitingFor(workspaces: WorkspaceEntry[], uid: string): Promise<number> {
  const own = workspaces.filter((workspace) => workspace.owner === uid);
  if (own.length === 0) return 0;
  const owed = await syncOwed(
    own.map((workspace) => workspace.id),
    uid,
  );
  const unbound = own.filter((workspace) => workspace.cloudId === null).map((workspace) => workspace.id);
  const made = await workspacesMade(unbound);
  return owed.pages + owed.trash + owed.pictures + owed.versions + owed.purges + made.filter((row) => row.docs > 0).length;
}

export async function unownedMade(workspaces: WorkspaceEntry[]): Promise<UnownedWork[]> {
  const unowned = workspaces.filter((workspace) => workspace.owner === null);
  const made = await workspacesMade(unowned.map((workspace) => workspace.id));
  const out: UnownedWork[] = [];
  for (const row of made) {
    const workspace = unowned.find((entry) => entry.id === row.workspaceId);
    if (workspace && row.docs > 0) out.push({ workspace: { id: workspace.id, name: workspace.name }, docs: row.docs, bytes: row.bytes });
  }
  return out;
}

export async function wipeLocalData(): Promise<void> {
  try {
    await wipeLocalDocuments();
  } catch (error) {
    const text = errorText(error);
    if (text.includes("refused:")) throw new WipeRefused(text);
    console.warn("[wipe] clearing nuvel.db failed (continuing):", text);
  }
  try {
    const folder = (await dataDir()).replace(/\/+$/, "");
    await removeDirAll(`${folder}/workspaces`).catch(() => {});
  } catch (error) {
    console.warn("[wipe] removing attachment files failed (continuing):", errorText(error));
  }
  deps.forgetPulledTrees();
  deps.resetRetentionCache();
  deps.closeWorkspace();
  deps.clearForWipe();
}

async function giveUp(): Promise<void> {
  await dropSessionLocally("local");
  deps.lock();
}

export async function switchStores(out: string, keepOut: boolean, inUid: string): Promise<void> {
  deps.setStatus("boot");
  try {
    await deps.flushPending();
  } catch (error) {
    console.warn("[session] could not save before switching accounts:", errorText(error));
    await giveUp();
    return;
  }
  tearDownTracks();
  deps.closeWorkspace();
  let answer = "undone";
  try {
    answer = await accountSwitch(out, keepOut, inUid);
  } catch (error) {
    console.warn("[session] account switch did not complete:", errorText(error));
  }
  if (answer === "switched") deps.reload();
  else await giveUp();
}

export async function onSignedIn(uid: string): Promise<void> {
  if (!cloudOn()) return;
  const owner = await getDataOwner();
  if (owner !== null && owner !== uid) {
    const workspaces = deps.workspaces();
    const owed = await waitingFor(workspaces, owner).catch(() => 1);
    const unowned = await unownedMade(workspaces).catch(() => [null]);
    const keepOut = owed > 0 || unowned.length > 0;
    const setAside = await accountStoreHas(uid).catch(() => false);
    if (keepOut || setAside) {
      await switchStores(owner, keepOut, uid);
      return;
    }
    deps.setStatus("boot");
    try {
      await wipeLocalData();
    } catch (error) {
      if (!(error instanceof WipeRefused)) throw error;
      console.warn("[session] the takeover wipe was refused:", error.message);
      await switchStores(owner, true, uid);
      return;
    }
    await setDataOwner(uid);
    await deps.setViewer(uid);
    await deps.reconcileOnSignIn();
    await deps.openVisible();
    return;
  }

  let unowned: UnownedWork[] = [];
  try {
    unowned = await unownedMade(deps.workspaces());
  } catch (error) {
    console.warn("[session] could not read this computer's unowned work:", errorText(error));
  }
  if (unowned.length > 0 && !(await ask(adoptQuestion(unowned, useAuthState.getState().user?.email ?? null)))) {
    await dropSessionLocally("local");
    if (owner !== null) deps.lock();
    return;
  }
  const status = deps.status();
  if (status === "locked" || status === "welcome") deps.beginLoader();
  await setDataOwner(uid);
  let arrived = false;
  try {
    arrived = (await getMeta(ARRIVED_KEY)) === "1";
  } catch {
    arrived = false;
  }
  if (arrived) await setMeta(ARRIVED_KEY, "0").catch(() => {});
  const mine = deps.workspaces().some((workspace) => workspace.owner === uid || workspace.owner === null);
  if (arrived && !mine) {
    deps.setStatus("boot");
    await deps.setViewer(uid);
    await deps.reconcileOnSignIn();
    await deps.openVisible();
    return;
  }
  await deps.setViewer(uid);
  void deps.reconcileOnSignIn().catch((error) => console.warn("[session] reconciling workspaces failed:", errorText(error)));
}

export async function onSignedOut(): Promise<void> {
  if (!cloudOn()) return;
  deps.endLoader();
  if ((await getDataOwner()) !== null && !(await getOfflineChoice())) deps.lock();
}

export async function resolveSession(uid: string | null): Promise<void> {
  const relaunch = deps.relaunchFor();
  if (relaunch) {
    console.info(
      relaunch === uid
        ? "[session] update relaunch: the account that installed it is back"
        : "[session] update relaunch for an account whose session did not come back: locked as usual",
    );
  }
  if (uid) await onSignedIn(uid);
  else await onSignedOut();
}

/** The hooks the integrator gives the account session's `init`. */
export const MAC_AUTH_HOOKS: AuthHooks = {
  resolveSession,
  onSignedIn,
  onSignedOut,
  afterSignIn: (uid) => deps.afterSignIn?.(uid),
  afterSignOut: () => deps.afterSignOut?.(),
  waitingBeforeSignOut: (uid) => waitingFor(deps.workspaces(), uid),
};
