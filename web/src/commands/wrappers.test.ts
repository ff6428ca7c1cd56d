import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as commands from "./index";
import { replyBytes } from "./call";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";

// The command table as the page sees it: command → [wrapper, argument keys in order].
const TABLE: Record<string, [string, ...string[]]> = {
  "read_text_file": ["readTextFile", "path"],
  "write_text_file": ["writeTextFile", "path", "contents"],
  "write_binary_file": ["writeBinaryFile", "path", "base64Data"],
  "write_attachment_bytes": ["writeAttachmentBytes"],
  "hash_file": ["hashFile", "path"],
  "read_binary_file": ["readBinaryFile", "path"],
  "import_attachment": ["importAttachment", "from", "to"],
  "export_attachment": ["exportAttachment", "src", "dest"],
  "image_metadata": ["imageMetadata", "path"],
  "image_kind": ["imageKind", "path"],
  "create_dir_all": ["createDirAll", "path"],
  "path_exists": ["pathExists", "path"],
  "file_size": ["fileSize", "path"],
  "list_dir": ["listDir", "path"],
  "list_dir_entries": ["listDirEntries", "path"],
  "extract_zip": ["extractZip", "zipPath", "destDir"],
  "delete_file": ["deleteFile", "path"],
  "move_path": ["movePath", "from", "to"],
  "copy_file": ["copyFile", "from", "to"],
  "remove_dir_all": ["removeDirAll", "path"],
  "ydoc_delete": ["deleteYDocState", "id", "workspaceId", "account"],
  "doc_info": ["docInfo", "id"],
  "ydoc_list_unsynced": ["ydocListUnsynced"],
  "version_insert": ["versionInsert", "id", "documentId", "isBaseline", "baseVersionId", "payloadB64", "kind", "label", "createdBy"],
  "version_list": ["versionList", "documentId"],
  "version_get_payload": ["versionGetPayload", "id"],
  "version_list_unsynced": ["versionListUnsynced"],
  "version_mark_pushed": ["versionMarkPushed", "id", "cloudCreatedAt"],
  "version_upsert_online": ["versionUpsertOnline", "id", "documentId", "isBaseline", "baseVersionId", "kind", "label", "sizeBytes", "createdAt", "cloudCreatedAt", "createdBy"],
  "version_fill_payload": ["versionFillPayload", "id", "payloadB64"],
  "version_soft_delete": ["versionSoftDelete", "ids"],
  "version_converge_deletion": ["versionConvergeDeletion", "id", "deletedAt"],
  "docs_create": ["docsCreate", "id", "workspaceId", "parentId", "title", "icon", "iconSymbol", "order", "crdtStateB64", "createdAt", "updatedAt", "bodyText", "bodyTextV", "bodyFold", "foldVersion"],
  "docs_save_meta": ["docsSaveMeta", "id", "parentId", "title", "icon", "iconSymbol", "order"],
  "docs_list": ["docsList", "workspaceId"],
  "docs_list_trashed": ["docsListTrashed", "workspaceId"],
  "docs_lookup": ["docsLookup", "ids"],
  "docs_set_deleted": ["docsSetDeleted", "id", "deleted"],
  "workspace_purge": ["workspacePurge", "workspaceId"],
  "account_store_has": ["accountStoreHas", "uid"],
  "account_switch": ["accountSwitch", "out", "keepOut", "inUid"],
  "workspace_doc_count": ["workspaceDocCount", "workspaceId"],
  "docs_upsert_cloud_meta": ["docsUpsertCloudMeta", "id", "workspaceId", "parentId", "title", "icon", "iconSymbol", "order", "deletedAt", "cloudMetaAt", "createdAt"],
  "docs_upsert_cloud_meta_batch": ["docsUpsertCloudMetaBatch", "rows"],
  "docs_set_body_text": ["docsSetBodyText", "id", "bodyText", "version", "bodyFold", "foldVersion"],
  "docs_rebuild_body_text": ["docsRebuildBodyText", "id", "bodyText", "version", "bodyFold", "foldVersion"],
  "docs_body_text_pending": ["docsBodyTextPending", "version", "afterId", "limit"],
  "docs_search": ["docsSearch", "workspaceId", "query", "foldVersion", "titlesOnly"],
  "docs_search_titles": ["docsSearchTitles", "workspaceId", "query", "labels", "foldVersion"],
  "docs_fold_pending": ["docsFoldPending", "foldVersion", "afterId", "limit"],
  "docs_write_folds": ["docsWriteFolds", "writes", "foldVersion"],
  "docs_fts_rebuild": ["docsFtsRebuild"],
  "docs_touch_opened": ["docsTouchOpened", "id"],
  "docs_set_offline_available": ["docsSetOfflineAvailable", "id", "available"],
  "docs_offline_available_ids": ["docsOfflineAvailableIds", "workspaceId"],
  "ydoc_evict": ["ydocEvict", "id"],
  "cache_entries": ["cacheEntries"],
  "docs_with_content": ["docsWithContent"],
  "cache_usage": ["cacheUsage"],
  "attachment_backfill_sizes": ["backfillAttachmentSizes", "base"],
  "platform_info": ["platformInfo"],
  "meta_get": ["getMeta", "key"],
  "meta_set": ["setMeta", "key", "value"],
  "feedback_outbox_add": ["feedbackOutboxAdd", "item"],
  "feedback_outbox_pending": ["feedbackOutboxPending"],
  "feedback_outbox_attempt": ["feedbackOutboxAttempt", "id", "error"],
  "feedback_outbox_settle": ["feedbackOutboxSettle", "id", "state", "error"],
  "picture_conversion_get": ["pictureConversionGet", "workspaceId", "oldHash"],
  "picture_conversion_begin": ["pictureConversionBegin", "workspaceId", "oldHash", "oldRel", "newRel"],
  "picture_conversion_stored": ["pictureConversionStored", "workspaceId", "oldHash", "newHash"],
  "picture_conversion_done": ["pictureConversionDone", "workspaceId", "oldHash"],
  "attachment_kind": ["attachmentKind", "path"],
  "doc_drop_gone": ["docDropGone", "id"],
  "purge_outbox_pending": ["purgeOutboxPending"],
  "purge_outbox_attempt": ["purgeOutboxAttempt", "ids", "error"],
  "purge_outbox_settle": ["purgeOutboxSettle", "ids"],
  "docs_trashed_before": ["docsTrashedBefore", "workspaceId", "before"],
  "docs_known_to_cloud": ["docsKnownToCloud", "workspaceId"],
  "docs_trashed_unsynced": ["docsTrashedUnsynced", "workspaceId"],
  "docs_trash_owed": ["docsTrashOwed", "workspaceId"],
  "docs_trash_pushed": ["docsTrashPushed", "id", "owed", "pushed"],
  "image_meta_mark": ["imageMetaMark", "docId", "workspaceId"],
  "image_meta_pending": ["imageMetaPending"],
  "image_meta_clear": ["imageMetaClear", "docId"],
  "meta_delete": ["metaDelete", "key"],
  "wipe_local_data": ["wipeLocalDocuments"],
  "encryption_status": ["encryptionStatus"],
  "retry_unlock": ["retryUnlock"],
  "release_single_instance_lock": ["releaseSingleInstanceLock"],
  "reset_local_data": ["resetLocalEncryptedData"],
  "app_data_dir": ["dataDir"],
  "free_disk_space": ["freeDiskSpace"],
  "attachment_record": ["recordAttachment", "relPath", "hash"],
  "attachment_list_unuploaded": ["listUnuploadedAttachments"],
  "attachment_mark_uploaded": ["markAttachmentUploaded", "relPath"],
  "attachment_mark_too_large": ["markAttachmentTooLarge", "hash"],
  "attachment_too_large_hashes": ["attachmentTooLargeHashes"],
  "attachment_tracked_paths": ["attachmentTrackedPaths"],
  "attachment_forget": ["forgetAttachment", "relPath"],
  "attachment_list_unuploaded_scoped": ["listUnuploadedAttachmentsScoped"],
  "workspace_plan_stats": ["workspacePlanStats", "workspaceId"],
  "docs_move_workspace": ["docsMoveWorkspace", "source", "target", "parent"],
  "attachment_uploaded_hashes": ["attachmentUploadedHashes"],
  "attachment_paths_for_hash": ["attachmentPathsForHash", "hash"],
  "take_pending_open_files": ["takePendingOpenFiles"],
  "dialog_pick": ["pickFile", "kind", "fileName"],
  "quit_update_failed": ["quitUpdateFailed"],
  "quit_update_begin": ["quitUpdateBegin"],
  "quit_anyway": ["quitWithoutSaving"],
  "quit_save_failed": ["quitSaveFailed"],
  "quit_saved": ["quitSaved"],
  "quit_page_ready": ["quitPageReady"],
  "keyboard_direction": ["readKeyboardDirection"],
  "docs_create_many": ["docsCreateMany", "workspaceId", "pages", "pictures"],
  "relaunch_after_update": ["relaunchAfterUpdate"],
  "workspaces_made": ["workspacesMade", "workspaceIds"],
  "sync_owed": ["syncOwed", "workspaceIds", "account"],
  "search_text_missing": ["searchTextMissing", "workspace", "limit"],
  "search_text_apply": ["searchTextApply", "rows"],
  "cloud_cursors": ["cloudCursors", "workspace"],
  "cloud_cursor_set": ["cloudCursorSet", "doc", "seq", "reset", "from"],
  "cloud_cursor_get": ["cloudCursorGet", "doc"],
  "cloud_row_landed": ["markCloudRowLanded", "doc"],
  "cloud_mark_unsure": ["cloudMarkUnsure", "doc"],
  "cloud_mark_synced_if_clean": ["cloudMarkSyncedIfClean", "doc"],
  "cloud_outbox_stats": ["cloudOutboxStats"],
  "cloud_outbox_pending": ["cloudOutboxPending"],
  "cloud_outbox_settle": ["cloudOutboxSettle", "doc", "upTo", "epoch"],
  "cloud_outbox_take": ["cloudOutboxTake", "doc", "limit"],
  "shared_view_settle": ["sharedViewSettle", "doc"],
  "shares_forget": ["sharesForget", "root"],
  "shared_space_prune": ["sharedSpacePrune", "space"],
  "shares_mark_ending": ["sharesMarkEnding", "root", "reason"],
  "shares_put": ["sharesPut", "rows"],
  "shares_list": ["sharesList"],
  "doc_release": ["docRelease", "id"],
  "doc_hold": ["docHold", "id"],
  "update_log_stats": ["updateLogStats"],
  "update_log_record_repair": ["updateLogRecordRepair", "docId", "moment", "bytes"],
  "update_log_record_failure": ["updateLogRecordFailure", "docId", "what", "reason"],
  "update_log_record_check": ["updateLogRecordCheck", "docId", "moment", "verdict", "detail"],
  "update_log_docs_with_rows": ["updateLogDocsWithRows"],
  "update_log_fold": ["updateLogFold"],
  "update_log_append": ["updateLogAppend"],
  "ydoc_read": ["ydocRead"],
  "set_traffic_light_shadow": ["syncTrafficLightShadow", "on"],
  "network_reachable": ["networkReachable"],
  "clipboard_text": ["clipboardText"],
  "fetch_image": ["fetchImage", "url"],
  "read_text_files": ["readTextFiles", "paths"],
  "docs_rebuild_body_texts": ["docsRebuildBodyTexts", "rows", "version", "foldVersion"],
};

