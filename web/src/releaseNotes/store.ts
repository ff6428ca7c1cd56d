// Which release-notes cards show, and the newest version whose card was seen.
import { create } from "zustand";
import { getMeta, setMeta } from "../commands";
import { errorText } from "../shell";
import { getVersion } from "../shell/plugins";
import { compareVersions } from "../updates/versions";
import { launchDecision, type WhatsNewUpdate } from "./cards";
import { bundledUpdates } from "./bundled";

export const WHATS_NEW_SEEN_KEY = "whatsNew.lastSeenVersion";

export interface WhatsNewDeps {
  runningVersion(): Promise<string>;
  metaGet(key: string): Promise<string | null>;
  metaSet(key: string, value: string): Promise<void>;
  updates(): WhatsNewUpdate[];
}

const defaultDeps: WhatsNewDeps = {
  runningVersion: getVersion,
  metaGet: getMeta,
  metaSet: async (key, value) => {
    await setMeta(key, value);
  },
  updates: bundledUpdates,
};

let deps = defaultDeps;

export function setWhatsNewDeps(next: Partial<WhatsNewDeps> | null): void {
  deps = next ? { ...defaultDeps, ...next } : defaultDeps;
}

interface WhatsNewState {
  showing: WhatsNewUpdate[];
  latest: WhatsNewUpdate | null;
  lastSeen: string | null;
}

export const useWhatsNew = create<WhatsNewState>()(() => ({ showing: [], latest: null, lastSeen: null }));

let ranFor: string | null = null;
let runningUser: string | null = null;

/** Decides this launch's cards, once per page load for the same user. */
export async function initOnLaunch({ hadWorkspaces, user = "" }: { hadWorkspaces: boolean; user?: string }): Promise<void> {
  if (ranFor === user) return;
  if (ranFor !== null) useWhatsNew.setState({ showing: [], latest: null, lastSeen: null });
  ranFor = user;
  runningUser = user;
  try {
    const current = await deps.runningVersion();
    const stored = (await deps.metaGet(WHATS_NEW_SEEN_KEY)) || null;
    const updates = deps.updates();
    const decision = launchDecision({ lastSeen: stored, hadWorkspaces, current, updates });
    if (runningUser !== user) return;
    if (decision.record) {
      try {
        await deps.metaSet(WHATS_NEW_SEEN_KEY, decision.record);
      } catch (error) {
        console.warn("[whats-new] couldn't record what was seen:", errorText(error));
      }
    }
    const carried = updates.filter((update) => compareVersions(update.version, current) <= 0);
    useWhatsNew.setState({
      showing: decision.show,
      latest: carried.length ? carried[carried.length - 1]! : null,
      lastSeen: decision.record ?? stored,
    });
  } catch (error) {
    console.warn("[whats-new] couldn't decide this launch's cards:", errorText(error));
  }
}

/** `lastSeen` only grows. */
export function markShown(version: string): void {
  const { lastSeen } = useWhatsNew.getState();
  if (lastSeen && compareVersions(version, lastSeen) <= 0) return;
  useWhatsNew.setState({ lastSeen: version });
  deps.metaSet(WHATS_NEW_SEEN_KEY, version).catch((error) => console.warn("[whats-new] couldn't record what was seen:", errorText(error)));
}

export function close(): void {
  for (const update of useWhatsNew.getState().showing) markShown(update.version);
  useWhatsNew.setState({ showing: [] });
}

export function reopenLatest(): void {
  const { latest } = useWhatsNew.getState();
  if (latest) useWhatsNew.setState({ showing: [latest] });
}

/** Tests only. */
export function resetWhatsNewForTests(): void {
  ranFor = null;
  runningUser = null;
  useWhatsNew.setState({ showing: [], latest: null, lastSeen: null });
}
