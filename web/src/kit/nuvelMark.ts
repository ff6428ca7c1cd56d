// The product mark: five parallelograms that slide one step to the left, then rest.
type Point = [number, number];
type Shape = Point[];

const Z: Shape = [[-1, 0], [0, 0], [0, 0], [0, 0.5], [0, 1], [0, 1.5], [0, 2], [-1, 2]];
const A: Shape = [[0, 1], [1, 0], [1, 0], [1, 0.5], [1, 1], [1, 1], [0, 2], [0, 2]];
const B: Shape = [[1, 1], [2, 0], [3, 0], [3, 0.5], [3, 1], [3, 1], [2, 2], [1, 2]];
const C: Shape = [[3, 1], [4, 0], [5, 0], [5, 0.5], [5, 1], [5, 1.5], [5, 2], [3, 2]];
const D: Shape = [[5, 1], [6, 0], [7, 0], [7, 0.5], [7, 1], [7, 1.5], [7, 2], [6, 2]];
const shift = (shape: Shape, dx: number): Shape => shape.map(([x, y]) => [x + dx, y]);
const KEYFRAMES: Shape[] = [shift(Z, -1), Z, A, B, C, D, shift(D, 2)];

export const MARK_REST_MS = 1500;
export const MARK_MOVE_MS = 1200;
const CYCLE_MS = MARK_REST_MS + MARK_MOVE_MS;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function markShape(t: number): string {
  const s = t + 2;
  const r = clamp(Math.floor(s), 0, 5);
  const f = clamp(s - r, 0, 1);
  const from = KEYFRAMES[r]!;
  const to = KEYFRAMES[r + 1]!;
  return from
    .map(([x, y], j) => {
      const [x2, y2] = to[j]!;
      return `${(x + (x2 - x) * f).toFixed(3)},${(y + (y2 - y) * f).toFixed(3)}`;
    })
    .join(" ");
}

/** Cubic Bézier easing with control points (0.6, 0) and (0.25, 1). */
export function ease(p: number): number {
  let s = p;
  for (let step = 0; step < 8; step++) {
    const x = 1.8 * (1 - s) ** 2 * s + 0.75 * (1 - s) * s ** 2 + s ** 3 - p;
    const derivative = 1.8 * (1 - s) ** 2 - 3.6 * (1 - s) * s + 1.5 * (1 - s) * s - 0.75 * s ** 2 + 3 * s ** 2;
    if (Math.abs(derivative) < 1e-6) break;
    s = clamp(s - x / derivative, 0, 1);
  }
  return 3 * (1 - s) * s ** 2 + s ** 3;
}

export function markFrame(elapsedMs: number): string[] {
  const c = (((elapsedMs + MARK_REST_MS) % CYCLE_MS) + CYCLE_MS) % CYCLE_MS;
  const u = ease(clamp((c - MARK_REST_MS) / MARK_MOVE_MS, 0, 1));
  return [0, 1, 2, 3, 4].map((i) => markShape(i - 1 + u));
}
