// What a person would notice on a screen, read from the page as drawn: elements of ours with
// content but no size, panels and menus that leave the window, text that runs out of its box,
// and class names no stylesheet knows.

// Classes that only mark an element for code or tests; they carry no look of their own.
export const HOOK_ONLY_CLASSES = [
  "nuvel-page-bar", // the page header's slot, drawn into by the outline
  "nuvel-whats-new-content", // the release-notes card's animated wrapper
  "nuvel-turn-into-trigger", // a bubble button, styled as one
  "nuvel-pi-row-action", // a kit button in a history row
  "nuvel-borrowed-direction", // a direction decoration: its look is the text's own
  "nuvel-join-break", // a zero-width non-joiner between Arabic letters: nothing to see
  "nuvel-heading", // headings are styled by their element
  "nuvel-version-editor", // the history preview's editor, styled as the page's
];

const PAGE_CHECK = `
const hooks = new Set(arguments[0]);
const problems = [];
const styled = new Set();
const collect = (rules) => {
  for (const rule of rules) {
    if (rule.selectorText) for (const m of rule.selectorText.matchAll(/\\.(-?[_a-zA-Z][\\w-]*)/g)) styled.add(m[1]);
    if (rule.cssRules) collect(rule.cssRules);
  }
};
for (const sheet of document.styleSheets) { try { collect(sheet.cssRules); } catch {} }
const W = document.documentElement.clientWidth, H = document.documentElement.clientHeight;
const faded = new Map();
const transparent = (el) => {
  if (!el) return false;
  if (!faded.has(el)) faded.set(el, getComputedStyle(el).opacity === '0' || transparent(el.parentElement));
  return faded.get(el);
};
const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility === 'visible' && !transparent(el);
const name = (el) => el.tagName.toLowerCase() + (el.dataset.testid ? '[' + el.dataset.testid + ']' : '') + [...el.classList].slice(0, 2).map((c) => '.' + c).join('');
const unstyled = new Set();
for (const el of document.body.querySelectorAll('*')) {
  if (el.closest('svg') && el.tagName.toLowerCase() !== 'svg') continue;
  const ours = [...el.classList].filter((c) => c.startsWith('nuvel-'));
  for (const c of ours) if (!styled.has(c) && !hooks.has(c)) unstyled.add(c);
  if (!shown(el)) continue;
  const style = getComputedStyle(el);
  if (style.display === 'contents') continue;
  const box = el.getBoundingClientRect();
  const mine = ours.length > 0 || el.dataset.testid !== undefined;
  // Content drawn into nothing: text, a picture or an icon inside a box of no width or height.
  const content = (el.innerText || '').trim() !== '' || el.querySelector('img, svg, canvas') !== null;
  if (mine && content && (box.width < 1 || box.height < 1)) {
    problems.push('drawn at ' + Math.round(box.width) + 'x' + Math.round(box.height) + ' with content: ' + name(el));
  }
  // Floating surfaces must lie inside the window.
  const role = el.getAttribute('role');
  const floating = ['dialog', 'alertdialog', 'menu', 'listbox', 'tooltip'].includes(role) || ours.some((c) => /(^nuvel-(menu|popover|tip|toast|card)$)|-popover$|-menu$|-panel$/.test(c));
  if (floating && (style.position === 'fixed' || style.position === 'absolute' || el.closest('[data-radix-popper-content-wrapper]'))) {
    if (box.left < -1 || box.top < -1 || box.right > W + 1 || box.bottom > H + 1) {
      problems.push('outside the window (' + [box.left, box.top, box.right, box.bottom].map(Math.round).join(',') + ' in ' + W + 'x' + H + '): ' + name(el));
    }
    // A surface placed inside a scrolling or clipping box is cut at that box's edge.
    if (style.position === 'absolute') {
      for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
        const clip = getComputedStyle(up);
        if (clip.position === 'fixed') break;
        if (clip.overflow === 'visible') continue;
        const outer = up.getBoundingClientRect();
        if (box.left < outer.left - 1 || box.top < outer.top - 1 || box.right > outer.right + 1 || box.bottom > outer.bottom + 1) {
          problems.push('cut by ' + name(up) + ': ' + name(el));
          break;
        }
      }
    }
  }
  // A control below the window's edge with nothing to scroll it into view is out of reach.
  if (el.matches('button, a[href], input, textarea, select, [role="tab"]') && box.bottom > H + 1) {
    let scroller = null;
    for (let up = el.parentElement; up && up !== document.documentElement && !scroller; up = up.parentElement) {
      const over = getComputedStyle(up).overflowY;
      if ((over === 'auto' || over === 'scroll') && up.scrollHeight > up.clientHeight) scroller = up;
    }
    if (!scroller) problems.push('below the window with no way to scroll to it: ' + name(el) + ' "' + (el.innerText || el.value || '').trim().slice(0, 40) + '"');
  }
  // A close button draws its cross as an icon, as every other one does, not as a letter.
  if (el.matches('button[aria-label="Close"]') && !el.querySelector('svg')) problems.push('a close button without its icon: ' + name(el));
  // Text that runs out of a control's box.
  const control = el.matches('button, [role="tab"], [role="menuitem"], .nuvel-pill, label');
  if (control && style.overflow === 'visible' && style.textOverflow !== 'ellipsis' && el.scrollWidth > el.clientWidth + 2 && el.clientWidth > 0) {
    problems.push('text wider than its box (' + el.scrollWidth + ' > ' + el.clientWidth + '): ' + name(el) + ' "' + (el.innerText || '').trim().slice(0, 40) + '"');
  }
}
// A bar's pieces stay within the bar's height; a panel opened from the bar hangs below it.
const hanging = '[role="dialog"], [role="menu"], .nuvel-popover-panel, [data-radix-popper-content-wrapper]';
for (const bar of document.querySelectorAll('.topbar, .nuvel-topbar')) {
  const outer = bar.getBoundingClientRect();
  for (const piece of bar.querySelectorAll('button, [role="status"]')) {
    if (!shown(piece) || (piece.closest(hanging) && bar.contains(piece.closest(hanging)))) continue;
    const box = piece.getBoundingClientRect();
    if (box.height > 0 && (box.top < outer.top - 1 || box.bottom > outer.bottom + 1)) problems.push('sticks out of its bar: ' + name(piece));
  }
}
// A menu leaves in sight the control that opened it, and the toolbar that control sits in (an
// open disclosure, which opens no menu, may lie under one).
for (const trigger of document.querySelectorAll('[aria-expanded="true"][aria-haspopup]:not([aria-haspopup="false"])')) {
  if (!shown(trigger)) continue;
  const from = (trigger.closest('[role="toolbar"]') ?? trigger).getBoundingClientRect();
  for (const menu of document.querySelectorAll('[role="menu"]')) {
    if (!shown(menu) || menu.contains(trigger)) continue;
    const box = menu.getBoundingClientRect();
    if (box.left < from.right - 1 && box.right > from.left + 1 && box.top < from.bottom - 1 && box.bottom > from.top + 1) {
      problems.push('covers what opened it (' + name(trigger) + '): ' + name(menu));
    }
  }
}
// A control's tip gives way to the menu the control opened, rather than peeking out from under it.
for (const tip of document.querySelectorAll('[role="tooltip"]')) {
  if (shown(tip) && tip.parentElement?.querySelector(':scope > [aria-expanded="true"]')) problems.push('a tip left showing beside the menu its control opened: ' + name(tip));
}
for (const c of unstyled) problems.push('no stylesheet knows the class ' + c);
return problems;
`;

