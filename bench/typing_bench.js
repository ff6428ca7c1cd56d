// Typing on a long page of the real program: from each key's event to the frame drawn after it
// (p95), against a bare Tiptap editor bound to a Yjs document holding the same content in the same
// web view, typed into the same way. One row per kind of keystroke: a letter into a paragraph, a
// list item, a table cell and a right-to-left paragraph, Enter splitting a paragraph, and Backspace
// joining it again. The two editors take turns within each kind, so a busy spell of the machine
// falls on both alike.
//   BENCH_TYPING_BLOCKS   blocks on the page (default 3000)
//   BENCH_TYPING_KEYS     keys timed per kind and editor (default 40)
//   BENCH_TYPING_ONLY     the kinds to time, of paragraph,split,listItem,tableCell,rtl (default all)
//   BENCH_TYPING_PROFILE=1  also prints where each kind's keys spend their time, in both editors
import { readdirSync, readFileSync } from "node:fs";
import { App } from "../e2e/driver.js";
import { mixedPage } from "./lib/markdownDoc.js";
import { bareEditorScript } from "./lib/bareEditor.js";

const BLOCKS = Number(process.env.BENCH_TYPING_BLOCKS ?? 3000);
const KEYS = Number(process.env.BENCH_TYPING_KEYS ?? 40);
const PROFILE = process.env.BENCH_TYPING_PROFILE === "1";
// The pause after a key has been drawn before the next is pressed.
const GAP_MS = 250;
const RATIO_GOAL = 1.3;
const IDLE_GOAL_MS = 50;
const EDITOR = '[data-testid="editor-content"]';
const ENTER = "\uE007";
const BACKSPACE = "\uE003";

// Where each kind types, found the same way in both editors: the first block of its kind past the
// middle of the page, the caret at the end of its text ("split": in the middle of it).
const PLACES = {
  paragraph: `node.type.name === "paragraph" && parent.type.name === "doc" && node.textContent.length > 10 && !rtl`,
  split: `node.type.name === "paragraph" && parent.type.name === "doc" && node.textContent.length > 10 && !rtl`,
  listItem: `node.type.name === "paragraph" && parent.type.name === "listItem"`,
  tableCell: `node.type.name === "paragraph" && parent.type.name === "tableCell"`,
  rtl: `node.type.name === "paragraph" && parent.type.name === "doc" && rtl`,
};

const letters = (count) => Array.from({ length: count }, (_, i) => (i % 6 === 5 ? " " : "abcdefghij"[i % 10]));

// A letter kind times `KEYS` letters; the split kind alternates Enter and Backspace, `KEYS` of each.
const ONLY = process.env.BENCH_TYPING_ONLY?.split(",");
const KINDS = [
  { place: "paragraph", keys: letters(KEYS), rows: [["a letter into a paragraph", "char"]] },
  {
    place: "split",
    keys: Array.from({ length: KEYS * 2 }, (_, i) => (i % 2 === 0 ? ENTER : BACKSPACE)),
    rows: [
      ["Enter splitting a paragraph", "Enter"],
      ["Backspace joining two paragraphs", "Backspace"],
    ],
  },
  { place: "listItem", keys: letters(KEYS), rows: [["a letter into a list item", "char"]] },
  { place: "tableCell", keys: letters(KEYS), rows: [["a letter into a table cell", "char"]] },
  { place: "rtl", keys: letters(KEYS), rows: [["a letter into a right-to-left paragraph", "char"]] },
];

const editorOf = (which) => (which === "bare" ? "window.__bare.editor" : `document.querySelector(".ProseMirror").editor`);

// Times every key the window gets: from the event's own time stamp to the first task after the
// next frame, so the input's handling, the page's updates and the frame's drawing all count.
const LISTEN = `
  window.__keyTimes = [];
  window.__keyListener ??= (event) => {
    const kind = event.key.length === 1 ? "char" : event.key;
    if (kind !== "char" && kind !== "Enter" && kind !== "Backspace") return;
    const start = event.timeStamp;
    const parts = window.__profileKey?.(kind, start);
    requestAnimationFrame(() =>
      setTimeout(() => {
        window.__keyTimes.push({ kind, ms: performance.now() - start, parts: parts?.() });
        window.__keyDone?.();
      }, 0),
    );
  };
  window.addEventListener("keydown", window.__keyListener, true);
  return null;`;

function caretScript(which, place) {
  return `
    const editor = ${editorOf(which)};
    const doc = editor.state.doc;
    const RTL = /^[\\u0590-\\u08ff\\ufb1d-\\ufefc]/;
    const middle = doc.content.size / 2;
    let target = null;
    doc.descendants((node, pos, parent) => {
      if (target !== null) return false;
      if (!node.isTextblock) return pos + node.nodeSize > middle;
      const rtl = RTL.test(node.textContent);
      if (pos > middle && (${PLACES[place]})) target = ${place === "split" ? "pos + 1 + Math.floor(node.content.size / 2)" : "pos + node.nodeSize - 1"};
      return false;
    });
    if (target === null) throw new Error("no ${place} past the middle of the page");
    editor.chain().focus().setTextSelection(target).scrollIntoView().run();
    return doc.childCount;`;
}

