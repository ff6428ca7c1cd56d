// The cards and notes carried in the page, built once for the page's life.
import notesMarkdown from "./notes.md?raw";
import { WEB_SITE_URL } from "../updates/links";
import { buildPlatformUpdates, type WhatsNewUpdate } from "./cards";

const manifestModules = import.meta.glob<unknown>("./cards/*/whats-new.json", { eager: true, import: "default" });
const fileModules = import.meta.glob<string>("./cards/*/*.{png,jpg,jpeg,webp,avif,gif}", { eager: true, query: "?url", import: "default" });

function byFolder<T>(modules: Record<string, T>, keep: (path: string) => string): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [path, value] of Object.entries(modules)) out[keep(path.replace(/^\.\/cards\//, ""))] = value;
  return out;
}

export { notesMarkdown };

let built: WhatsNewUpdate[] | null = null;

export function bundledUpdates(): WhatsNewUpdate[] {
  if (built) return built;
  const { updates, problems } = buildPlatformUpdates({
    manifests: byFolder(manifestModules, (path) => path.split("/")[0]!),
    files: byFolder(fileModules, (path) => path),
    notes: notesMarkdown,
    site: WEB_SITE_URL,
  });
  if (problems.length) console.warn("[whats-new] left out:", problems.join("; "));
  built = updates;
  return built;
}
