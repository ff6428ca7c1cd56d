// The settings dialog: six categories on the left, the chosen one's pane on the right. It keeps
// no state beyond the chosen category; every row reads and writes its own store.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { FolderOpenIcon, HardDrivesIcon, InfoIcon, PaletteIcon, ShieldCheckIcon, UserCircleIcon, type Icon } from "@phosphor-icons/react";
import { ErrorBoundary, SectionErrorFallback, useFocusTrap } from "../../kit";
import { AccountPane } from "../../account/SignInForm";
import { AppearancePane } from "./AppearancePane";
import { WorkspacesPane, type WorkspacePaneTools } from "./WorkspacesPane";
import { PrivacyPane } from "./PrivacyPane";
import { AboutPane } from "./AboutPane";
import { ModalHeaderClose } from "../../kit/ModalHeader";
import { useSettingsModal, type SettingsCategoryId } from "../../kit/settingsOpener";
import "./settings.css";

export interface SettingsCategory {
  id: SettingsCategoryId;
  label: string;
  icon: Icon;
}

export const SETTINGS_CATEGORIES: readonly SettingsCategory[] = [
  { id: "account", label: "Account", icon: UserCircleIcon },
  { id: "workspaces", label: "Workspaces", icon: FolderOpenIcon },
  { id: "appearance", label: "Appearance", icon: PaletteIcon },
  { id: "privacy", label: "Privacy & Security", icon: ShieldCheckIcon },
  { id: "storage", label: "Storage", icon: HardDrivesIcon },
  { id: "about", label: "About", icon: InfoIcon },
];

export const PANE_FAILED_HINT = "The rest of Settings still works — pick another section on the left, or try again.";

export interface SettingsModalProps {
  onClose(): void;
  initialCategory?: string;
  storagePane?: ReactNode;
  /** Delete, plan and move-in pieces of the workspaces pane. */
  workspaceTools?: WorkspacePaneTools;
  /** The account's content below the sign-in state (plan usage). */
  accountExtras?: ReactNode;
  /** The account password row of the privacy pane. */
  passwordRow?: (email: string) => ReactNode;
}

export function SettingsModal({ onClose, initialCategory = "appearance", storagePane = null, workspaceTools, accountExtras, passwordRow }: SettingsModalProps) {
  const [chosen, setChosen] = useState(initialCategory);
  const category = SETTINGS_CATEGORIES.find((candidate) => candidate.id === chosen) ?? null;
  const shown = category ?? SETTINGS_CATEGORIES[0]!;
  const HeaderIcon = shown.icon;
  const card = useRef<HTMLDivElement>(null);
  useFocusTrap(card);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const pane = (() => {
    switch (category?.id) {
      case "account": return <AccountPane>{accountExtras}</AccountPane>;
      case "workspaces": return <WorkspacesPane tools={workspaceTools} />;
      case "appearance": return <AppearancePane />;
      case "privacy": return <PrivacyPane passwordRow={passwordRow} />;
      case "storage": return storagePane;
      case "about": return <AboutPane />;
      default: return null;
    }
  })();

  return (
    <div className="nuvel-settings-layer">
      <div className="nuvel-settings-scrim" onClick={onClose} />
      <div ref={card} tabIndex={-1} role="dialog" aria-modal="true" aria-labelledby="settings-title" className="nuvel-card nuvel-settings-card" data-modal-card="" data-testid="settings-dialog">
        <nav className="nuvel-settings-nav" aria-label="Settings">
          <h2 className="nuvel-settings-nav-title">Settings</h2>
          {SETTINGS_CATEGORIES.map(({ id, label, icon: CategoryIcon }) => (
            <button
              key={id}
              type="button"
              className="nuvel-settings-nav-item"
              data-testid={`settings-category-${id}`}
              aria-current={id === category?.id ? "page" : undefined}
              data-selected={id === category?.id ? "" : undefined}
              onClick={() => setChosen(id)}
            >
              <CategoryIcon size={16} weight={id === category?.id ? "fill" : "regular"} />
              {label}
            </button>
          ))}
        </nav>
        <div className="nuvel-settings-main">
          <header className="nuvel-modal-band" data-modal-header="">
            <div id="settings-title" className="nuvel-modal-band-title" data-modal-title="">
              <HeaderIcon size={20} weight="fill" />
              {shown.label}
            </div>
            <ModalHeaderClose onClose={onClose} />
          </header>
          <div className="nuvel-settings-scroll">
            {category ? (
              <ErrorBoundary
                key={category.id}
                label={`settings:${category.id}`}
                fallback={({ reset }) => <SectionErrorFallback what={`${category.label} settings`} hint={PANE_FAILED_HINT} onRetry={reset} />}
              >
                {pane}
              </ErrorBoundary>
            ) : null}
          </div>
        </div>
      </div>
    </div>
  );
}

/** The dialog as the app shows it: open while the settings opener holds a category. */
export function SettingsHost(props: Omit<SettingsModalProps, "onClose" | "initialCategory">) {
  const category = useSettingsModal((state) => state.category);
  if (category === null) return null;
  return <SettingsModal key="settings" {...props} initialCategory={category} onClose={() => useSettingsModal.getState().closeSettings()} />;
}
