import { ArrowSquareOutIcon, ArrowCircleUpIcon, WarningIcon } from "@phosphor-icons/react";
import { useRef } from "react";
import { Button, useFocusTrap } from "../kit";
import { UPDATE_WORDS, updateView, type UpdateInput, type UpdateLayout } from "./words";
import "./updates.css";

export interface UpdateSurfaceProps extends UpdateInput {
  showChangelog: boolean;
  onDownload(): void;
  onInstall(): void;
  onChangelog(): void;
}

function ProgressBar({ value, text }: { value: number; text: string | null }) {
  return (
    <div className="nuvel-update-progress">
      <div
        className="nuvel-update-bar"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(value * 100)}
      >
        <div className="nuvel-update-bar-fill" style={{ width: `${value * 100}%` }} />
      </div>
      {text ? <div className="nuvel-update-progress-text">{text}</div> : null}
    </div>
  );
}

/** The update's title, line, progress and buttons, as the menu and the about pane show them. */
export function UpdateBody({ layout, extra, ...props }: UpdateSurfaceProps & { layout: UpdateLayout; extra?: React.ReactNode }) {
  const view = updateView(layout, props);
  const warning = props.required || (props.status === "available" && props.downloadError !== null);
  return (
    <div className="nuvel-update-body" data-layout={layout} data-tone={warning ? "warning" : "accent"}>
      <div className="nuvel-update-head">
        <span className="nuvel-update-icon">{warning ? <WarningIcon size={18} weight="fill" /> : <ArrowCircleUpIcon size={18} weight="fill" />}</span>
        <div className="nuvel-update-texts">
          <div className="nuvel-update-title">{view.title}</div>
          <div className="nuvel-update-line">{view.line}</div>
        </div>
      </div>
      {view.progress !== null ? <ProgressBar value={view.progress} text={view.progressText} /> : null}
      <div className="nuvel-update-buttons">
        {view.action ? (
          <Button
            size="compact"
            variant={props.required ? "accent-fill" : "filled"}
            disabled={props.installing}
            onClick={view.action === "install" ? props.onInstall : props.onDownload}
          >
            {view.actionLabel}
          </Button>
        ) : null}
        {props.showChangelog ? (
          <Button size="compact" variant="ghost" onClick={props.onChangelog}>
            {UPDATE_WORDS.changelog}
            <ArrowSquareOutIcon size={13} weight="bold" />
          </Button>
        ) : null}
        {extra}
      </div>
    </div>
  );
}

/** The notice of an available, downloading or ready update in the about pane. */
export function UpdateCallout(props: UpdateSurfaceProps) {
  return (
    <div className="nuvel-update-callout">
      <UpdateBody layout="about" {...props} />
    </div>
  );
}

/** The update button's popover content. */
export function UpdateMenu({ onSettings, ...props }: UpdateSurfaceProps & { onSettings: (() => void) | null }) {
  const menu = useRef<HTMLDivElement>(null);
  useFocusTrap(menu, { modal: false });
  return (
    <div ref={menu} className="nuvel-update-menu" role="dialog" aria-label={updateView("menu", props).title} tabIndex={-1}>
      <UpdateBody
        layout="menu"
        {...props}
        extra={
          onSettings ? (
            <Button size="compact" variant="ghost" onClick={onSettings}>
              {UPDATE_WORDS.settings}
            </Button>
          ) : null
        }
      />
    </div>
  );
}
