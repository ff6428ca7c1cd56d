// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import * as Y from "yjs";
import { REMOTE } from "../vault/liveDocs";
import { flushPending } from "../vault/saveRegistry";
import { useVersionCapture, type CaptureEngine } from "./capture";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function fakeEngine() {
  const noted: string[] = [];
  const flushed: string[] = [];
  let pending = false;
  const engine = {
    noteLocalUpdate: (docId: string) => {
      noted.push(docId);
      pending = true;
    },
    tickAutoCapture: () => null,
    // Like the engine: a flush captures only while an edit is pending.
    flushAutoCapture: (docId: string) => {
      if (!pending) return null;
      pending = false;
      flushed.push(docId);
      return Promise.resolve({ captured: true });
    },
    forgetDoc: vi.fn(),
  } as unknown as CaptureEngine;
  return { engine, noted, flushed };
}

function Capture({ doc, engine }: { doc: Y.Doc; engine: CaptureEngine }) {
  useVersionCapture("page", doc, engine);
  return null;
}

describe("useVersionCapture", () => {
  it("notes local edits only, flushes with the save registry and once more on close", async () => {
    const { engine, noted, flushed } = fakeEngine();
    const doc = new Y.Doc();
    const root = createRoot(document.createElement("div"));
    act(() => root.render(<Capture doc={doc} engine={engine} />));

    doc.transact(() => doc.getText("t").insert(0, "from the cloud"), REMOTE);
    expect(noted).toEqual([]);
    doc.getText("t").insert(0, "typed ");
    expect(noted).toEqual(["page"]);

    await flushPending();
    expect(flushed).toEqual(["page"]);

    doc.getText("t").insert(0, "more ");
    act(() => root.unmount());
    expect(flushed).toEqual(["page", "page"]);
    await Promise.resolve();
    await Promise.resolve();
    expect(engine.forgetDoc).toHaveBeenCalledWith("page");
    doc.getText("t").insert(0, "after close ");
    expect(noted).toEqual(["page", "page"]);
  });
});
