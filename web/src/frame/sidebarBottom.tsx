// The sidebar's bottom bar (account, settings, trash, help) and the dialogs the sidebar hosts.
import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { ArrowSquareOutIcon, ChatCircleTextIcon, GearSixIcon, QuestionIcon, RocketLaunchIcon, SparkleIcon, TrashIcon } from "@phosphor-icons/react";
import { Button, ErrorBoundary, later, laterAfterStart, ModalCrashCard, Tip } from "../kit";
import { useVault } from "../vault/vault";
import { useAuthState } from "../vault/authStore";
import { isSupabaseConfigured } from "../cloud/config";
import { CHANGELOG_URL, openChangelog } from "../updates";
import { reopenLatest, useWhatsNew } from "../releaseNotes";
import { AccountButtonUsage } from "../cloud/AccountButtonUsage";
import { useSettingsModal } from "../kit/settingsOpener";
import { offersChecklist, show as showChecklist, useGettingStarted } from "../vault/gettingStarted";
import { errorText } from "../shell";
import { helpMenuItems, ON_ITS_WAY_TOAST, SAVE_FAILED_TOAST, SAVED_OFFLINE_TOAST, submitFeedback, type HelpMenuItem } from "../cloud/feedback";

const TrashModal = later(() => import("./TrashModal").then((module) => module.TrashModal));
const SearchDialog = later(() => import("./SearchModal").then((module) => module.SearchDialogHost));
// Mounted once asked for, so the shortcut opens it from the first moment, before the start settles.
const SearchDialogHost = () => (useVault((state) => state.searchOpen) ? <SearchDialog /> : null);
const ShareMoveDialogHost = laterAfterStart(() => import("../sharing/ShareDialogs").then((module) => module.ShareMoveDialogHost));
const LeaveDialogHost = laterAfterStart(() => import("../sharing/ShareDialogs").then((module) => module.LeaveDialogHost));
const FeedbackDialog = later(() => import("../cloud/feedbackDialog").then((module) => module.FeedbackDialog));

export const HELP_MENU_GAP = 6;
export const HELP_MENU_EDGE = 8;

export function HelpMenu() {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const open = anchor !== null;
  // The form's text and e-mail choice outlive the form itself, so closing it loses nothing.
  const [formOpen, setFormOpen] = useState(false);
  const [message, setMessage] = useState("");
  const [includeEmail, setIncludeEmail] = useState(true);
  const sending = useRef(false);
  const signedIn = useAuthState((state) => state.status === "signedIn");
  const email = useAuthState((state) => (state.status === "signedIn" ? (state.user?.email ?? null) : null));
  const send = async () => {
    if (sending.current) return;
    sending.current = true;
    try {
      const answer = await submitFeedback({ message, includeEmail: signedIn && includeEmail });
      setFormOpen(false);
      setMessage("");
      useVault.getState().showToast(answer === "saved-offline" ? SAVED_OFFLINE_TOAST : ON_ITS_WAY_TOAST);
    } catch (error) {
      console.warn("[feedback] couldn't save:", errorText(error));
      useVault.getState().showToast(SAVE_FAILED_TOAST);
    } finally {
      sending.current = false;
    }
  };
  return (
    <>
      <Tip label="Help">
        <Button
          variant="sidebar-control"
          size="icon-sm"
          aria-label="Help"
          aria-haspopup="menu"
          aria-expanded={open}
          data-testid="sidebar-help"
          onClick={(event) => setAnchor(open ? null : event.currentTarget)}
        >
          <QuestionIcon size={17} />
        </Button>
      </Tip>
      {anchor ? <HelpMenuPanel anchor={anchor} onClose={() => setAnchor(null)} onFeedback={() => setFormOpen(true)} /> : null}
      {formOpen ? (
        <FeedbackDialog
          email={email}
          message={message}
          includeEmail={includeEmail}
          onMessageChange={setMessage}
          onIncludeEmailChange={setIncludeEmail}
          onCancel={() => setFormOpen(false)}
          onSend={() => void send()}
        />
      ) : null}
    </>
  );
}

const HELP_ROWS: Record<HelpMenuItem["id"], { icon: React.ReactNode; testId: string }> = {
  "getting-started": { icon: <RocketLaunchIcon size={15} />, testId: "help-getting-started" },
  "whats-new": { icon: <SparkleIcon size={15} />, testId: "help-whats-new" },
  changelog: { icon: <ArrowSquareOutIcon size={15} />, testId: "help-changelog" },
  feedback: { icon: <ChatCircleTextIcon size={15} />, testId: "help-menu-feedback" },
};

