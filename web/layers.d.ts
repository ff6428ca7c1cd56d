export interface Layer {
  name: string;
  folders: string[];
}
export const LAYERS: Layer[];
export function foldersAbove(index: number): string[];
