// A file system in memory behind the fake back end, for the import and export tests.
import { createFakeBackend, FakeRefusal, type FakeBackend } from "../shell/fakeBackend";

export interface FakeFiles {
  backend: FakeBackend;
  files: Map<string, string>;
  dirs: Set<string>;
  created: Record<string, unknown>[];
  uninstall(): void;
}

const parentOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/"))) || "/";

/** `tree` maps paths to text; a picture's kind is the text after "KIND:" at its start. */
export function fakeFiles(tree: Record<string, string>, options: { dataDir?: string; zip?: Record<string, string> } = {}): FakeFiles {
  const files = new Map<string, string>();
  const dirs = new Set<string>(["/"]);
  const created: Record<string, unknown>[] = [];
  const addDirs = (path: string) => {
    for (let dir = parentOf(path); !dirs.has(dir); dir = parentOf(dir)) dirs.add(dir);
  };
  const put = (path: string, text: string) => {
    files.set(path, text);
    addDirs(path);
  };
  for (const [path, text] of Object.entries(tree)) put(path, text);
  const arg = (call: { args: Record<string, unknown> | null }, key: string) => String(call.args![key]);
  const missing = (path: string) => new FakeRefusal(`not found: ${path}`);
  const backend = createFakeBackend()
    .install()
    .handle("app_data_dir", () => options.dataDir ?? "/data/")
    .handle("remove_dir_all", (call) => {
      const root = arg(call, "path");
      for (const path of [...files.keys()]) if (path.startsWith(`${root}/`)) files.delete(path);
      for (const dir of [...dirs]) if (dir === root || dir.startsWith(`${root}/`)) dirs.delete(dir);
      return null;
    })
    .handle("create_dir_all", (call) => {
      const path = arg(call, "path");
      dirs.add(path);
      addDirs(path);
      return null;
    })
    .handle("extract_zip", (call) => {
      if (!files.has(arg(call, "zipPath"))) return missing(arg(call, "zipPath"));
      for (const [path, text] of Object.entries(options.zip ?? {})) {
        if (path.endsWith("/")) {
          dirs.add(`${arg(call, "destDir")}/${path.slice(0, -1)}`);
          addDirs(`${arg(call, "destDir")}/${path.slice(0, -1)}`);
        } else put(`${arg(call, "destDir")}/${path}`, text);
      }
      return null;
    })
    .handle("list_dir_entries", (call) => {
      const dir = arg(call, "path");
      if (!dirs.has(dir)) return missing(dir);
      const names = new Map<string, boolean>();
      for (const path of files.keys()) if (parentOf(path) === dir) names.set(path.slice(dir.length + 1), false);
      for (const sub of dirs) if (sub !== dir && parentOf(sub) === dir) names.set(sub.slice(dir.length + 1), true);
      return [...names].sort(([a], [b]) => (a < b ? -1 : 1)).map(([name, isDir]) => ({ name, isDir }));
    })
    .handle("read_text_file", (call) => files.get(arg(call, "path")) ?? missing(arg(call, "path")))
    .handle("file_size", (call) => {
      const text = files.get(arg(call, "path"));
      return text === undefined ? missing(arg(call, "path")) : new TextEncoder().encode(text).length;
    })
    .handle("path_exists", (call) => files.has(arg(call, "path")) || dirs.has(arg(call, "path")))
    .handle("image_kind", (call) => /^KIND:(\w+)/.exec(files.get(arg(call, "path")) ?? "")?.[1] ?? null)
    .handle("import_attachment", (call) => {
      const text = files.get(arg(call, "from"));
      if (text === undefined) return missing(arg(call, "from"));
      if (!dirs.has(parentOf(arg(call, "to")))) return new FakeRefusal(`no folder for ${arg(call, "to")}`);
      put(arg(call, "to"), text);
      return text.length;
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
      return text.length;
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
