import type { ReactNode } from "react";

export function ModalFooter({ children, stack = false, between = false, pad = 20, className = "" }: {
  children: ReactNode;
  stack?: boolean;
  between?: boolean;
  pad?: 20 | 16;
  className?: string;
}) {
  return (
    <div
      data-modal-footer=""
      className={`nuvel-modal-footer ${className}`.trim()}
      data-stack={stack ? "" : undefined}
      data-between={between ? "" : undefined}
      style={{ marginInline: -pad, marginTop: pad, padding: pad, paddingBottom: 0 }}
    >
      {children}
    </div>
  );
}
