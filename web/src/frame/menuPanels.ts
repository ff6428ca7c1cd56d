// The page menus' panel classes, which the menus' hosts set before the items have loaded.
export const DOCUMENT_MENU_PANEL = "doc-menu-panel";
export const SIDEBAR_MENU_PANEL = "sidebar-menu-panel";
