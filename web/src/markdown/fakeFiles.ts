// A file system in memory behind the fake back end, for the import and export tests.
import { READ_TEXT_FILES_MAX } from "../commands";
import { createFakeBackend, FakeRefusal, type FakeBackend } from "../shell/fakeBackend";

export interface FakeFiles {
  backend: FakeBackend;
  files: Map<string, string>;
  dirs: Set<string>;
  created: Record<string, unknown>[];
  uninstall(): void;
}

const parentOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/"))) || "/";

/**
 * `tree` maps paths to text; a picture's kind is the text after "KIND:" at its start. Answers as the
 * back end does (the shared file table holds both to that): listings in the order things were made,
 * never sorted; a folder's size is 0; `remove_dir_all` refuses a file; an imported picture's folder is
 * made for it, and from outside the data folder only a picture kind that is imported comes in.
 */
export function fakeFiles(tree: Record<string, string>, options: { dataDir?: string; zip?: Record<string, string> } = {}): FakeFiles {
  const files = new Map<string, string>();
  const dirs = new Set<string>(["/"]);
  const created: Record<string, unknown>[] = [];
  const dataDir = options.dataDir ?? "/data/";
  const inDataDir = (path: string) => path.startsWith(dataDir.endsWith("/") ? dataDir : `${dataDir}/`);
  // When each path came to be; a listing answers in this order, as a disk answers in its own.
  const born = new Map<string, number>();
  let clock = 0;
  const mark = (path: string) => {
    if (!born.has(path)) born.set(path, clock++);
  };
  const addDir = (path: string) => {
    for (let dir = path; !dirs.has(dir); dir = parentOf(dir)) {
      dirs.add(dir);
      mark(dir);
    }
  };
  const addDirs = (path: string) => addDir(parentOf(path));
  const put = (path: string, text: string) => {
    addDirs(path);
    files.set(path, text);
    mark(path);
  };
  const forget = (path: string) => {
    files.delete(path);
    dirs.delete(path);
    born.delete(path);
  };
  for (const [path, text] of Object.entries(tree)) put(path, text);
  const arg = (call: { args: Record<string, unknown> | null }, key: string) => String(call.args![key]);
  const missing = (path: string) => new FakeRefusal(`not found: ${path}`);
  const kindOf = (text: string | undefined) => /^KIND:(\w+)/.exec(text ?? "")?.[1] ?? null;
  const backend = createFakeBackend()
    .install()
    .handle("app_data_dir", () => dataDir)
    .handle("remove_dir_all", (call) => {
      const root = arg(call, "path").replace(/\/+$/, "");
      if (files.has(root)) return new FakeRefusal("Not a directory");
      for (const path of [...files.keys(), ...dirs]) if (path === root || path.startsWith(`${root}/`)) forget(path);
      return null;
    })
    .handle("create_dir_all", (call) => {
      addDir(arg(call, "path"));
      return null;
    })
    .handle("extract_zip", (call) => {
      if (!files.has(arg(call, "zipPath"))) return missing(arg(call, "zipPath"));
      for (const [path, text] of Object.entries(options.zip ?? {})) {
        if (path.endsWith("/")) addDir(`${arg(call, "destDir")}/${path.slice(0, -1)}`);
        else put(`${arg(call, "destDir")}/${path}`, text);
      }
      return null;
    })
    .handle("list_dir_entries", (call) => {
      const dir = arg(call, "path");
      if (!dirs.has(dir)) return missing(dir);
      const entries = [...files.keys()].map((path) => ({ path, isDir: false })).concat([...dirs].map((path) => ({ path, isDir: true })));
      return entries
        .filter(({ path }) => path !== dir && parentOf(path) === dir)
        .sort((a, b) => born.get(a.path)! - born.get(b.path)!)
        .map(({ path, isDir }) => ({ name: path.slice(dir.length + 1), isDir }));
    })
    .handle("read_text_file", (call) => files.get(arg(call, "path")) ?? missing(arg(call, "path")))
    .handle("read_text_files", (call) => {
      const paths = call.args!.paths as string[];
      if (paths.length > READ_TEXT_FILES_MAX) return new FakeRefusal(`read_text_files: at most ${READ_TEXT_FILES_MAX} paths a call, ${paths.length} given`);
      return paths.map((path) => (files.has(path) ? { text: files.get(path)! } : { error: missing(path).message }));
    })
    .handle("file_size", (call) => {
      const path = arg(call, "path");
      if (dirs.has(path)) return 0;
      const text = files.get(path);
      return text === undefined ? missing(path) : new TextEncoder().encode(text).length;
    })
    .handle("path_exists", (call) => files.has(arg(call, "path")) || dirs.has(arg(call, "path")))
    .handle("image_kind", (call) => kindOf(files.get(arg(call, "path"))))
    .handle("import_attachment", (call) => {
      const from = arg(call, "from");
      const text = files.get(from);
      if (text === undefined) return missing(from);
      const kind = kindOf(text);
      if (!inDataDir(from) && (kind === null || kind === "svg")) return new FakeRefusal(`refused: ${from} is not a picture Nuvel imports`);
      put(arg(call, "to"), text);
      return new TextEncoder().encode(text).length;
    })
    .handle("image_metadata", (call) => {
      const text = files.get(arg(call, "path"));
      return text === undefined ? missing(arg(call, "path")) : { hash: "a".repeat(64), w: 10, h: 20, blurhash: "LEHV", bytes: text.length };
    })
    .handle("write_text_file", (call) => {
      put(arg(call, "path"), arg(call, "contents"));
      return null;
    })
    .handle("export_attachment", (call) => {
      const text = files.get(arg(call, "src"));
      if (text === undefined) return missing(arg(call, "src"));
      put(arg(call, "dest"), text);
      return new TextEncoder().encode(text).length;
    })
    .handle("docs_create", (call) => {
      created.push(call.args!);
      return null;
    })
    .handle("docs_create_many", (call) => {
      const pages = call.args!.pages as Record<string, unknown>[];
      for (const page of pages) created.push({ workspaceId: call.args!.workspaceId, ...page });
      return pages.length;
    });
  return { backend, files, dirs, created, uninstall: () => backend.uninstall() };
}
