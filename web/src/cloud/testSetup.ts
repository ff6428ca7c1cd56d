// Shared test set-up for the cloud tracks: the cloud configured and a user signed in, a scripted
// cloud client, a back end in memory for the store commands, and a workspace view of plain data.
import { vi } from "vitest";
import { useAuthState } from "../vault/authStore";
import { createFakeBackend, type FakeBackend, type FakeHandler } from "../shell/fakeBackend";
import { setCloudConfigForTests } from "./config";
import { resetClientStateForTests, setSupabaseForTests } from "./client";
import { createFakeCloud, type FakeCloud } from "./fakeCloud";
import { setSyncHost, type HostPage, type SyncHost } from "./host";
import type { WorkspaceEntry } from "../vault/settings";
import { installCloudPort } from "../vault/cloudPort";
import { installVersionsCloud } from "../versions/cloud";
import { installCloudAnswers } from "./corePort";
import { installSharingPort } from "./sharingPort";

export const USER = "11111111-2222-4333-8444-555555555555";
export const WS = "01HWS00000000000000000000A";
export const WS_CLOUD = "00000000-0000-0000-0000-00000000000a";

export interface World {
  cloud: FakeCloud;
  backend: FakeBackend;
  pages: HostPage[];
  workspaces: WorkspaceEntry[];
  dropped: string[];
  gone: string[];
  selected: string | null;
  open: string | null;
  host: Partial<SyncHost>;
}

export function signIn(on = true): void {
  setCloudConfigForTests({ url: "https://project.example", key: "key", configured: true, mismatch: false });
  useAuthState.setState(
    on
      ? { status: "signedIn", user: { id: USER, email: "me@example.com", name: null }, session: { accessToken: "t", refreshToken: "r", user: { id: USER, email: "me@example.com", name: null } } }
      : { status: "signedOut", user: null, session: null },
  );
}

export function makeWorld(handlers: Record<string, FakeHandler> = {}): World {
  signIn();
  installCloudAnswers();
  const cloud = createFakeCloud();
  setSupabaseForTests(cloud.client);
  const backend = createFakeBackend();
  const defaults: Record<string, FakeHandler> = { cloud_row_landed: () => true, docs_trash_pushed: () => null, docs_trash_owed: () => [], ydoc_list_unsynced: () => [] };
  for (const [name, handler] of Object.entries({ ...defaults, ...handlers })) {
    backend.handle(name, handler);
  }
  backend.install();
  const world: World = {
    cloud,
    backend,
    pages: [],
    workspaces: [{ id: WS, name: "Home", added_at: "", cloudId: WS_CLOUD, owner: USER }],
    dropped: [],
    gone: [],
    selected: null,
    open: WS,
    host: {},
  };
  world.host = {
    activeWorkspaceId: () => WS,
    openWorkspaceId: () => world.open,
    workspaces: () => world.workspaces,
    pagesOfOpen: () => world.pages,
    listPages: async () => world.pages,
    selectedId: () => world.selected,
    isWorkspaceGone: () => false,
    reloadDocuments: async () => {},
    dropGoneDocs: async (ids) => {
      world.dropped.push(...ids);
      return ids;
    },
    workspaceDeletedElsewhere: async (id) => void world.gone.push(id),
    downloadBatch: async (_ws, ids, run) => {
      for (const id of ids) await run(id);
    },
    showToast: () => {},
  };
  setSyncHost(world.host);
  return world;
}

export function endWorld(world: World): void {
  world.backend.uninstall();
  setSupabaseForTests(null);
  setSyncHost(null);
  installCloudPort(null);
  installSharingPort(null);
  installVersionsCloud(null);
  setCloudConfigForTests(null);
  resetClientStateForTests();
  useAuthState.setState({ status: "signedOut", user: null, session: null });
  vi.useRealTimers();
}

export const page = (id: string, fields: Partial<HostPage> = {}): HostPage => ({
  id,
  parentId: null,
  title: "Page",
  icon: null,
  iconSymbol: null,
  order: 1,
  ...fields,
});

export const ids = (n: number) => `01HPAGE000000000000000000${String.fromCharCode(64 + n)}`;
