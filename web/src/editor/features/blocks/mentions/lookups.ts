// Where mentioned pages are: the local store is asked first, the cloud second (only while signed in).
import { create } from "zustand";
import { useEffect } from "react";
import { docsLookup } from "../../../../commands/pages";
import type { DocLookupRow } from "../../../../commands/records";
import { ulidToUuid } from "../../../../vault/cloudIds";
import { docOf, useVault } from "../../../../vault/vault";
import { useWorkspaces } from "../../../../vault/workspaces";
import { classifyMention, type CloudDocRow, type KnownWorkspace, type MentionLookup, type MentionWhere } from "./classify";

export const CLOUD_CHUNK = 100;

interface LookupState {
  lookups: ReadonlyMap<string, MentionLookup>;
  signedIn: boolean | null;
  workspaces: KnownWorkspace[];
}

export const useMentionLookups = create<LookupState>()(() => ({ lookups: new Map(), signedIn: null, workspaces: [] }));

/** The page's local and cloud answers; how to ask them is replaceable for tests. */
export interface LookupSources {
  local(ids: string[]): Promise<DocLookupRow[]>;
  cloud(ids: string[]): Promise<CloudDocRow[]>;
  signedIn(): boolean;
  online(): boolean;
}

export class CloudRefused extends Error {
  constructor(readonly transient: boolean) {
    super("the cloud refused the read");
  }
}

// Until the application root installs the cloud's half, mentions are looked up locally only.
let installed: LookupSources = {
  local: (ids) => docsLookup(ids),
  cloud: async () => [],
  signedIn: () => false,
  online: () => navigator.onLine,
};

export function installCloudLookups(cloud: Pick<LookupSources, "cloud" | "signedIn">): void {
  installed = { ...installed, ...cloud };
  sources = installed;
}

let sources = installed;
let generation = 0;
let queued = new Set<string>();
let scheduled = false;
let watching = false;

export function setLookupSourcesForTests(next: LookupSources | null): void {
  sources = next ?? installed;
  queued = new Set();
  scheduled = false;
  generation++;
  useMentionLookups.setState({ lookups: new Map(), signedIn: null, workspaces: [] });
}

function knownWorkspaces(): KnownWorkspace[] {
  return useWorkspaces.getState().workspaces.map(({ id, name, cloudId }) => ({ id, name, cloudId }));
}

function watch(): void {
  if (watching) return;
  watching = true;
  useMentionLookups.setState({ signedIn: sources.signedIn(), workspaces: knownWorkspaces() });
  useWorkspaces.subscribe((state, before) => {
    if (state.workspaces !== before.workspaces) useMentionLookups.setState({ workspaces: knownWorkspaces() });
    if (state.activeId !== before.activeId) forgetMentionLookups();
  });
  if (typeof window !== "undefined") {
    window.addEventListener("online", () => forgetMentionLookups((lookup) => lookup.cloud === "offline" || lookup.cloud === "unknown"));
  }
}

/** Forgets the lookups the filter picks (all without one); answers still on their way are dropped. */
export function forgetMentionLookups(filter?: (lookup: MentionLookup, id: string) => boolean): void {
  generation++;
  const signedIn = sources.signedIn();
  const { lookups } = useMentionLookups.getState();
  const kept = new Map([...lookups].filter(([id, lookup]) => filter && !filter(lookup, id)));
  useMentionLookups.setState({ lookups: kept, signedIn });
}

/** Asks where a page is; requests are answered together on the next microtask. */
export function requestMentionLookup(pageId: string): void {
  watch();
  queued.add(pageId);
  if (scheduled) return;
  scheduled = true;
  queueMicrotask(() => {
    scheduled = false;
    const ids = [...queued];
    queued = new Set();
    void answer(ids);
  });
}

