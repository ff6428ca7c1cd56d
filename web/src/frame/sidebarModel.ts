// What the sidebar derives from its data, apart from drawing it.

/** The first grapheme of the name after leading spaces, upper-cased. */
export function monogramOf(name: string): string {
  const trimmed = name.trimStart();
  const first = [...new Intl.Segmenter().segment(trimmed)][0]?.segment ?? "";
  return first.toUpperCase();
}