// Bench-only timers wrapped around an editor's parts: each plugin's state, appended transactions,
// decorations and view, the framework's events and the Yjs document's listeners; and, once for
// the window, its timers and frame callbacks. Nested parts count inside their parents too (the
// binding's view writes the Yjs document).
function profilerScript(which) {
  return `
  const editor = ${editorOf(which)};
  const view = editor.view;
  const profile = (window.__profile ??= { current: null });
  const add = (name, ms) => { if (profile.current) profile.current[name] = (profile.current[name] ?? 0) + ms; };
  const timed = (name, fn) => function (...args) {
    const start = performance.now();
    try { return fn.apply(this, args); } finally { add(name, performance.now() - start); }
  };
  const state = editor.state;
  state.config.fields.forEach((field) => { if (!/^(doc|selection|storedMarks|scrollToSelection)$/.test(field.name)) field.apply = timed("state " + field.name, field.apply); });
  for (const plugin of state.plugins) {
    if (plugin.spec.appendTransaction) plugin.spec.appendTransaction = timed("append " + plugin.key, plugin.spec.appendTransaction);
    if (plugin.spec.filterTransaction) plugin.spec.filterTransaction = timed("filter " + plugin.key, plugin.spec.filterTransaction);
    if (plugin.props.decorations) plugin.props.decorations = timed("decorations " + plugin.key, plugin.props.decorations);
  }
  const withViews = [...view.directPlugins, ...state.plugins].filter((plugin) => plugin.spec.view);
  view.pluginViews.forEach((pluginView, index) => {
    if (pluginView.update) pluginView.update = timed("view " + (withViews[index]?.key ?? index), pluginView.update);
  });
  const proto = Object.getPrototypeOf(state);
  proto.applyTransaction = timed("applyTransaction", proto.applyTransaction);
  view.updateState = timed("updateState", view.updateState.bind(view));
  const dispatch = timed("dispatch", view.dispatch.bind(view));
  // The first dispatch of a key shows how long its event took to reach the editor; a layout
  // forced after each shows the styles and layout the change costs, apart from painting.
  view.dispatch = (tr) => {
    if (profile.current && profile.current.firstDispatch === undefined) profile.current.firstDispatch = performance.now();
    add("count: transactions" + (tr.docChanged ? " changing the page" : ""), 1);
    dispatch(tr);
    const start = performance.now();
    void view.dom.offsetHeight;
    add("layout after dispatch", performance.now() - start);
  };
  const emit = editor.emit.bind(editor);
  editor.emit = (event, ...args) => timed("event " + event, emit)(event, ...args);
  const sync = state.plugins.find((plugin) => String(plugin.key).startsWith("y-sync"));
  const ydoc = sync?.getState(state)?.binding?.doc;
  for (const event of ["update", "updateV2", "afterTransaction", "beforeTransaction", "afterTransactionCleanup"]) {
    const listeners = ydoc?._observers?.get(event);
    if (!listeners) continue;
    const wrapped = [...listeners].map((listener, index) => timed("ydoc " + event + " " + index, listener));
    listeners.clear();
    wrapped.forEach((listener) => listeners.add(listener));
  }
  if (!profile.windowWrapped) {
    profile.windowWrapped = true;
    const name = (fn) => (fn.name || String(fn).slice(0, 40).replace(/\\s+/g, " "));
    const setTimeoutBefore = window.setTimeout;
    window.setTimeout = (fn, ms, ...rest) => setTimeoutBefore(typeof fn === "function" ? timed("task timer " + name(fn), fn) : fn, ms, ...rest);
    const frameBefore = window.requestAnimationFrame;
    window.requestAnimationFrame = (fn) => frameBefore(timed("frame callback " + name(fn), fn));
    profile.start = (start) => {
      const parts = (profile.current = {});
      frameBefore(() => {
        const frame = performance.now();
        if (parts.firstDispatch !== undefined) parts["event to first dispatch"] = parts.firstDispatch - start;
        delete parts.firstDispatch;
        setTimeoutBefore(() => (parts["frame to next task"] = performance.now() - frame), 0);
      });
      return parts;
    };
    window.__profileKey = (_kind, start) => {
      const parts = profile.start(start);
      return () => parts;
    };
  }
  return null;`;
}

