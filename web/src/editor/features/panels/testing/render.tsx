// Rendering a layer beside a live editor in the test document.
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Editor, type AnyExtension } from "@tiptap/core";
import { headlessExtensions } from "../../../schema";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const cleanups: (() => void)[] = [];

export function cleanUp(): void {
  while (cleanups.length > 0) cleanups.pop()!();
}

export function mountEditor(content: string, extensions: AnyExtension[]): Editor {
  const element = document.createElement("div");
  document.body.appendChild(element);
  const editor = new Editor({ element, extensions: [...headlessExtensions(), ...extensions], content });
  cleanups.push(() => {
    editor.destroy();
    element.remove();
  });
  return editor;
}

export function render(element: ReactElement): HTMLElement {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root: Root = createRoot(host);
  act(() => root.render(element));
  cleanups.push(() => {
    act(() => root.unmount());
    host.remove();
  });
  return host;
}

export const byTestId = (id: string): HTMLElement | null => document.querySelector(`[data-testid="${id}"]`);

export function click(element: Element | null): void {
  if (!element) throw new Error("no element to click");
  act(() => (element as HTMLElement).click());
}

export function key(target: EventTarget, init: KeyboardEventInit): void {
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));
}
