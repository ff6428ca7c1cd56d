import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import type { SearchHit } from "../commands";
import { YJS_FIELD } from "./liveDocs";
import { resetSaveRegistryForTests } from "./saveRegistry";
import { observeUpdates, resetUpdateLogForTests } from "./updateLog";
import { createFakeLog, serveFakeLog, type FakeLog } from "./updateLogFake";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { useVault } from "./vault";
import { foldForIndex } from "../search/fold";
import { searchDocs } from "./vaultSearch";

let backend: FakeBackend;
let fake: FakeLog;

// The index holds what the last fold of each page carried, as the back end's does.
function indexed(): Map<string, string> {
  const texts = new Map<string, string>();
  for (const call of fake.calls) if (call.command === "fold") texts.set(call.docId, (call.detail as { text: string }).text);
  return texts;
}

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  resetSaveRegistryForTests();
  resetUpdateLogForTests();
  fake = createFakeLog();
  backend = serveFakeLog(createFakeBackend(), fake).handle("docs_search", (call) => {
    const groups = call.args!.query as string[][][];
    const hits: SearchHit[] = [];
    for (const [id, text] of indexed()) {
      const words = foldForIndex(text).split(/\s+/);
      const found = groups.every((group) => group.some((terms) => terms.every((term) => words.some((word) => word.startsWith(term)))));
      if (found) hits.push({ id, title: "Dessert", icon: null, iconSymbol: null, titleMatch: false, bodyMatch: true, bodyText: text, textBefore: false, textAfter: false });
    }
    return { hits, staleTitles: [] };
  });
  backend.install();
  useVault.setState({ activeWorkspaceId: "w" });
});
afterEach(() => {
  backend.uninstall();
  resetUpdateLogForTests();
  useVault.setState({ activeWorkspaceId: null });
  vi.restoreAllMocks();
});

describe("searching the open workspace", () => {
  it("finds text typed moments ago, before the page's idle fold, by its folded form too", async () => {
    fake.addPage("p");
    const doc = new Y.Doc();
    observeUpdates("p", doc);
    const paragraph = new Y.XmlElement("paragraph");
    paragraph.insert(0, [new Y.XmlText("Crème brûlée at the Café Zoë")]);
    doc.getXmlFragment(YJS_FIELD).push([paragraph]);

    const results = await searchDocs("brulee");
    expect(results.map((result) => [result.id, result.snippet])).toEqual([["p", "Crème brûlée at the Café Zoë"]]);
    // The fold came before the search command, in one go.
    const order = backend.calls.map((call) => call.command).filter((command) => command === "update_log_fold" || command === "docs_search");
    expect(order).toEqual(["update_log_fold", "docs_search"]);
  });
});
