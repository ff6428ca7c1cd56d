// The web process gives back what a page switch or a closed History dialog took: once the first
// rounds of switching and History openings have warmed every cache, further rounds leave its
// resident memory where the second left it (within a margin for allocator noise).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { App } from "../driver.js";
import * as Y from "../../web/node_modules/yjs/dist/yjs.mjs";

const PAGES = 8;
const SWITCHES = 40;
const HISTORY_OPENINGS = 5;
const ROUNDS = 4;
// A closed page kept alive shows in the count of held pages below; the margin covers allocator noise
// and the slow growth of the software renderer's own heap under a virtual display (10-15 MiB a
// round, up to 33 MiB over two rounds seen here), while a page's worth of memory kept per switch
// would cost several times it per round.
const MARGIN_MIB = 64;
// How long the engine gets to collect the closed pages before a measure, and then how long the
// measure lasts: more than one of the web process's release checks, ten seconds apart.
const COLLECT_MS = 60_000;
const SETTLE_MS = 12_000;

const CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
const pageId = (n) => "01J" + n.toString(32).toUpperCase().padStart(23, "0").replace(/[A-V]/g, (c) => CROCKFORD[parseInt(c, 32)]);
const ROW = (id) => `[data-testid="tree-row"][data-tree-row="${id}"]`;

// About 30 KB of text in headings, paragraphs and a list: enough that a page kept after it closed shows.
function pageState(n) {
  const doc = new Y.Doc();
  const blocks = [];
  for (let i = 0; i < 60; i++) {
    const kind = i % 10 === 0 ? "heading" : "paragraph";
    const block = new Y.XmlElement(kind);
    if (kind === "heading") block.setAttribute("level", 2);
    block.insert(0, [new Y.XmlText(`Page ${n} block ${i} `.padEnd(500, "the quick brown fox jumps over the lazy dog "))]);
    blocks.push(block);
  }
  doc.getXmlFragment("default").insert(0, blocks);
  return Buffer.from(Y.encodeStateAsUpdate(doc)).toString("base64");
}

function children(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// The web content process among the program's descendants (the sandbox puts launchers between).
function webProcess(appPid) {
  const queue = [appPid];
  while (queue.length) {
    const pid = queue.shift();
    for (const child of children(pid)) {
      try {
        if (readFileSync(`/proc/${child}/comm`, "utf8").trim().startsWith("WebKitWebProces")) return child;
      } catch {}
      queue.push(child);
    }
  }
  return null;
}

function residentMiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Number(line.split(/\s+/)[1]) / 1024;
}

