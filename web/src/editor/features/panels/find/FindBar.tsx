// The find bar: a field, the match count and the steps between matches.
import { useEffect, useRef, type KeyboardEvent } from "react";
import { CaretDownIcon, CaretUpIcon, XIcon } from "@phosphor-icons/react";
import { Button, Tip } from "../../../../kit";

export interface FindInfo {
  count: number;
  active: number;
}

export const countText = ({ count, active }: FindInfo): string => (count === 0 ? "0/0" : `${active + 1}/${count}`);

export function FindBar({ query, info, focusRequest = 0, onQueryChange, onNext, onPrev, onClose }: {
  query: string;
  info: FindInfo;
  /** Changing this number takes focus again (the shortcut pressed while the bar is open). */
  focusRequest?: number;
  onQueryChange(query: string): void;
  onNext(): void;
  onPrev(): void;
  onClose(): void;
}) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, [focusRequest]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      if (event.shiftKey) onPrev();
      else onNext();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    }
  };
  const none = info.count === 0;
  return (
    <div className="nuvel-find-bar" role="search" data-testid="find-bar">
      <input
        ref={field}
        className="nuvel-find-input"
        data-testid="find-input"
        dir="auto"
        type="text"
        spellCheck={false}
        placeholder="Find in document"
        aria-label="Find in document"
        value={query}
        onChange={(event) => onQueryChange(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <span className="nuvel-find-count" data-testid="find-count" aria-live="polite">
        {countText(info)}
      </span>
      <Tip label="Previous match" side="bottom">
        <Button variant="ghost" size="icon-sm" aria-label="Previous match" disabled={none} onClick={onPrev}>
          <CaretUpIcon size={14} weight="bold" />
        </Button>
      </Tip>
      <Tip label="Next match" side="bottom">
        <Button variant="ghost" size="icon-sm" aria-label="Next match" disabled={none} onClick={onNext}>
          <CaretDownIcon size={14} weight="bold" />
        </Button>
      </Tip>
      <Tip label="Close find" side="bottom">
        <Button variant="ghost" size="icon-sm" aria-label="Close find" onClick={onClose}>
          <XIcon size={14} weight="bold" />
        </Button>
      </Tip>
    </div>
  );
}
