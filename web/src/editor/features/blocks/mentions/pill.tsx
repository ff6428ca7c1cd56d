// The mention pill: the target page's current title and icon, and where the page is.
import { useEffect, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import type { Node as PMNode } from "@tiptap/pm/model";
import type { EditorView, NodeView } from "@tiptap/pm/view";
import { TrashIcon } from "@phosphor-icons/react";
import { DocIcon } from "../../../../icons/DocIcon";
import { docOf, useVault } from "../../../../vault/vault";
import type { MentionWhere } from "./classify";
import { useMentionLookup } from "./lookups";
import { cardShower, openNuvelLink } from "./open";

const INERT = new Set(["offline", "pending", "deleted"]);

export interface PillFace {
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  classes: string;
  tooltip: string | null;
}

/** What a pill shows for where its page is. */
export function pillFace(where: MentionWhere, live: { title: string; icon: string | null; iconSymbol: string | null } | null, label: string): PillFace {
  const located = where.kind === "other" || where.kind === "trash" ? where : null;
  const title = live?.title || located?.title || label || "Untitled";
  const icon = live ? live.icon : (located?.icon ?? null);
  const iconSymbol = live ? live.iconSymbol : (located?.iconSymbol ?? null);
  let classes = "mention-pill";
  if (where.kind === "deleted") classes += " mention-pill--broken";
  if (INERT.has(where.kind)) classes += " mention-pill--inert";
  let tooltip: string | null = null;
  if (where.kind === "other") tooltip = `In ${where.workspaceName}. Click to open it there.`;
  else if (where.kind === "trash") tooltip = where.workspaceName === null ? "In Trash" : `In Trash · ${where.workspaceName}`;
  else if (where.kind === "deleted") tooltip = "Deleted";
  else if (where.kind === "offline") tooltip = "You're offline. Connect to the internet to open it.";
  return { title, icon, iconSymbol, classes, tooltip };
}

function PillContent({ docId, label, editable, onTitle }: { docId: string | null; label: string; editable: boolean; onTitle(title: string): void }) {
  const live = useVault((state) => docOf(state, docId) ?? null);
  const where = useMentionLookup(docId, !live);
  const face = pillFace(where, live, label);
  const known = live?.title || (where.kind === "other" || where.kind === "trash" ? where.title : "");
  useEffect(() => {
    if (editable && known && known !== label) onTitle(known);
  }, [editable, known, label, onTitle]);
  let icon: ReactNode = <DocIcon icon={face.icon} iconSymbol={face.iconSymbol} size={14} className="nuvel-muted" />;
  if (where.kind === "trash") icon = <TrashIcon size={14} />;
  return (
    // A link to assistive technology and a tab stop; one whose page cannot be opened says so.
    <span
      className={face.classes}
      data-doc-id={docId ?? undefined}
      data-testid="mention"
      title={face.tooltip ?? undefined}
      data-where={where.kind}
      role="link"
      tabIndex={0}
      aria-disabled={INERT.has(where.kind) || undefined}
    >
      <span className="mention-pill__icon" aria-hidden>
        {icon}
      </span>
      <span className="mention-pill__title" dir="auto">
        {face.title}
      </span>
      {where.kind === "other" ? (
        <>
          <span className="mention-pill__hairline" />
          <span className="mention-pill__workspace" dir="auto">
            {where.workspaceName}
          </span>
        </>
      ) : null}
    </span>
  );
}

/** Draws a `mention` node; the node's text stays its label so copies and search read it. */
export class MentionPillView implements NodeView {
  dom: HTMLElement;
  private root: Root;
  private node: PMNode;

  constructor(node: PMNode, private view: EditorView, private getPos: () => number | undefined) {
    this.node = node;
    this.dom = document.createElement("span");
    this.dom.className = "mention-pill-host";
    this.dom.contentEditable = "false";
    this.dom.addEventListener("mousedown", (event) => event.preventDefault());
    this.dom.addEventListener("click", (event) => this.open(event));
    this.dom.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.isComposing && !event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey) this.open(event);
    });
    this.root = createRoot(this.dom);
    this.render(true);
  }

  private onTitle = (title: string) => {
    const pos = this.getPos();
    if (pos === undefined || !this.view.editable || this.node.attrs.label === title) return;
    this.view.dispatch(this.view.state.tr.setNodeAttribute(pos, "label", title).setMeta("addToHistory", false));
  };

  private render(sync = false) {
    const content = (
      <PillContent docId={(this.node.attrs.docId as string | null) ?? null} label={(this.node.attrs.label as string) ?? ""} editable={this.view.editable} onTitle={this.onTitle} />
    );
    // The first draw is synchronous so the editor measures the pill's real size.
    if (sync) flushSync(() => this.root.render(content));
    else this.root.render(content);
  }

  private open(event: Event) {
    event.preventDefault();
    const docId = this.node.attrs.docId as string | null;
    if (!docId) return;
    const pill = this.dom.querySelector(".mention-pill");
    const where = pill?.getAttribute("data-where");
    if (!where || INERT.has(where)) return;
    void openNuvelLink(docId, null, cardShower(() => this.dom.getBoundingClientRect(), null));
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    return true;
  }

  stopEvent(event: Event): boolean {
    // Keys pressed on the focused pill are its own, not typing in the text around it.
    if (event.type.startsWith("key")) return event.target instanceof Node && this.dom.contains(event.target);
    return event.type === "mousedown" || event.type === "click";
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    const root = this.root;
    // Unmounting inside the editor's own update would unmount during a render.
    queueMicrotask(() => root.unmount());
  }
}