function HelpMenuPanel({ anchor, onClose, onFeedback }: { anchor: HTMLElement; onClose(): void; onFeedback(): void }) {
  const menu = useRef<HTMLDivElement>(null);
  const checklist = useGettingStarted((state) => state.checklist);
  const hasNotes = useWhatsNew((state) => state.latest !== null);
  const [place, setPlace] = useState<{ right: number; bottom: number } | null>(null);
  useLayoutEffect(() => {
    const rect = anchor.getBoundingClientRect();
    const width = menu.current?.offsetWidth ?? 220;
    // Its bottom sits 6 px above the button, its right edge on the button's, kept 8 px inside the window.
    const right = Math.max(HELP_MENU_EDGE, innerWidth - rect.right);
    const left = Math.max(HELP_MENU_EDGE, innerWidth - right - width);
    setPlace({ right: innerWidth - left - width, bottom: innerHeight - rect.top + HELP_MENU_GAP });
  }, [anchor]);
  useEffect(() => {
    const down = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node) && !anchor.contains(event.target as Node)) onClose();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      onClose();
    };
    document.addEventListener("pointerdown", down, true);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("pointerdown", down, true);
      document.removeEventListener("keydown", key, true);
    };
  }, [anchor, onClose]);
  const actions: Record<HelpMenuItem["id"], () => void> = {
    "getting-started": showChecklist,
    "whats-new": reopenLatest,
    changelog: () => void openChangelog(),
    feedback: onFeedback,
  };
  // Without a changelog address in this build the row would lead nowhere.
  const items = helpMenuItems({ gettingStarted: offersChecklist(checklist), whatsNew: hasNotes }).filter((item) => item.id !== "changelog" || CHANGELOG_URL);
  return createPortal(
    <div
      ref={menu}
      role="menu"
      className="nuvel-menu help-menu"
      style={{ position: "fixed", right: place?.right ?? 0, bottom: place?.bottom ?? 0, visibility: place ? "visible" : "hidden" }}
    >
      {items.map((item) => (
        <button
          key={item.id}
          type="button"
          role="menuitem"
          className="nuvel-menu-item"
          data-testid={HELP_ROWS[item.id].testId}
          onClick={() => {
            onClose();
            actions[item.id]();
          }}
        >
          {HELP_ROWS[item.id].icon}
          <span className="doc-menu-label">{item.label}</span>
        </button>
      ))}
    </div>,
    document.body,
  );
}

export function SidebarBottomBar() {
  const point = useGettingStarted((state) => state.point);
  const cloud = isSupabaseConfigured();
  const setTrashOpen = useVault((state) => state.setTrashOpen);
  return (
    <div className="sidebar-bottom">
      <div className="sidebar-bottom-left">
        {cloud ? <AccountButtonUsage pointed={point === "account"} /> : null}
        <Tip label="Settings" open={(!cloud && point === "account") || undefined}>
          <Button variant="sidebar-control" size="icon-sm" aria-label="Settings" data-testid="sidebar-settings" onClick={() => useSettingsModal.getState().openSettings("appearance")}>
            <GearSixIcon size={17} />
          </Button>
        </Tip>
        <Tip label="Trash">
          <Button variant="sidebar-control" size="icon-sm" aria-label="Trash" data-testid="sidebar-trash" onClick={() => setTrashOpen(true)}>
            <TrashIcon size={17} />
          </Button>
        </Tip>
      </div>
      <HelpMenu />
    </div>
  );
}

// The settings dialog and its panes load when it first opens.
const SettingsDialog = lazy(() => import("./settingsDialog").then((module) => ({ default: module.SettingsDialog })));

function SettingsWhenOpen() {
  const open = useSettingsModal((state) => state.category !== null);
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <SettingsDialog />
    </Suspense>
  );
}

/** The dialogs opened from the sidebar. */
export function SidebarDialogs() {
  const trashOpen = useVault((state) => state.trashOpen);
  const closeTrash = () => useVault.getState().setTrashOpen(false);
  return (
    <>
      {trashOpen ? <TrashModal onClose={closeTrash} /> : null}
      <SearchDialogHost />
      <ErrorBoundary label="settings" fallback={<ModalCrashCard what="Settings" onClose={() => useSettingsModal.getState().closeSettings()} />}>
        <SettingsWhenOpen />
      </ErrorBoundary>
      <ShareMoveDialogHost />
      <LeaveDialogHost />
    </>
  );
}
