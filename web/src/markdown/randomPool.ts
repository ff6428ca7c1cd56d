// Random numbers for many new pages from one draw of the system's source: drawing per number
// costs a call each, which a large import makes thousands of times.
let pool = new Uint32Array(0);
let next = 0;

/** A uniformly random unsigned 32-bit integer. */
export function randomUint32(): number {
  if (next >= pool.length) {
    pool = crypto.getRandomValues(new Uint32Array(1024));
    next = 0;
  }
  return pool[next++]!;
}
