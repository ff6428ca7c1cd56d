// The callout kinds, apart from the editor's schema so that the Markdown reader (also run in the
// paste worker, which has no document) does not load the editor to know them.
export const CALLOUT_TYPES = ["note", "tip", "important", "warning", "caution", "neutral"] as const;
export type CalloutType = (typeof CALLOUT_TYPES)[number];
