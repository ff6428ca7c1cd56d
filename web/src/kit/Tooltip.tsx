import { createContext, useContext, useLayoutEffect, useRef, useState, type ReactNode } from "react";

/** Room kept between a tip and the window's edge. */
const EDGE_MARGIN = 6;

/** Moves a shown tip back inside the window: sideways by the overflow, and below its anchor when
 * there is no room above. */
export function keepTipInWindow(tip: HTMLElement): void {
  tip.style.removeProperty("--tip-shift");
  let box = tip.getBoundingClientRect();
  if (tip.dataset.side === "top" && box.top < EDGE_MARGIN) {
    tip.dataset.side = "bottom";
    box = tip.getBoundingClientRect();
  }
  const width = document.documentElement.clientWidth || window.innerWidth;
  const shift = box.left < EDGE_MARGIN ? EDGE_MARGIN - box.left : box.right > width - EDGE_MARGIN ? width - EDGE_MARGIN - box.right : 0;
  if (shift !== 0) tip.style.setProperty("--tip-shift", `${Math.round(shift)}px`);
}

const TooltipTiming = createContext({ delayDuration: 300, skipDelayDuration: 150 });

export function TooltipProvider({ delayDuration = 300, skipDelayDuration = 150, children }: {
  delayDuration?: number;
  skipDelayDuration?: number;
  children: ReactNode;
}) {
  return <TooltipTiming.Provider value={{ delayDuration, skipDelayDuration }}>{children}</TooltipTiming.Provider>;
}

export function Tip({ label, content, side = "top", variant = "inverted", open, children }: {
  label?: string;
  content?: ReactNode;
  side?: "top" | "bottom" | "left" | "right";
  variant?: "inverted" | "surface";
  open?: boolean;
  children: ReactNode;
}) {
  const { delayDuration } = useContext(TooltipTiming);
  const [hovered, setHovered] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const tip = useRef<HTMLSpanElement>(null);
  const visible = open ?? hovered;
  useLayoutEffect(() => {
    if (visible && tip.current) keepTipInWindow(tip.current);
  }, [visible]);
  const body = content ?? label;
  if (!body) return <>{children}</>;
  const show = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setHovered(true), delayDuration);
  };
  const hide = () => {
    clearTimeout(timer.current);
    setHovered(false);
  };
  return (
    <span className="nuvel-tip-anchor" onPointerEnter={show} onPointerLeave={hide} onFocus={show} onBlur={hide}>
      {children}
      {visible ? (
        <span ref={tip} role="tooltip" className="nuvel-tip" data-side={side} data-variant={variant}>
          {body}
        </span>
      ) : null}
    </span>
  );
}
