import { useEffect } from "react";
import { CheckCircleIcon, InfoIcon, WarningCircleIcon, XCircleIcon } from "@phosphor-icons/react";
import { useVault, type ToastRecord } from "../../vault/vault";

export const VISIBLE_MS = 1800;
export const TOAST_MAX_WIDTH = 440;

const ICONS = { success: CheckCircleIcon, warning: WarningCircleIcon, error: XCircleIcon, info: InfoIcon };

export function ToastCard({ toast, size = "desktop", live = true }: {
  toast: ToastRecord;
  size?: "desktop" | "touch";
  live?: boolean;
}) {
  const Icon = toast.status ? ICONS[toast.status] : null;
  return (
    <div
      className="nuvel-toast"
      data-size={size}
      data-first={toast.title ? "title" : "description"}
      data-status={toast.status}
      dir="auto"
      role={live ? "status" : undefined}
      aria-live={live ? "polite" : undefined}
    >
      {Icon ? <Icon size={size === "touch" ? 20 : 16} weight="fill" className="nuvel-toast-icon" /> : null}
      <div>
        {toast.title ? <div className="nuvel-toast-title">{toast.title}</div> : null}
        {toast.description ? <div className="nuvel-toast-description">{toast.description}</div> : null}
      </div>
    </div>
  );
}

export function Toast() {
  const toast = useVault((state) => state.toast);
  const dismiss = useVault((state) => state.dismissToast);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(dismiss, toast.durationMs ?? VISIBLE_MS);
    return () => clearTimeout(timer);
  }, [toast, dismiss]);
  if (!toast) return null;
  return (
    <div className="nuvel-toast-host" style={{ maxWidth: TOAST_MAX_WIDTH }}>
      <ToastCard key={toast.nonce} toast={toast} />
    </div>
  );
}
