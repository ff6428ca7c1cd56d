// Fences: lines inside a fenced code block are never rewritten. The paste's Markdown check reads
// them too, without the rest of this module.

export interface Fence {
  char: string;
  length: number;
}
export const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;

/** The fence state after `line`, and whether the line belongs to a fence (its opening and closing lines included). */
export function stepFence(fence: Fence | null, line: string): { fence: Fence | null; inFence: boolean } {
  if (fence) {
    const close = /^ {0,3}(`+|~+)\s*$/.exec(line);
    if (close && close[1]![0] === fence.char && close[1]!.length >= fence.length) return { fence: null, inFence: true };
    return { fence, inFence: true };
  }
  const open = FENCE_OPEN.exec(line);
  if (open) return { fence: { char: open[1]![0]!, length: open[1]!.length }, inFence: true };
  return { fence: null, inFence: false };
}