// The web process's own CPU time, which a busy machine stretches far less than the wall clock.
function webProcessOf(appPid) {
  const parents = new Map();
  const webProcesses = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      if (stat.includes("(WebKitWebProces")) webProcesses.push(Number(entry));
    } catch {}
  }
  // The web process runs inside a sandbox's own processes under the program.
  return webProcesses.find((pid) => {
    for (let up = parents.get(pid), hops = 0; up && hops < 4; up = parents.get(up), hops++) if (up === appPid) return true;
    return false;
  }) ?? null;
}

/** CPU time of the web process's threads but the software renderer's, which a blinking caret keeps busy. */
function busyMs(pid) {
  let total = 0;
  for (const thread of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${thread}/stat`, "utf8");
      if (stat.includes("(llvmpipe")) continue;
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      total += ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
    } catch {}
  }
  return total;
}

/** Waits (up to a minute) until the page's work after the paste, its worker's included, has died down. */
async function quiet(pid) {
  if (!pid) return;
  for (let second = 0, calm = 0; second < 60 && calm < 2; second++) {
    const before = busyMs(pid);
    await new Promise((r) => setTimeout(r, 1000));
    calm = busyMs(pid) - before < 100 ? calm + 1 : 0;
  }
}

function cpuMs(pid) {
  if (!pid) return 0;
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

let webPid = null;

async function typeKeys(app, keys) {
  await app.script(LISTEN);
  const cpuBefore = cpuMs(webPid);
  // One key at a time, the next only once the one before has reached the screen and a pause has
  // passed: on a busy machine a fixed pace would time keys waiting behind each other.
  for (const [index, key] of keys.entries()) {
    await app.request("POST", app.s("/actions"), {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }],
    });
    await app
      .asyncScript(
        `const [count, done] = arguments;
         const check = () => {
           window.__keyDone = window.__keyTimes.length >= count ? null : check;
           if (!window.__keyDone) done(null);
         };
         check();`,
        index + 1,
      )
      .catch(() => null);
    await new Promise((r) => setTimeout(r, GAP_MS));
  }
  await app.request("DELETE", app.s("/actions")).catch(() => null);
  const times = await app.script(`window.removeEventListener("keydown", window.__keyListener, true); return window.__keyTimes;`);
  if (times.length < keys.length * 0.9) throw new Error(`only ${times.length} of ${keys.length} keys reached the page`);
  times.cpuPerKey = (cpuMs(webPid) - cpuBefore) / keys.length;
  return times;
}

const sorted = (values) => [...values].sort((a, b) => a - b);
const p95 = (values) => sorted(values)[Math.min(values.length - 1, Math.floor(values.length * 0.95))];
const median = (values) => sorted(values)[Math.floor(values.length / 2)];
const mean = (values) => values.reduce((sum, value) => sum + value, 0) / Math.max(1, values.length);

/** Shows one editor over the window and hides the other, then lets the page settle. */
async function show(app, which) {
  await app.script(
    `document.getElementById("root").style.display = arguments[0] === "app" ? "" : "none";
     document.getElementById("bare-editor").style.display = arguments[0] === "bare" ? "" : "none";
     return null;`,
    which,
  );
  await new Promise((r) => setTimeout(r, 1000));
}

function printProfile(title, times) {
  const names = new Set(times.flatMap((time) => Object.keys(time.parts ?? {})));
  const rows = [...names]
    .map((name) => ({ name, values: times.map((time) => time.parts?.[name] ?? 0) }))
    .map(({ name, values }) => ({ name, mean: mean(values), p95: p95(values) }))
    .filter((row) => row.p95 >= 0.05)
    .sort((a, b) => b.mean - a.mean);
  console.log(`profile: ${title} (ms per key: mean / p95; total mean ${mean(times.map((time) => time.ms)).toFixed(1)})`);
  for (const row of rows) console.log(`  ${row.mean.toFixed(2).padStart(7)} / ${row.p95.toFixed(2).padStart(7)}  ${row.name}`);
}

const app = await new App().start();
try {
  await app.firstPage("Long page");
  webPid = webProcessOf(app.appPid());
  await app.click(EDITOR);
  // The page is filled the way a user fills one: its Markdown pasted.
  await app.asyncScript(
    `const [text, done] = arguments;
     const target = document.querySelector('${EDITOR}');
     const data = new DataTransfer();
     data.setData("text/plain", text);
     target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
     done(null);`,
    mixedPage(BLOCKS),
  );
  const blocks = await app.waitFor(
    () => app.script(`const doc = document.querySelector(".ProseMirror")?.editor?.state.doc; return doc && doc.childCount > ${BLOCKS * 0.9} ? doc.childCount : 0;`),
    300000,
  );
  await app.settled(20000).catch(() => null);
  await quiet(webPid);

  // The same content in the bare editor, hidden while our own page is typed into.
  await app.script(await bareEditorScript());
  const bareBlocks = await app.script(
    `window.__bare = window.__bareEditor(true);
     window.__bare.editor.commands.setContent(document.querySelector(".ProseMirror").editor.getHTML());
     return window.__bare.editor.state.doc.childCount;`,
  );
  if (PROFILE) {
    for (const which of ["app", "bare"]) await app.script(profilerScript(which));
    // How much each plugin decorates: the view visits every top-level block against each set.
    const counts = await app.script(`
      const editor = ${editorOf("app")};
      return editor.state.plugins.filter((plugin) => plugin.props.decorations).map((plugin) => {
        const set = plugin.props.decorations.call(plugin, editor.state);
        const group = set?.members ?? (set ? [set] : []);
        const sum = (key) => group.reduce((total, member) => total + (member[key]?.length ?? 0), 0);
        return [String(plugin.key), group.reduce((total, member) => total + member.find().length, 0), sum("local"), sum("children") / 3];
      });`);
    for (const which of ["app", "bare"]) {
      const items = await app.script(`
        const state = ${editorOf(which)}.state;
        const fragment = state.plugins.find((plugin) => String(plugin.key).startsWith("y-sync")).getState(state).type;
        let live = 0, gone = 0;
        for (let item = fragment._start; item; item = item.right) item.deleted ? gone++ : live++;
        const start = performance.now();
        for (let i = 0; i < 20; i++) fragment.toArray();
        return [live, gone, (performance.now() - start) / 20, fragment.doc.store.clients.size];`);
      console.log(`yjs: ${which}: the page's fragment holds ${items[0]} live and ${items[1]} deleted items at the top, toArray ${items[2].toFixed(2)} ms, ${items[3]} clients`);
    }
    for (const [key, all, local, children] of counts) console.log(`decorations: ${key}: ${all} in all, ${local} on the top level, ${children} top-level blocks holding some`);
  }

  const results = [];
  for (const kind of KINDS) {
    if (ONLY && !ONLY.includes(kind.place)) continue;
    const measured = { app: [], bare: [] };
    measured.app.cpuPerKey = measured.bare.cpuPerKey = 0;
    // Each editor types half the keys, in the order ours, bare, bare, ours: a machine getting
    // busier or quieter over the run weighs on both alike.
    const half = kind.keys.length / 2;
    for (const [turn, which] of ["app", "bare", "bare", "app"].entries()) {
      const keys = turn < 2 ? kind.keys.slice(0, half) : kind.keys.slice(half);
      await show(app, which);
      await app.script(caretScript(which, kind.place));
      await new Promise((r) => setTimeout(r, 500));
      if (PROFILE) {
        const before = cpuMs(webPid);
        await new Promise((r) => setTimeout(r, 3000));
        console.log(`idle: ${kind.place}, ${which}: the web process's CPU while no key is pressed: ${((cpuMs(webPid) - before) / 3).toFixed(0)} ms a second`);
      }
      const times = await typeKeys(app, keys);
      measured[which].push(...times);
      measured[which].cpuPerKey += times.cpuPerKey / 2;
    }
    for (const [title, key] of kind.rows) {
      const ours = measured.app.filter((time) => time.kind === key);
      const bare = measured.bare.filter((time) => time.kind === key);
      results.push({ title, ours, bare });
      if (PROFILE) {
        console.log(`cpu: ${kind.place}: the web process's CPU per key, with the pauses between keys: ours ${measured.app.cpuPerKey.toFixed(1)} ms, bare ${measured.bare.cpuPerKey.toFixed(1)} ms`);
        printProfile(`${title}, ours`, ours);
        printProfile(`${title}, bare`, bare);
      }
    }
  }
  await show(app, "app");
  await app.script(`window.__bare.remove(); return null;`);

  for (const { title, ours, bare } of results) {
    const figure = p95(ours.map((time) => time.ms));
    const anchor = p95(bare.map((time) => time.ms));
    const ratio = figure / anchor;
    const met = ratio <= RATIO_GOAL && figure <= IDLE_GOAL_MS;
    console.log(
      `row: typing on a page of ${blocks} mixed blocks (Xvfb), ${title}, key to the frame after it, p95 of ${ours.length}: figure ${figure.toFixed(1)} ms ` +
        `(median ${median(ours.map((time) => time.ms)).toFixed(1)}), anchor ${anchor.toFixed(1)} ms (a bare Tiptap + Yjs editor holding the same ${bareBlocks} blocks ` +
        `in the same web view, median ${median(bare.map((time) => time.ms)).toFixed(1)}), ratio ${ratio.toFixed(2)}; ` +
        `goal ≤ ${RATIO_GOAL}× and ≤ ${IDLE_GOAL_MS} ms: ${met ? "met" : "MISSED"}`,
    );
  }
} finally {
  await app.stop();
}