const RAW_BODY = new Set(["write_attachment_bytes", "update_log_fold", "update_log_append", "ydoc_read"]);
const BYTE_REPLY = new Set(["update_log_append", "ydoc_read", "cloud_outbox_take", "fetch_image"]);

let backend: FakeBackend;
beforeEach(() => {
  backend = createFakeBackend().install();
});
afterEach(() => backend.uninstall());

type AnyWrapper = (...args: unknown[]) => Promise<unknown>;
const wrapper = (name: string) => (commands as unknown as Record<string, AnyWrapper>)[name];

describe("command wrappers", () => {
  it("cover all 151 commands, each with its own wrapper", () => {
    expect(Object.keys(TABLE)).toHaveLength(151);
    for (const [command, [name]] of Object.entries(TABLE)) {
      expect(typeof wrapper(name), `${name} for ${command}`).toBe("function");
    }
  });

  it.each(Object.entries(TABLE).filter(([command]) => !RAW_BODY.has(command)))(
    "%s sends its arguments by key, in order, with nulls kept",
    async (command, [name, ...keys]) => {
      backend.handle(command, () => (BYTE_REPLY.has(command) ? new Uint8Array([7]) : "answer"));
      // Distinct values per position; the trafic-light wrapper takes "dark" and sends "on".
      const values: unknown[] = keys.map((key, index) => (key === "on" ? true : index === 1 ? null : `${key}-${index}`));
      const answer = await wrapper(name)!(...values);
      expect(backend.calls).toHaveLength(1);
      const sent = backend.calls[0]!;
      expect(sent.command).toBe(command);
      expect(Object.keys(sent.args ?? {})).toEqual(keys);
      const expected = Object.fromEntries(keys.map((key, index) => [key, key === "on" ? false : values[index]]));
      expect(sent.args).toEqual(expected);
      if (BYTE_REPLY.has(command)) expect([...(answer as Uint8Array)]).toEqual([7]);
      else if (command !== "set_traffic_light_shadow") expect(answer).toBe("answer");
    },
  );

  it("pass a failure's text on unchanged", async () => {
    backend.handle("docs_list", () => {
      throw "[disk-full] listing documents: database or disk is full";
    });
    await expect(commands.docsList("w")).rejects.toBe("[disk-full] listing documents: database or disk is full");
  });
});

