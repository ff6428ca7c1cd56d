// A menu at the caret keeps the focus in the editor, so the editor tells a screen reader which of
// the menu's options is highlighted.
import { useEffect, useId } from "react";

/** The list's id and each option's id; while mounted, the editor points at the highlighted one. */
export function useActiveOption(editorElement: Element, highlighted: number) {
  const listId = useId();
  const optionId = (index: number) => `${listId}-option-${index}`;
  useEffect(() => {
    editorElement.setAttribute("aria-controls", listId);
    return () => {
      editorElement.removeAttribute("aria-controls");
      editorElement.removeAttribute("aria-activedescendant");
    };
  }, [editorElement, listId]);
  useEffect(() => {
    if (highlighted >= 0 && document.getElementById(optionId(highlighted))) editorElement.setAttribute("aria-activedescendant", optionId(highlighted));
    else editorElement.removeAttribute("aria-activedescendant");
  });
  return { listId, optionId };
}
