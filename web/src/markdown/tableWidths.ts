// Pasted tables keep the column widths they came with: read from their "col" elements or, failing
// that, from their first row, and written into each cell's "colwidth" the way the editor keeps them.

const LENGTH = /^(\d+(?:\.\d+)?|\.\d+)(px|%)?$/;

/** A positive length in pixels or percent of the content width; null when unknown. */
export function parseWidth(text: string | null | undefined, contentWidth: number | null): number | null {
  if (!text) return null;
  const match = LENGTH.exec(text.replace(/\s+/g, "").toLowerCase());
  if (!match) return null;
  const value = Number(match[1]);
  if (!(value > 0)) return null;
  if (match[2] !== "%") return Math.round(value);
  return contentWidth && contentWidth > 0 ? Math.round((value / 100) * contentWidth) : null;
}

/** The width in an element's own style attribute (not min- or max-width). */
function styleWidth(element: Element): string | null {
  const match = /(?:^|;)\s*width\s*:\s*([^;]*)/i.exec(element.getAttribute("style") ?? "");
  return match ? match[1]!.trim() : null;
}

const count = (value: string | null): number => {
  const number = Number.parseInt(value ?? "", 10);
  return Number.isFinite(number) && number > 0 ? number : 1;
};

const childrenNamed = (parent: Element, ...names: string[]): Element[] => Array.from(parent.children).filter((child) => names.includes(child.localName));

function rowsOf(table: Element): Element[] {
  const rows: Element[] = [];
  for (const child of Array.from(table.children)) {
    if (child.localName === "tr") rows.push(child);
    else if (["thead", "tbody", "tfoot"].includes(child.localName)) rows.push(...childrenNamed(child, "tr"));
  }
  return rows;
}

interface Placed {
  cell: Element;
  column: number;
  span: number;
}

/** Every cell with the first column it covers, row and column spans of earlier cells counted. */
function placeCells(rows: readonly Element[]): Placed[][] {
  const taken: Set<number>[] = rows.map(() => new Set());
  return rows.map((row, r) => {
    let column = 0;
    return childrenNamed(row, "td", "th").map((cell) => {
      while (taken[r]!.has(column)) column += 1;
      const span = count(cell.getAttribute("colspan"));
      const down = count(cell.getAttribute("rowspan"));
      for (let rr = r; rr < Math.min(rows.length, r + down); rr += 1) for (let c = column; c < column + span; c += 1) taken[rr]!.add(c);
      const placed = { cell, column, span };
      column += span;
      return placed;
    });
  });
}

function widthsFromCols(table: Element, contentWidth: number | null): (number | null)[] {
  const cols: Element[] = [];
  for (const child of Array.from(table.children)) {
    if (child.localName === "col") cols.push(child);
    else if (child.localName === "colgroup") cols.push(...childrenNamed(child, "col"));
  }
  const widths: (number | null)[] = [];
  for (const col of cols) {
    const width = parseWidth(col.getAttribute("width"), contentWidth) ?? parseWidth(styleWidth(col), contentWidth);
    for (let i = 0; i < count(col.getAttribute("span")); i += 1) widths.push(width);
  }
  return widths;
}

function widthsFromFirstRow(first: readonly Placed[], contentWidth: number | null): (number | null)[] {
  const widths: (number | null)[] = [];
  for (const { cell, column, span } of first) {
    const width = parseWidth(styleWidth(cell), contentWidth) ?? parseWidth(cell.getAttribute("width"), contentWidth);
    for (let c = column; c < column + span; c += 1) widths[c] = width === null ? null : Math.round(width / span);
  }
  return widths;
}

/** Answers whether the table was changed. */
function fitTable(table: Element, contentWidth: number | null): boolean {
  const rows = rowsOf(table);
  const placed = placeCells(rows);
  if (placed.some((row) => row.some(({ cell }) => cell.hasAttribute("colwidth")))) return false;
  let widths = widthsFromCols(table, contentWidth);
  if (!widths.some((width) => width !== null)) widths = widthsFromFirstRow(placed[0] ?? [], contentWidth);
  if (!widths.some((width) => width !== null && width !== undefined)) return false;
  for (const row of placed) {
    for (const { cell, column, span } of row) {
      const own = Array.from({ length: span }, (_, at) => widths[column + at]);
      if (own.every((width): width is number => typeof width === "number")) cell.setAttribute("colwidth", own.join(","));
    }
  }
  for (const extra of [...childrenNamed(table, "colgroup"), ...childrenNamed(table, "col")]) extra.remove();
  return true;
}

/**
 * Gives the cells of pasted tables the column widths the tables came with. `contentWidth` is the
 * editor's text width, for widths in percent; null when it is not known.
 */
export function fitPastedTableWidths(html: string, contentWidth: number | null): string {
  if (!/<table[\s>]/i.test(html)) return html;
  const template = document.createElement("template");
  template.innerHTML = html;
  let changed = false;
  for (const table of Array.from(template.content.querySelectorAll("table"))) changed = fitTable(table, contentWidth) || changed;
  return changed ? template.innerHTML : html;
}

/** The editor's width less its horizontal padding; null before it is laid out. */
export function editorContentWidth(dom: HTMLElement): number | null {
  const style = getComputedStyle(dom);
  const width = dom.clientWidth - (Number.parseFloat(style.paddingLeft) || 0) - (Number.parseFloat(style.paddingRight) || 0);
  return width > 0 ? width : null;
}
