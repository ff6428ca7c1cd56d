// The web UI's folders in layers, bottom to top. A folder may import its own layer and the ones
// below, never one above: the local editor works without the cloud, and the cloud features
// without the frame that wires them together. Inside an ordered layer each folder is a step of
// its own: search text, the document worker, the store, icons, the editor, the pictures it shows,
// Markdown in and out (paste included), version history, and the page tree with its menus; then
// the sync engine, sharing on top of it, and the account.
// Read by eslint.config.js and src/layers.test.ts.
export const LAYERS = [
  { name: "back end and interface kit", folders: ["shell", "commands", "kit"] },
  { name: "local core", ordered: true, folders: ["search", "worker", "vault", "icons", "editor", "pictures", "markdown", "versions", "tree"] },
  { name: "cloud features", ordered: true, folders: ["cloud", "sharing", "account"] },
  { name: "frame and application", folders: ["frame", "app", "updates", "releaseNotes", "main"] },
];

/** Each folder's rank: the folders of a layer share one, unless the layer is ordered. */
export const RANKS = new Map();
for (const layer of LAYERS) {
  const base = Math.max(-1, ...RANKS.values()) + 1;
  layer.folders.forEach((folder, index) => RANKS.set(folder, layer.ordered ? base + index : base));
}

/** The layer a folder belongs to. */
export const layerOf = (folder) => LAYERS.find((layer) => layer.folders.includes(folder));

/** The folders the given folder may not import. */
export const foldersAbove = (folder) => [...RANKS].filter(([, rank]) => rank > RANKS.get(folder)).map(([name]) => name);
