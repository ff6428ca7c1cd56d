// Release notes for the application root and the help menu.
export { initOnLaunch, markShown, close, reopenLatest, useWhatsNew, WHATS_NEW_SEEN_KEY } from "./store";
// The cards themselves (`./WhatsNewCard`) are loaded when first shown, never through this index.
export { bundledUpdates } from "./bundled";
export { launchDecision, whatsNewEyebrow } from "./cards";
