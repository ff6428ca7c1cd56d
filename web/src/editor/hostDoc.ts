// The live Yjs document of the open page: registered, logged, committed and held while the
// page is open; closed in the reverse order.
import { useEffect, useRef, useState } from "react";
import * as Y from "yjs";
import { errorText } from "../shell";
import { pageContent } from "../vault/content";
import { debounce } from "../vault/debounce";
import { useVault, type LoadedDoc } from "../vault/vault";
import { registerLiveDoc, unregisterLiveDoc } from "../vault/liveDocs";
import { registerFlush, trackSave } from "../vault/saveRegistry";
import { markOpen } from "../vault/openMarks";

export const COMMIT_DELAY_MS = 500;

/** A new Yjs document holding the page's state; made once per page (the caller keys by id). */
export function useLiveDoc(loaded: LoadedDoc): Y.Doc {
  const [{ ydoc, landed }] = useState(() => {
    const doc = new Y.Doc();
    if (loaded.ydocState.length) Y.applyUpdate(doc, loaded.ydocState);
    markOpen("applied");
    return { ydoc: doc, landed: loaded.landed };
  });
  const id = loaded.meta.id;
  const heldByRead = loaded.held;
  // Whether this document already took over the hold of the read that produced it.
  const adopted = useRef(false);

  useEffect(() => {
    const content = pageContent();
    const workspaceId = useVault.getState().activeWorkspaceId;
    registerLiveDoc(id, ydoc);
    const commit = debounce(() => {
      trackSave(`crdt:${id}`, async () => {
        const answer = await content.commitUpdates(id);
        if (answer.outcome === "appended" && workspaceId) {
          // The cloud side marks the page synced once nothing is left to send.
        }
      });
    }, COMMIT_DELAY_MS);
    content.observeUpdates(id, ydoc, landed);
    const onUpdate = () => commit();
    ydoc.on("update", onUpdate);
    const unregister = registerFlush(() => commit.flush());
    if (heldByRead && !adopted.current) {
      adopted.current = true;
    } else {
      void content.holdDoc(id).catch(() => false);
    }
    return () => {
      ydoc.off("update", onUpdate);
      unregister();
      commit.flush();
      void content
        .closeUpdates(id, ydoc)
        .catch((error) => console.warn("[editor] closing the page's log failed:", errorText(error)))
        .finally(() => {
          void content.releaseDoc(id).catch(() => {});
        });
      unregisterLiveDoc(id, ydoc);
    };
  }, [id, ydoc, heldByRead, landed]);

  return ydoc;
}
