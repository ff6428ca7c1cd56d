import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

/** Keeps keyboard focus inside a modal card; Enter and Escape go to the card's handlers. */
export function useModalFocus(
  card: RefObject<HTMLElement | null>,
  handlers: { onEnter?: () => void; onEscape?: () => void },
): void {
  const latest = useRef(handlers);
  useEffect(() => {
    latest.current = handlers;
  });

  useEffect(() => {
    const element = card.current;
    if (!element) return;
    const previous = document.activeElement as HTMLElement | null;
    element.focus({ preventScroll: true });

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
      } else if (event.key === "Tab") {
        const items = [...element.querySelectorAll<HTMLElement>(FOCUSABLE)];
        event.preventDefault();
        if (items.length === 0) {
          element.focus();
          return;
        }
        const index = items.indexOf(document.activeElement as HTMLElement);
        const next = event.shiftKey
          ? items[(index <= 0 ? items.length : index) - 1]
          : items[(index + 1) % items.length];
        next?.focus();
      }
    };
    const onFocusIn = (event: FocusEvent) => {
      if (!element.contains(event.target as Node)) element.focus({ preventScroll: true });
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocusIn);
      if (previous && document.contains(previous)) previous.focus({ preventScroll: true });
    };
  }, [card]);
}
