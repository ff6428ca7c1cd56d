import { createContext, useContext, useRef, useState, type ReactNode } from "react";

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
  const visible = open ?? hovered;
  return (
    <span className="nuvel-tip-anchor" onPointerEnter={show} onPointerLeave={hide} onFocus={show} onBlur={hide}>
      {children}
      {visible ? (
        <span role="tooltip" className="nuvel-tip" data-side={side} data-variant={variant}>
          {body}
        </span>
      ) : null}
    </span>
  );
}