describe("raw-body calls", () => {
  it("send the path of write_attachment_bytes percent-encoded, with the bytes as the body", async () => {
    backend.handle("write_attachment_bytes", () => "hash");
    const bytes = new Uint8Array([1, 2, 3]);
    await expect(commands.writeAttachmentBytes("/data/my pictures/café سلام.png", bytes)).resolves.toBe("hash");
    const sent = backend.calls[0]!;
    expect(sent.headers["x-nuvel-path"]).toBe("%2Fdata%2Fmy%20pictures%2Fcaf%C3%A9%20%D8%B3%D9%84%D8%A7%D9%85.png");
    expect(decodeURIComponent(sent.headers["x-nuvel-path"]!)).toBe("/data/my pictures/café سلام.png");
    expect([...sent.body!]).toEqual([1, 2, 3]);
  });

  it("turn flags into 1/0 and read the append's reply as bytes", async () => {
    backend.handle("update_log_append", () => new Uint8Array([1, 0, 0, 0, 2]));
    const reply = await commands.updateLogAppend("doc1", new Uint8Array([9]), {
      source: "editor",
      first: true,
      snapshot: false,
      outbox: true,
    });
    expect(reply).toBeInstanceOf(Uint8Array);
    expect([...reply]).toEqual([1, 0, 0, 0, 2]);
    expect(backend.calls[0]!.headers).toMatchObject({
      "x-nuvel-doc": "doc1",
      "x-nuvel-source": "editor",
      "x-nuvel-first": "1",
      "x-nuvel-snapshot": "0",
      "x-nuvel-outbox": "1",
    });
  });

  it("send the fold's numbers as decimal text and leave absent versions out", async () => {
    backend.handle("update_log_fold", () => true);
    await expect(
      commands.updateLogFold("d", new Uint8Array([4]), { epoch: 0, base: -3, upTo: 9007199254740991 }),
    ).resolves.toBe(true);
    const headers = backend.calls[0]!.headers;
    expect(headers).toMatchObject({ "x-nuvel-epoch": "0", "x-nuvel-base": "-3", "x-nuvel-up-to": "9007199254740991" });
    expect(headers).not.toHaveProperty("x-nuvel-text-v");
    expect(headers).not.toHaveProperty("x-nuvel-fold-v");
  });

  it("send an empty body to ydoc_read, with the hold flag only when asked", async () => {
    backend.handle("ydoc_read", () => new Uint8Array([5]));
    await commands.ydocRead("d", true);
    await commands.ydocRead("d");
    expect(backend.calls[0]!.body).toHaveLength(0);
    expect(backend.calls[0]!.headers["x-nuvel-hold"]).toBe("1");
    expect(backend.calls[1]!.headers).not.toHaveProperty("x-nuvel-hold");
  });

  it("refuse a header number that is not an exact integer", async () => {
    await expect(commands.updateLogFold("d", new Uint8Array(), { epoch: 1.5, base: 0, upTo: 0 })).rejects.toThrow(
      TypeError,
    );
  });
});

