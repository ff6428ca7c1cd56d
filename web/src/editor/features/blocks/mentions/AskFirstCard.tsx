import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Button } from "../../../../kit";
import { openInWorkspace, useAskFirst } from "./open";

const GAP = 8;
const EDGE = 8;

/** "<title> is in your <workspace> workspace." with a button that opens it there. */
export function AskFirstCard() {
  const card = useAskFirst((state) => state.card);
  const element = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const close = () => useAskFirst.setState({ card: null });

  useLayoutEffect(() => {
    if (!card || !element.current) return setPlace(null);
    const { offsetWidth: width, offsetHeight: height } = element.current;
    let top = card.anchor.bottom + GAP;
    if (top + height > innerHeight - EDGE) top = Math.max(EDGE, card.anchor.top - GAP - height);
    const left = Math.max(EDGE, Math.min(card.anchor.left, innerWidth - EDGE - width));
    setPlace({ left, top });
  }, [card]);

  useEffect(() => {
    if (!card) return;
    const onDown = (event: PointerEvent) => {
      if (!element.current?.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && close();
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [card]);

  if (!card) return null;
  return createPortal(
    <div
      ref={element}
      className="ask-first-card"
      role="dialog"
      data-testid="mention-ask-first"
      style={{ left: place?.left ?? 0, top: place?.top ?? 0, visibility: place ? "visible" : "hidden" }}
    >
      <div>
        <bdi>{card.title}</bdi> is in your <bdi>{card.workspaceName}</bdi> workspace.
      </div>
      <Button
        size="sm"
        onClick={() => {
          close();
          void openInWorkspace(card.workspaceId, card.pageId, card.blockId);
        }}
      >
        Open in {card.workspaceName}
      </Button>
    </div>,
    document.body,
  );
}
