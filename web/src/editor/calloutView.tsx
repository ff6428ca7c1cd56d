// The callout's look: the editor's node view with its type menu, and the same box outside the editor.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { NodeViewContent, NodeViewWrapper, ReactNodeViewRenderer, type ReactNodeViewProps } from "@tiptap/react";
import { BookOpenText, Info, Lightbulb, Warning, WarningOctagon, type Icon } from "@phosphor-icons/react";
import "./calloutView.css";
import { Callout as CalloutNode, CALLOUT_TYPES, normaliseCalloutType, type CalloutType } from "./schema";

export const CALLOUT_META: Record<CalloutType, { label: string; icon: Icon }> = {
  note: { label: "Note", icon: Info },
  tip: { label: "Tip", icon: Lightbulb },
  important: { label: "Important", icon: BookOpenText },
  warning: { label: "Warning", icon: Warning },
  caution: { label: "Caution", icon: WarningOctagon },
  neutral: { label: "Neutral", icon: Info },
};

export const OPT_SIZE = 32;
export const OPT_GAP = 4;
export const MENU_PAD = 4;
export const MENU_H = OPT_SIZE + 2 * MENU_PAD;
export const MENU_W = CALLOUT_TYPES.length * OPT_SIZE + (CALLOUT_TYPES.length - 1) * OPT_GAP + 2 * MENU_PAD;
export const VIEW_MARGIN = 8;
const OFFSET = 6;

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** Below the button, else above it, else pinned to the window's bottom; aligned to the reading side. */
export function calloutMenuPosition(button: Box, view: { width: number; height: number }, rtl: boolean): { left: number; top: number } {
  let top = button.bottom + OFFSET;
  if (top + MENU_H > view.height - VIEW_MARGIN) {
    top = button.top - OFFSET - MENU_H;
    if (top < VIEW_MARGIN) top = view.height - VIEW_MARGIN - MENU_H;
  }
  const wanted = rtl ? button.right - MENU_W : button.left;
  const left = Math.min(Math.max(wanted, VIEW_MARGIN), view.width - VIEW_MARGIN - MENU_W);
  return { left, top };
}

export function CalloutTypeMenu(props: { activeType: CalloutType; onPick: (type: CalloutType) => void; className?: string; style?: CSSProperties }) {
  return (
    <div role="menu" className={`callout-type-menu ${props.className ?? ""}`} style={props.style}>
      {CALLOUT_TYPES.map((type) => {
        const { label, icon: TypeIcon } = CALLOUT_META[type];
        return (
          <button
            key={type}
            type="button"
            role="menuitemradio"
            aria-checked={type === props.activeType}
            aria-label={label}
            title={label}
            data-callout-type={type}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => props.onPick(type)}
          >
            <TypeIcon size={18} />
          </button>
        );
      })}
    </div>
  );
}

/** Direction marks of the editor put "nuvel-leads-rtl" on the first block of a callout that faces right-to-left. */
export function calloutFacesRtl(box: Element | null): boolean {
  if (!box) return false;
  const first = box.querySelector(":scope > .callout-body > * > :first-child");
  if (first?.classList.contains("nuvel-leads-rtl")) return true;
  return getComputedStyle(box).direction === "rtl";
}

// Strong right-to-left letters (Hebrew, Arabic and their presentation forms, and the RLM).
const RTL_LETTER = /[\u05BE\u05C0\u05C3\u05C6\u05D0-\u05F4\u0608\u060B\u060D\u061B-\u064A\u066D-\u066F\u0671-\u06D5\u06E5\u06E6\u06EE\u06EF\u06FA-\u08FF\u200F\uFB1D-\uFD3D\uFD50-\uFDFC\uFE70-\uFEFC]|[\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;
const STRONG = /[\p{L}\u200E\u200F]/u;

/** Whether a paragraph reads right-to-left: its own dir, else its first strong letter. */
export function paragraphIsRtl(paragraph: Element): boolean {
  const dir = paragraph.getAttribute("dir");
  if (dir === "rtl" || dir === "ltr") return dir === "rtl";
  for (const char of paragraph.textContent ?? "") if (STRONG.test(char)) return RTL_LETTER.test(char);
  return false;
}

function CalloutView({ node, editor, updateAttributes }: ReactNodeViewProps) {
  const type = normaliseCalloutType(node.attrs.calloutType);
  const { label, icon: TypeIcon } = CALLOUT_META[type];
  const [menu, setMenu] = useState<{ left: number; top: number } | null>(null);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && close();
    window.addEventListener("resize", close);
    window.addEventListener("scroll", close, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [menu]);

  const toggle = (button: HTMLElement) => {
    if (!editor.isEditable) return;
    if (menu) return setMenu(null);
    const rtl = calloutFacesRtl(button.closest("[data-type='callout']"));
    setMenu(calloutMenuPosition(button.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }, rtl));
  };

  return (
    <NodeViewWrapper data-type="callout" data-callout-type={type} className="nuvel-callout">
      <button
        type="button"
        className="callout-icon"
        contentEditable={false}
        title={`${label} — click to change`}
        aria-label={`Callout type: ${label}. Click to change.`}
        onMouseDown={(event) => event.preventDefault()}
        onClick={(event) => toggle(event.currentTarget)}
      >
        <TypeIcon size={20} />
      </button>
      <NodeViewContent className="callout-body" />
      {menu &&
        createPortal(
          <div className="callout-menu-layer" style={{ position: "fixed", inset: 0, zIndex: 50 }} onMouseDown={() => setMenu(null)}>
            <div onMouseDown={(event) => event.stopPropagation()}>
              <CalloutTypeMenu
                activeType={type}
                style={{ position: "fixed", left: menu.left, top: menu.top }}
                onPick={(picked) => {
                  updateAttributes({ calloutType: picked });
                  setMenu(null);
                }}
              />
            </div>
          </div>,
          document.body,
        )}
    </NodeViewWrapper>
  );
}

/** The callout node drawn by its view; registered in place of the stored form. */
export const CalloutWithView = CalloutNode.extend({
  addNodeView() {
    return ReactNodeViewRenderer(CalloutView);
  },
});

/** The callout's look outside the editor. */
export function Callout({ type = "note", size = "default", children }: { type?: CalloutType; size?: "default" | "compact"; children?: ReactNode }) {
  const shown = normaliseCalloutType(type);
  const { label, icon: TypeIcon } = CALLOUT_META[shown];
  const body = useRef<HTMLDivElement>(null);
  const [rtl, setRtl] = useState(false);
  useLayoutEffect(() => {
    const paragraphs = body.current ? [...body.current.querySelectorAll("p")] : [];
    setRtl(paragraphs.some(paragraphIsRtl));
  }, [children]);
  return (
    <div className="nuvel-callout" data-callout-type={shown} dir={rtl ? "rtl" : undefined} {...(size === "compact" ? { "data-size": "compact" } : {})}>
      <span className="callout-icon" title={label}>
        <TypeIcon size={size === "compact" ? 14 : 20} />
      </span>
      <div className="callout-body" ref={body}>
        {children}
      </div>
    </div>
  );
}
