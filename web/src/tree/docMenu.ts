// One table of page actions for three menus: the open page's menu, a tree row's menu and the
// tree's empty area. A menu is a layout of action ids and dividers; whether a row shows, how it
// reads and whether it is disabled depend on a small context.
import {
  ArrowBendUpRightIcon,
  ClockCounterClockwiseIcon,
  CopyIcon,
  CopySimpleIcon,
  DownloadSimpleIcon,
  ExportIcon,
  FilePlusIcon,
  InfoIcon,
  LinkSimpleIcon,
  MagnifyingGlassIcon,
  PencilSimpleIcon,
  PlusIcon,
  SignOutIcon,
  TrashIcon,
  UsersIcon,
  type Icon,
  type IconWeight,
} from "@phosphor-icons/react";
import { effectiveOfflineIds } from "../vault/storageEviction";

export type OfflineMenuState = "hidden" | "off" | "explicit" | "inherited";

export interface MenuContext {
  docId: string | null;
  offline: OfflineMenuState;
  startRename?: (id: string) => void;
}

export type DocActionId =
  | "newInside"
  | "rename"
  | "duplicate"
  | "copyLink"
  | "moveTo"
  | "find"
  | "history"
  | "information"
  | "offline"
  | "exportMarkdown"
  | "copyMarkdown"
  | "trash"
  | "newDocument"
  | "duplicateToMine"
  | "leave";

/** The sharing facts a row needs; without a page every rule allows. */
export interface PageRules {
  mayWrite(id: string): boolean;
  mayMoveOrTrash(id: string): boolean;
  inSharedSpace(id: string): boolean;
}

interface DocAction {
  label(context: MenuContext): string;
  icon?: Icon;
  weight?: IconWeight;
  shortcut?: string;
  danger?: boolean;
  shows(context: MenuContext, rules: PageRules): boolean;
  disabledCaption?(context: MenuContext): string | null;
}

const always = () => true;
const writable = ({ docId }: MenuContext, rules: PageRules) => docId === null || rules.mayWrite(docId);
const movable = ({ docId }: MenuContext, rules: PageRules) => docId === null || rules.mayMoveOrTrash(docId);
const shared = ({ docId }: MenuContext, rules: PageRules) => docId !== null && rules.inSharedSpace(docId);
const label = (text: string) => () => text;

export const KEPT_BY_PARENT = "Kept by a parent folder";

export const DOC_ACTIONS: Readonly<Record<DocActionId, DocAction>> = {
  newInside: { label: label("New doc inside"), icon: FilePlusIcon, shows: writable },
  rename: { label: label("Rename"), icon: PencilSimpleIcon, shows: writable },
  duplicate: { label: label("Duplicate"), icon: CopyIcon, shows: (context, rules) => !shared(context, rules) },
  copyLink: { label: label("Copy link"), icon: LinkSimpleIcon, shows: always },
  moveTo: { label: label("Move to…"), icon: ArrowBendUpRightIcon, shows: movable },
  find: { label: label("Find in document"), icon: MagnifyingGlassIcon, shortcut: "Ctrl+F", shows: always },
  history: { label: label("History"), icon: ClockCounterClockwiseIcon, shows: always },
  information: { label: label("Information"), icon: InfoIcon, shows: always },
  offline: {
    label: ({ offline }) => (offline === "off" ? "Make available offline" : "Remove from offline"),
    icon: DownloadSimpleIcon,
    shows: ({ offline }) => offline !== "hidden",
    disabledCaption: ({ offline }) => (offline === "inherited" ? KEPT_BY_PARENT : null),
  },
  exportMarkdown: { label: label("Export as Markdown"), icon: ExportIcon, shows: always },
  copyMarkdown: { label: label("Copy as Markdown"), icon: CopySimpleIcon, shows: always },
  trash: { label: label("Move to trash"), icon: TrashIcon, danger: true, shows: movable },
  newDocument: { label: label("New document"), icon: PlusIcon, shortcut: "Ctrl+N", shows: always },
  duplicateToMine: { label: label("Duplicate to my docs"), icon: UsersIcon, shows: shared },
  leave: { label: label("Leave page"), icon: SignOutIcon, danger: true, shows: shared },
};

export type MenuLayout = readonly (DocActionId | "divider")[];

export const DOCUMENT_MENU: MenuLayout = [
  "copyLink", "duplicate", "duplicateToMine", "moveTo", "divider",
  "find", "history", "information", "divider",
  "offline", "divider",
  "exportMarkdown", "copyMarkdown", "divider",
  "trash", "leave",
];

export const SIDEBAR_ROW_MENU: MenuLayout = [
  "newInside", "rename", "duplicate", "duplicateToMine", "copyLink", "moveTo", "divider",
  "offline", "divider",
  "exportMarkdown", "copyMarkdown", "divider",
  "trash", "leave",
];

export const SIDEBAR_EMPTY_MENU: MenuLayout = ["newDocument"];

export interface MenuItemRow {
  kind: "item";
  id: DocActionId;
  label: string;
  icon: Icon | null;
  weight: IconWeight;
  shortcut: string | null;
  danger: boolean;
  disabledCaption: string | null;
}

export type MenuRow = MenuItemRow | { kind: "divider" };

/** A menu never starts or ends with a divider and never shows two in a row. */
export function menuRows(layout: MenuLayout, context: MenuContext, rules: PageRules): MenuRow[] {
  const rows: MenuRow[] = [];
  let dividerDue = false;
  for (const entry of layout) {
    if (entry === "divider") {
      dividerDue = rows.length > 0;
      continue;
    }
    const action = DOC_ACTIONS[entry];
    if (!action.shows(context, rules)) continue;
    if (dividerDue) rows.push({ kind: "divider" });
    dividerDue = false;
    rows.push({
      kind: "item",
      id: entry,
      label: action.label(context),
      icon: action.icon ?? null,
      weight: action.weight ?? "regular",
      shortcut: action.shortcut ?? null,
      danger: action.danger === true,
      disabledCaption: action.disabledCaption?.(context) ?? null,
    });
  }
  return rows;
}

/** "hidden" without a page or while sync is off; otherwise whether the page or an ancestor is kept. */
export function offlineMenuState(
  docId: string | null,
  syncOn: boolean,
  pages: readonly { id: string; parent_id: string | null; offlineAvailable: boolean }[],
): OfflineMenuState {
  if (!docId || !syncOn) return "hidden";
  const page = pages.find((candidate) => candidate.id === docId);
  if (page?.offlineAvailable) return "explicit";
  const marked = new Set(pages.filter((candidate) => candidate.offlineAvailable).map((candidate) => candidate.id));
  if (marked.size === 0) return "off";
  const kept = effectiveOfflineIds(pages.map((candidate) => ({ id: candidate.id, parentId: candidate.parent_id })), marked);
  return kept.has(docId) ? "inherited" : "off";
}