/** The faults visible on the current screen, as sentences; empty when none. */
export function visualProblems(app) {
  return app.script(PAGE_CHECK, HOOK_ONLY_CLASSES);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function shootThemes(app, name, found, prefix) {
  const [id, dark] = await app.script(`const r = document.documentElement; return [r.getAttribute("data-theme") ?? "dark-yellow", r.classList.contains("dark")];`);
  for (const mode of ["dark", "light"]) {
    await app.script(
      `const r = document.documentElement; r.setAttribute("data-theme", arguments[0].replace(/^(light|dark)/, arguments[1])); r.classList.toggle("dark", arguments[1] === "dark"); return null;`,
      id,
      mode,
    );
    await sleep(400); // colour transitions run out
    await app.screenshot(`${name}-${mode}`);
    for (const problem of await visualProblems(app)) found.push(`${prefix}${mode}: ${problem}`);
  }
  await app.script(`const r = document.documentElement; r.setAttribute("data-theme", arguments[0]); r.classList.toggle("dark", arguments[1]); return null;`, id, dark);
}

/** The two window sizes every screen is read at. */
export const WINDOW_SIZES = [
  [1280, 800],
  [800, 600],
];

/**
 * Shoots the current screen as `<name>-dark` and `<name>-light` (the page draws its theme from the
 * root's data-theme and its "dark" class), reads each with the visual check, then puts the theme
 * back; gives what the check found, each prefixed with its theme. With `sizes`, does so at each
 * window size (`<name>-<width>x<height>-<theme>`), running `arrange` once the page has its new
 * size, and gives the window its size back.
 */
export async function lookInBothThemes(app, name, { sizes = null, arrange = null } = {}) {
  const found = [];
  if (!sizes) {
    await shootThemes(app, name, found, "");
    return found;
  }
  const before = await app.request("GET", app.s("/window/rect"));
  try {
    for (const [width, height] of sizes) {
      await app.request("POST", app.s("/window/rect"), { width, height });
      await sleep(500); // the page lays itself out again
      await arrange?.();
      await shootThemes(app, `${name}-${width}x${height}`, found, `${width}x${height} `);
    }
  } finally {
    await app.request("POST", app.s("/window/rect"), { width: before.width, height: before.height });
    await sleep(300);
  }
  return found;
}
