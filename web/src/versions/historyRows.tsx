// Row pieces of the history list.
import type { ReactNode } from "react";
import { ClockCounterClockwiseIcon } from "@phosphor-icons/react";
import type { Author } from "../vault/authors";

export type RowSize = "desktop" | "touch";

export function AuthorFaces({ authors }: { authors: readonly Author[] }) {
  const shown = authors.length <= 2 ? authors : authors.slice(0, 1);
  const more = authors.length <= 2 ? 0 : authors.length - 1;
  return (
    <span className="nuvel-pi-faces" aria-hidden="true">
      {shown.map((author) => (
        <span key={author.key} className="nuvel-pi-face" data-you={author.isYou ? "" : undefined}>
          {author.initial}
        </span>
      ))}
      {more > 0 ? <span className="nuvel-pi-face nuvel-pi-face-more">+{more}</span> : null}
    </span>
  );
}

export function HistoryDayLabel({ label, size = "desktop" }: { label: string; size?: RowSize }) {
  return (
    <div className="nuvel-pi-day" data-size={size} role="presentation">
      {label}
    </div>
  );
}

export function HistoryRow({ size = "desktop", avatar, title, restored, tag, name, restoredLine, selected, action, onSelect }: {
  size?: RowSize;
  avatar: ReactNode;
  title: string;
  restored?: boolean;
  tag?: string | null;
  name?: string | null;
  restoredLine?: string | null;
  selected: boolean;
  action?: ReactNode;
  onSelect(): void;
}) {
  const tall = Boolean(name) || Boolean(restoredLine);
  return (
    <div
      className="nuvel-pi-row"
      role="option"
      aria-selected={selected}
      tabIndex={0}
      data-size={size}
      data-selected={selected ? "true" : "false"}
      data-action={action ? "" : undefined}
      data-reveal={action && !selected ? "" : undefined}
      data-tall={tall ? "" : undefined}
      onClick={onSelect}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onSelect();
        }
      }}
    >
      {avatar}
      <span className="nuvel-pi-row-main">
        <span className="nuvel-pi-row-title">
          {title}
          {restored ? <ClockCounterClockwiseIcon size={12} weight="bold" className="nuvel-pi-row-restored" aria-label="Restored" /> : null}
          {tag ? <span className="nuvel-pi-row-tag">{tag}</span> : null}
        </span>
        {name ? <span className="nuvel-pi-row-line">{name}</span> : null}
        {restoredLine ? <span className="nuvel-pi-row-line">{restoredLine}</span> : null}
      </span>
      {action ? <span className="nuvel-pi-row-action-slot">{action}</span> : null}
    </div>
  );
}

export function VersionPaperHeader({ size = "desktop", avatar, title, name, restoredLine, trailing }: {
  size?: RowSize;
  avatar: ReactNode;
  title: string;
  name?: string | null;
  restoredLine?: string | null;
  trailing?: ReactNode;
}) {
  return (
    <div className="nuvel-pi-paper-head" data-size={size}>
      {avatar}
      <div className="nuvel-pi-row-main">
        <div className="nuvel-pi-paper-title">{title}</div>
        {name ? <div className="nuvel-pi-row-line">{name}</div> : null}
        {restoredLine ? <div className="nuvel-pi-row-line">{restoredLine}</div> : null}
      </div>
      {trailing ?? null}
    </div>
  );
}
