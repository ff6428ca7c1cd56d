// Files and folders, zip extraction, dialogs and files opened with the app.
import { call } from "./call";
import type { DirEntry } from "./records";

export const readTextFile = (path: string) => call<string>("read_text_file", { path });
/** Paths one `readTextFiles` call may name. */
export const READ_TEXT_FILES_MAX = 64;
/** Each file's text, or the error reading it gave, in the order of the paths. */
export const readTextFiles = (paths: string[]) => call<({ text: string } | { error: string })[]>("read_text_files", { paths });
export const writeTextFile = (path: string, contents: string) => call<null>("write_text_file", { path, contents });
export const createDirAll = (path: string) => call<null>("create_dir_all", { path });
export const pathExists = (path: string) => call<boolean>("path_exists", { path });
export const fileSize = (path: string) => call<number>("file_size", { path });
export const listDir = (path: string) => call<string[]>("list_dir", { path });
export const listDirEntries = (path: string) => call<DirEntry[]>("list_dir_entries", { path });
export const extractZip = (zipPath: string, destDir: string) => call<null>("extract_zip", { zipPath, destDir });
export const deleteFile = (path: string) => call<null>("delete_file", { path });
export const movePath = (from: string, to: string) => call<null>("move_path", { from, to });
export const copyFile = (from: string, to: string) => call<number>("copy_file", { from, to });
export const removeDirAll = (path: string) => call<null>("remove_dir_all", { path });
export const takePendingOpenFiles = () => call<string[][]>("take_pending_open_files");
export const pickFile = (
  kind: string,
  fileName: string | null,
) =>
  call<string | null>("dialog_pick", {
    kind,
    fileName,
  });
