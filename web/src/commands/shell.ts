// Shell commands: quit handshake, keyboard, title bar, platform and system services.
import { call } from "./call";
import type { PlatformInfo } from "./records";

export const platformInfo = () => call<PlatformInfo>("platform_info");

export const releaseSingleInstanceLock = () => call<null>("release_single_instance_lock");

/** The six commands of the quit handshake, by role. */
export const QUIT_COMMANDS = {
  pageReady: "quit_page_ready",
  saved: "quit_saved",
  failed: "quit_save_failed",
  quitAnyway: "quit_anyway",
  updateBegin: "quit_update_begin",
  updateFailed: "quit_update_failed",
} as const;

export const quitUpdateFailed = () => call<null>(QUIT_COMMANDS.updateFailed);
export const quitUpdateBegin = () => call<null>(QUIT_COMMANDS.updateBegin);
export const quitWithoutSaving = () => call<null>(QUIT_COMMANDS.quitAnyway);
export const quitSaveFailed = () => call<null>(QUIT_COMMANDS.failed);
export const quitSaved = () => call<null>(QUIT_COMMANDS.saved);
export const quitPageReady = () => call<null>(QUIT_COMMANDS.pageReady);

export const KEYBOARD_DIRECTION_COMMAND = "keyboard_direction";
export type KeyboardDirection = "rtl" | "ltr" | "unknown";
export const readKeyboardDirection = () => call<KeyboardDirection>(KEYBOARD_DIRECTION_COMMAND);
export const relaunchAfterUpdate = () => call<null>("relaunch_after_update");
export const TRAFFIC_LIGHT_SHADOW_COMMAND = "set_traffic_light_shadow";
/** Title-bar buttons cast a shadow in light themes only; a failure changes nothing on screen, so it is ignored. */
export async function syncTrafficLightShadow(dark: boolean): Promise<void> {
  try {
    await call<null>(TRAFFIC_LIGHT_SHADOW_COMMAND, { on: !dark });
  } catch {
    // ignored on purpose
  }
}
export const networkReachable = () => call<boolean>("network_reachable");
export const clipboardText = () => call<string | null>("clipboard_text");