async function answer(ids: string[]): Promise<void> {
  const pass = generation;
  let rows: DocLookupRow[];
  try {
    rows = await sources.local(ids);
  } catch (error) {
    console.error("[mentions] lookup failed:", error);
    return;
  }
  if (pass !== generation) return again(ids);
  const found = new Map(rows.map((row) => [row.id, row]));
  const signedIn = sources.signedIn();
  const results = new Map<string, MentionLookup>(ids.map((id) => [id, { local: found.get(id) ?? null }]));
  useMentionLookups.setState((state) => ({ signedIn, lookups: new Map([...state.lookups, ...results]) }));
  const missing = ids.filter((id) => !found.has(id));
  if (!signedIn || missing.length === 0) return;

  const cloud = new Map<string, MentionLookup["cloud"]>();
  if (!sources.online()) {
    for (const id of missing) cloud.set(id, "offline");
  } else {
    const convertible = missing.filter((id) => convertsToCloud(id));
    try {
      for (let start = 0; start < convertible.length; start += CLOUD_CHUNK) {
        const chunk = convertible.slice(start, start + CLOUD_CHUNK);
        const answered = new Map((await sources.cloud(chunk)).map((row) => [row.id, row]));
        for (const id of chunk) cloud.set(id, answered.get(id) ?? null);
      }
    } catch (error) {
      const verdict = error instanceof CloudRefused && !error.transient ? "unknown" : "offline";
      for (const id of convertible) cloud.set(id, verdict);
    }
  }
  if (pass !== generation) return again(ids);
  useMentionLookups.setState((state) => {
    const lookups = new Map(state.lookups);
    for (const [id, value] of cloud) lookups.set(id, { ...lookups.get(id), cloud: value });
    return { lookups };
  });
}

function convertsToCloud(id: string): boolean {
  try {
    ulidToUuid(id);
    return true;
  } catch {
    return false;
  }
}

/** The ids of a pass whose answers were dropped and that still have no lookup are asked again. */
function again(ids: string[]): void {
  const { lookups } = useMentionLookups.getState();
  for (const id of ids) if (!lookups.has(id)) requestMentionLookup(id);
}

/** Where a page is now, from the vault and the lookups. */
export function whereNow(pageId: string): MentionWhere {
  const vault = useVault.getState();
  const state = useMentionLookups.getState();
  return classifyMention({
    live: docOf(vault, pageId) !== undefined,
    lookup: state.lookups.get(pageId),
    activeWorkspaceId: vault.activeWorkspaceId,
    workspaces: state.workspaces,
    signedIn: state.signedIn,
  });
}

/** Where a page is, following the stores; asks for a lookup when the page is not live and none is known. */
export function useMentionLookup(pageId: string | null, wanted: boolean): MentionWhere {
  // Every pill asks on every change of the pages: by the list's index, not a walk of the list.
  const live = useVault((state) => docOf(state, pageId) !== undefined);
  const activeWorkspaceId = useVault((state) => state.activeWorkspaceId);
  const lookup = useMentionLookups((state) => (pageId ? state.lookups.get(pageId) : undefined));
  const workspaces = useMentionLookups((state) => state.workspaces);
  const signedIn = useMentionLookups((state) => state.signedIn);
  useEffect(() => {
    if (pageId && wanted && !live && !lookup) requestMentionLookup(pageId);
  }, [pageId, wanted, live, lookup]);
  if (!pageId) return { kind: "deleted" };
  return classifyMention({ live, lookup, activeWorkspaceId, workspaces, signedIn });
}

/** Where each page is, as soon as none is pending or at the latest after `waitMs`. */
export function whereAre(pageIds: readonly string[], waitMs: number): Promise<Map<string, MentionWhere>> {
  const ids = [...new Set(pageIds)];
  const classify = () => new Map(ids.map((id) => [id, whereNow(id)]));
  const pending = (where: Map<string, MentionWhere>) => [...where].filter(([, value]) => value.kind === "pending").map(([id]) => id);
  const now = classify();
  if (pending(now).length === 0) return Promise.resolve(now);
  return new Promise((resolve) => {
    const check = () => {
      const where = classify();
      const waiting = pending(where);
      if (waiting.length === 0) return finish(where);
      const { lookups } = useMentionLookups.getState();
      for (const id of waiting) if (!lookups.has(id)) requestMentionLookup(id);
    };
    const stopLookups = useMentionLookups.subscribe(check);
    const stopVault = useVault.subscribe(check);
    const timer = setTimeout(() => finish(classify()), waitMs);
    function finish(where: Map<string, MentionWhere>) {
      clearTimeout(timer);
      stopLookups();
      stopVault();
      resolve(where);
    }
    for (const id of pending(now)) requestMentionLookup(id);
  });
}
