// The version mirror over the real cloud client, session, plan and host stores, with the scripted
// cloud and the in-memory back end.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import { useAuthState } from "../vault/authStore";
import { usePageAuthors, resetAuthorsForTests } from "./authors";
import { setCloudConfigForTests } from "./config";
import { resetPlanForTests, useCloudFull } from "./plan";
import { endWorld, makeWorld, signIn, USER, WS, type World } from "./testSetup";
import { useVault } from "../vault/vault";
import { cloudClient, currentUser, getVersionAuthor, syncEnabled, ulidToUuid } from "../versions/cloud";
import { ensureVersionPayload, pullVersionList, pushVersions, resetVersionPushForTests, triggerVersionPush } from "../versions/cloudVersions";
import { bytesToBase64 } from "../versions/versionStore";

const DOC = "01HZZZZZZZZZZZZZZZZZZZZZZ0";
const GOOD = "a".repeat(64);
const CLOUD_TIME = "2026-03-01T10:00:00.000Z";

function payloadWithPictures(): Uint8Array {
  const doc = new Y.Doc();
  const pictures = [GOOD, "not-a-hash", GOOD].map((hash, index) => {
    const element = new Y.XmlElement("image");
    element.setAttribute("dataRel", `attachments/${DOC}/pic${index}.png`);
    element.setAttribute("hash", hash);
    return element;
  });
  doc.getXmlFragment("default").insert(0, pictures);
  return Y.encodeStateAsUpdate(doc);
}

const unsynced = (n: number, payload = payloadWithPictures()) => ({
  id: `01J0000000000000000000000${n}`,
  documentId: DOC,
  isBaseline: true,
  baseVersionId: null,
  payloadB64: bytesToBase64(payload),
  kind: "manual",
  label: null,
  sizeBytes: payload.length,
  createdAt: 1000 + n,
  createdBy: USER,
});

let world: World;
let owed: ReturnType<typeof unsynced>[];
let pushed: unknown[];

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  owed = [unsynced(1)];
  pushed = [];
  world = makeWorld({
    version_list_unsynced: () => owed,
    version_mark_pushed: (call) => void pushed.push(call.args),
    version_upsert_online: () => true,
    version_list: () => [],
    version_get_payload: () => null,
    version_fill_payload: () => null,
  });
  world.cloud.answer = (call) => (call.op === "upsert" ? { data: [{ created_at: CLOUD_TIME }] } : { data: null });
  useVault.setState({ activeWorkspaceId: WS, documents: [{ id: DOC, title: "P", icon: null, iconSymbol: null, parent_id: null, order: 1, onlineOnly: false, offlineAvailable: false }] });
  resetVersionPushForTests();
  resetPlanForTests();
  resetAuthorsForTests();
});

afterEach(() => {
  resetVersionPushForTests();
  endWorld(world);
  vi.restoreAllMocks();
});

describe("the mirror over the signed-in session", () => {
  it("reads the session and the client while signed in, and nothing once signed out", () => {
    expect(syncEnabled()).toBe(true);
    expect(cloudClient()).not.toBeNull();
    expect(currentUser()).toMatchObject({ id: USER, email: "me@example.com" });
    expect(getVersionAuthor()).toBe(USER);
    signIn(false);
    expect([syncEnabled(), cloudClient(), currentUser(), getVersionAuthor()]).toEqual([false, null, null, null]);
  });

  it("pushes a version, then its picture refs by the names the cloud procedure takes", async () => {
    await pushVersions();
    const [upsert] = world.cloud.of("document_versions");
    expect(upsert).toMatchObject({ op: "upsert", row: { id: ulidToUuid(owed[0]!.id), document_id: ulidToUuid(DOC), created_by: USER, kind: "manual" } });
    // Only well-formed hashes, once each: the procedure refuses the whole call for a bad one.
    expect(world.cloud.of("set_document_version_image_refs").map((call) => call.args)).toEqual([{ ver: ulidToUuid(owed[0]!.id), hashes: [GOOD] }]);
    expect(pushed).toEqual([{ id: owed[0]!.id, cloudCreatedAt: Date.parse(CLOUD_TIME) }]);
  });

  it("reports versions held by a full account to the plan store and hands purged pages to the host", async () => {
    owed = [unsynced(1), unsynced(2), unsynced(3)];
    let upserts = 0;
    world.cloud.answer = (call) => {
      if (call.op !== "upsert") return { data: null };
      upserts += 1;
      if (upserts === 1) return { error: { message: "document_purged: gone", status: 400 } };
      return { error: { message: "nuvel_account_full: no room", status: 400 } };
    };
    await pushVersions();
    expect(upserts).toBe(2);
    expect(useCloudFull.getState()).toMatchObject({ held: { versions: 2 }, full: true });
    expect(world.dropped).toEqual([DOC]);
  });

  it("lists the page's cloud versions and hands their contributors to the authors store", async () => {
    const versionUuid = ulidToUuid(owed[0]!.id);
    world.cloud.answer = (call) =>
      call.table === "document_versions" && call.columns?.includes("contributors")
        ? { data: [{ id: versionUuid, is_baseline: true, base_version_id: null, kind: "auto", label: null, size_bytes: 3, created_at: CLOUD_TIME, created_by: USER, contributors: [USER, "someone"] }] }
        : { data: [] };
    expect(await pullVersionList(DOC)).toEqual({ ok: true });
    expect(usePageAuthors.getState().contributors.get(owed[0]!.id)).toEqual([USER, "someone"]);
  });
});

describe("with the cloud off", () => {
  it("makes no request of any kind", async () => {
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    setCloudConfigForTests({ url: "", key: "", configured: false, mismatch: false });
    useAuthState.setState({ status: "signedOut", user: null, session: null });
    vi.useFakeTimers();
    triggerVersionPush();
    await vi.runAllTimersAsync();
    await pushVersions();
    expect(await pullVersionList(DOC)).toEqual({ ok: true });
    expect(await ensureVersionPayload(owed[0]!.id)).toBeNull();
    expect(world.cloud.calls).toEqual([]);
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(world.backend.calls.map((call) => call.command)).not.toContain("version_list_unsynced");
  });
});