describe("replyBytes", () => {
  it("wraps a buffer and copies a view over a larger buffer", () => {
    const buffer = new Uint8Array([0, 1, 2, 3, 4]).buffer;
    expect([...replyBytes(buffer)]).toEqual([0, 1, 2, 3, 4]);
    const copied = replyBytes(new Uint8Array(buffer, 1, 2));
    expect([...copied]).toEqual([1, 2]);
    expect(copied.byteOffset).toBe(0);
    expect(copied.buffer.byteLength).toBe(2);
    expect([...replyBytes(new DataView(buffer, 3, 2))]).toEqual([3, 4]);
  });

  it.each([
    [[1, 2, 255], null],
    [[], null],
    [[1, 2, 300], "a byte reply holding 300 at 2"],
    [[-1], "a byte reply holding -1 at 0"],
    [[1.5], "a byte reply holding 1.5 at 0"],
    [["1"], 'a byte reply holding "1" at 0'],
    [[0, null], "a byte reply holding null at 1"],
    ["bytes", "a reply that is not bytes"],
    [null, "a reply that is not bytes"],
    [{ 0: 1 }, "a reply that is not bytes"],
  ])("%j", (reply, failure) => {
    if (failure === null) expect([...replyBytes(reply)]).toEqual(reply);
    else expect(() => replyBytes(reply)).toThrow(failure);
  });
});