// Resident KiB by kind of mapping: the script engine's heap lives in anonymous maps, the native
// allocations of the page's libraries in the C heap.
function residentByKind(pid) {
  const kinds = { anonymous: 0, cHeap: 0 };
  let kind = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) kind = head[1] === "" ? "anonymous" : head[1] === "[heap]" ? "cHeap" : null;
    else if (kind && line.startsWith("Rss:")) kinds[kind] += Number(line.split(/\s+/)[1]);
  }
  return `script heap and other anonymous ${(kinds.anonymous / 1024).toFixed(0)} MiB, C heap ${(kinds.cHeap / 1024).toFixed(0)} MiB`;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test(
  "page switches and History openings leave the web process's memory where the second round left it",
  { timeout: 600_000 },
  async () => {
    const app = await new App({}).start();
    try {
      await app.type("input", "Memory");
      await app.click("button[type=submit]");
      const first = await app.waitFor(() => app.script(`return document.querySelector('[data-testid="tree-row"]')?.dataset.treeRow`));
      const workspaceId = (await app.invoke("docs_lookup", { ids: [first] })).value[0].workspaceId;
      const pages = [];
      for (let n = 1; n <= PAGES; n++) {
        pages.push({
          id: pageId(n), parentId: null, title: `Long page ${n}`, icon: null, iconSymbol: null, order: n,
          crdtStateB64: pageState(n), bodyText: "", bodyTextV: 1, bodyFold: "", foldVersion: 1,
        });
      }
      const made = await app.invoke("docs_create_many", { workspaceId, pages, pictures: [] });
      assert.ok(made.ok, JSON.stringify(made));
      await app.script("location.reload(); return null;");
      await app.waitFor(() => app.find(ROW(pages[PAGES - 1].id)), 30000);

      const open = async (id, n) => {
        await app.waitFor(() => app.script(`const row = document.querySelector(arguments[0]); row?.click(); return !!row;`, ROW(id)));
        await app.waitFor(() =>
          app.script(
            `const e = document.querySelector('[data-testid="editor-content"]');
             return !!e && e.dataset.docId === arguments[0] && e.innerText.includes(arguments[1]);`,
            id,
            n ? `Page ${n} block 59` : "",
          ),
        30000);
        // Held weakly, to tell a page kept after it closed from one the engine has not collected yet.
        await app.script(
          `const dom = document.querySelector('[data-testid="editor-content"]');
           (window.__openedPages ??= []).push(new WeakRef(dom));
           return null;`,
        );
      };
      const history = async () => {
        await app.click('[data-testid="page-menu-button"]');
        await app.click('[data-testid="page-menu-history"]');
        await app.waitFor(() => app.find('[role="dialog"][aria-labelledby="history-title"] [role="option"]'), 20000);
        await app.type('[role="dialog"]', "\uE00C");
        await app.waitFor(() => app.script(`return !document.querySelector('[aria-labelledby="history-title"]')`));
      };
      const round = async () => {
        for (let s = 0; s < SWITCHES; s++) {
          const n = (s % PAGES) + 1;
          await open(pages[n - 1].id, n);
          if (s % (SWITCHES / HISTORY_OPENINGS) === 0) await history();
        }
        // The last page closes too: what a round opened is all closed when it is measured.
        await open(first, 0);
      };
      const pid = await app.waitFor(() => webProcess(app.appPid()));
      const sizes = [];
      const measure = async () => {
        // Closing pages folds their logs in the background; let that end before measuring.
        await app.asyncScript(`const done = arguments[0]; setTimeout(() => done(null), 1500);`);
        // The engine collects old objects once its old generation has grown enough, which an idle
        // page never does: garbage that lives a few moments, as typing makes, brings that on. A page
        // kept after it closed stays held however long this lasts, and its memory shows in the measure.
        const deadline = Date.now() + COLLECT_MS;
        let held;
        for (;;) {
          held = await app.script(
            `const ballast = (window.__ballast ??= []);
             ballast.push(Array.from({ length: 100000 }, (_, i) => ({ i })));
             if (ballast.length > 4) ballast.shift();
             return (window.__openedPages ?? []).filter((page) => page.deref()?.isConnected === false).length`,
          );
          if (held === 0 || Date.now() > deadline) break;
          await sleep(250);
        }
        await app.script("window.__ballast = null; return null;");
        const samples = [];
        for (let i = 0; i < SETTLE_MS / 750; i++) {
          await sleep(750);
          samples.push(residentMiB(pid));
        }
        console.log(
          `after round ${sizes.length + 1}: ${Math.min(...samples).toFixed(1)} MiB resident (${residentByKind(pid)}; ` +
            `closed pages not collected: ${held})`,
        );
        return { resident: Math.min(...samples), held };
      };

      const held = [];
      for (let r = 0; r < ROUNDS; r++) {
        await round();
        const m = await measure();
        sizes.push(m.resident);
        held.push(m.held);
      }
      // The stack is scanned conservatively, so a stray closed page may outlive a collection.
      assert.ok(Math.max(...held.slice(1)) <= 2, `closed pages still held after each round: ${held.join(", ")}`);
      // The first round warms every cache and may end before the engine's first full collection.
      const growth = Math.max(...sizes.slice(2)) - sizes[1];
      console.log(`web process resident MiB after each round: ${sizes.map((s) => s.toFixed(1)).join(", ")}`);
      assert.ok(growth <= MARGIN_MIB, `grew ${growth.toFixed(1)} MiB after the second round: ${sizes.map((s) => s.toFixed(1)).join(", ")}`);
    } finally {
      await app.stop();
    }
  },
);
