import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';
const MENU = '[role="menu"], [role="listbox"]';

// The elements focused last, newest last. A dialog returns to the newest one outside itself and
// outside any menu: an item of the menu that opened it is gone by the time it closes, and a field
// inside it may have taken the focus before the dialog's own effect ran.
const focusHistory: HTMLElement[] = [];
if (typeof document !== "undefined") {
  document.addEventListener(
    "focusin",
    (event) => {
      if (!(event.target instanceof HTMLElement)) return;
      focusHistory.push(event.target);
      if (focusHistory.length > 16) focusHistory.shift();
    },
    true,
  );
}

// Open traps, innermost last: only the innermost one keeps the focus.
const traps: HTMLElement[] = [];

function openerOf(dialog: HTMLElement): HTMLElement | null {
  const candidates = [document.activeElement, ...[...focusHistory].reverse()];
  for (const candidate of candidates) {
    if (!(candidate instanceof HTMLElement) || candidate === document.body || !candidate.isConnected) continue;
    if (dialog.contains(candidate) || candidate.closest(MENU)) continue;
    return candidate;
  }
  return null;
}

/**
 * Moves the focus into a dialog when it opens (unless something in it already took it), keeps Tab
 * and stray focus inside while it is the innermost open dialog, and gives the focus back to what
 * opened it when it closes. Popovers drawn outside the app's root (menus, pickers) may take focus.
 * A non-modal popover (`modal` false) lets a click elsewhere take the focus, and closes on it.
 */
export function useFocusTrap(card: RefObject<HTMLElement | null>, { modal = true }: { modal?: boolean } = {}): void {
  useEffect(() => {
    const element = card.current;
    if (!element) return;
    const opener = openerOf(element);
    const home = opener?.closest<HTMLElement>('[role="tree"]') ?? null;
    traps.push(element);
    if (!element.contains(document.activeElement)) element.focus({ preventScroll: true });
    const innermost = () => traps[traps.length - 1] === element;

    const onKey = (event: KeyboardEvent) => {
      // Shift+Tab comes from GTK as the left tab key, which the web view names "Unidentified".
      const tab = event.key === "Tab" || (event.key === "Unidentified" && event.keyCode === 9);
      if (!tab || !innermost() || event.defaultPrevented) return;
      const active = document.activeElement;
      if (active && active !== document.body && !element.contains(active)) return;
      const items = [...element.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((item) => item.getClientRects().length > 0);
      event.preventDefault();
      if (items.length === 0) {
        element.focus();
        return;
      }
      const index = items.indexOf(active as HTMLElement);
      const next = event.shiftKey ? items[(index <= 0 ? items.length : index) - 1] : items[(index + 1) % items.length];
      next?.focus();
    };
    const onFocusIn = (event: FocusEvent) => {
      const target = event.target as Node;
      if (!modal || !innermost() || element.contains(target)) return;
      // Focus behind the dialog (the app's own tree) goes back in; portalled popovers keep it.
      const root = document.getElementById("root");
      if (!root || root.contains(target) || target === document.body) element.focus({ preventScroll: true });
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("focusin", onFocusIn);
      traps.splice(traps.indexOf(element), 1);
      const now = document.activeElement;
      // Something the dialog did on closing (a rename field, a new page's title) keeps the focus.
      if (now && now !== document.body && !element.contains(now)) return;
      if (opener?.isConnected) opener.focus({ preventScroll: true });
      else if (home?.isConnected) home.querySelector<HTMLElement>('[role="treeitem"][tabindex="0"]')?.focus({ preventScroll: true });
    };
  }, [card, modal]);
}

/** Keeps keyboard focus inside a modal card; Enter and Escape go to the card's handlers. */
export function useModalFocus(
  card: RefObject<HTMLElement | null>,
  handlers: { onEnter?: () => void; onEscape?: () => void },
): void {
  const latest = useRef(handlers);
  useEffect(() => {
    latest.current = handlers;
  });
  useFocusTrap(card);

  useEffect(() => {
    const element = card.current;
    if (!element) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.stopPropagation();
        event.preventDefault();
        latest.current.onEscape?.();
      } else if (event.key === "Enter" && !event.isComposing) {
        const target = event.target as HTMLElement | null;
        if (target instanceof HTMLButtonElement && target !== element && !target.hasAttribute("data-primary")) return;
        if (target instanceof HTMLTextAreaElement) return;
        event.stopPropagation();
        event.preventDefault();
        latest.current.onEnter?.();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [card]);
}