describe("metaStorage and the store gate", () => {
  it("maps getItem, setItem and removeItem to the meta commands", async () => {
    const meta = new Map<string, string>();
    backend
      .handle("meta_get", ({ args }) => meta.get(args!.key as string) ?? null)
      .handle("meta_set", ({ args }) => void meta.set(args!.key as string, args!.value as string))
      .handle("meta_delete", ({ args }) => void meta.delete(args!.key as string));
    await commands.metaStorage.setItem("sb-session", "");
    await expect(commands.metaStorage.getItem("sb-session")).resolves.toBe("");
    await commands.metaStorage.removeItem("sb-session");
    await expect(commands.metaStorage.getItem("sb-session")).resolves.toBeNull();
  });

  it("answers an unreachable store as locked and unavailable, and a failed retry as none", async () => {
    backend.uninstall();
    await expect(commands.encryptionStatus()).resolves.toMatchObject({ locked: true, kind: "unavailable" });
    const warn = console.warn;
    console.warn = () => {};
    await expect(commands.retryUnlock()).resolves.toBeNull();
    console.warn = warn;
  });

  it("asks nothing for an empty list of workspaces", async () => {
    await expect(commands.workspacesMade([])).resolves.toEqual([]);
    expect(backend.calls).toHaveLength(0);
  });
});
