// Release notes for the application root and the help menu.
export { initOnLaunch, markShown, close, reopenLatest, useWhatsNew, WHATS_NEW_SEEN_KEY } from "./store";
export { WhatsNewHost, WhatsNewCard } from "./WhatsNewCard";
export { bundledUpdates } from "./bundled";
export { launchDecision, whatsNewEyebrow } from "./cards";
