// Room the window buttons take, and the padding floating panels keep from the window's edges.
export const TRAFFIC_LIGHTS = { right: 96, bottom: 56 } as const;
export const FLOATING_COLLISION_PADDING = { top: 56, right: 8, bottom: 8, left: 8 } as const;
export const TREE_ROW_SIZE = {
  normal: { paddingBlock: 6, fontSize: 14 },
  compact: { paddingBlock: 2, fontSize: 13 },
} as const;
export const TREE_ROW_ICON_PX = 15;
export const RELEASE_STAGE = "beta".trim();
/** The attribute the shell reads to let a screen drag the window. */
export const WINDOW_DRAG = { "data-window-drag": "" } as const;
