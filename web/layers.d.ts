export interface Layer {
  name: string;
  /** Bottom to top when `ordered`; otherwise the folders of the layer share one rank. */
  folders: string[];
  ordered?: boolean;
}
export const LAYERS: Layer[];
export const RANKS: Map<string, number>;
export function layerOf(folder: string): Layer | undefined;
export function foldersAbove(folder: string): string[];
