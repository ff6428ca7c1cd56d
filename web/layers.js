// The web UI's folders in layers, bottom to top. A folder may import its own layer and the ones
// below, never one above: the local editor works without the cloud, and the cloud features
// without the frame that wires them together. Read by eslint.config.js and src/layers.test.ts.
export const LAYERS = [
  { name: "back end and interface kit", folders: ["shell", "commands", "kit"] },
  { name: "local core", folders: ["vault", "tree", "editor", "search", "versions", "pictures", "markdown", "icons", "worker"] },
  { name: "cloud features", folders: ["cloud", "sharing", "account"] },
  { name: "frame and application", folders: ["frame", "app", "updates", "releaseNotes", "main"] },
];

/** The folders a folder of the given layer may not import. */
export const foldersAbove = (index) => LAYERS.slice(index + 1).flatMap((layer) => layer.folders);
