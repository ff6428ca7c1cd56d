// Texts of the store screens, worded for this system.
export const ACCESS_DENIED_TITLE = "Nuvel can't reach its own files";
export const ACCESS_DENIED_BODY =
  "Your system is blocking Nuvel from opening the folder where it keeps your data. Your documents are still there.";
/** `path` is the data folder, filled in where it is known. */
export const ACCESS_DENIED_INSTRUCTION = {
  before: "Make sure ",
  path: "Nuvel's data folder",
  after: " belongs to you and can be opened, then try again.",
};

export const DISK_FULL = {
  title: "Your disk is full",
  body: "Nuvel needs a little free space to open your data safely, and there isn't any right now. Nothing has been lost — your documents are still on this device.",
  instruction: "Free up some space on your computer, then try again.",
};
export const ALREADY_RUNNING = {
  title: "Nuvel is already open",
  body: "Another copy of Nuvel is using your data on this device. Only one can have it open at a time.",
  instruction: "Switch to the other Nuvel window, or quit it, then try again.",
};
export const UNAVAILABLE = {
  title: "Nuvel couldn't open your data",
  body: "Something on this device is stopping Nuvel from opening its local data. Your documents haven't been changed or removed.",
};
/** The back end's reason when no keyring service answers holds these words. */
export const KEYRING_MISSING_PREFIX = "No keyring service is running";
export const KEYRING_MISSING =
  "No keyring service is running: install or start GNOME Keyring, KWallet's Secret Service, or KeePassXC's, then try again.";
export const KEYRING_LOCKED = "Nuvel's key is in your keyring, which is locked. Choose Try again and unlock it when your system asks.";
/** The back end's reason when the person dismissed the system's keyring prompt holds these words. */
export const KEYRING_DECLINED_REASON = "the keyring prompt was dismissed";
export const KEYRING_DECLINED =
  "Your system's keyring prompt was dismissed, so Nuvel couldn't keep its key there. Choose Try again and answer the prompt when it shows.";
/** While opening the store waits on the system's keyring. */
export const KEYRING_WAITING = "Waiting for your keyring: answer your system's prompt to unlock it or set it up.";

/** What a person can do about the reason the back end gave, when there is something. */
export function unavailableAdvice(reason: string | null | undefined): string | undefined {
  return reason?.includes(KEYRING_MISSING_PREFIX) ? KEYRING_MISSING : undefined;
}

export const PERMISSION = {
  title: "Your system needs your permission",
  body: "Nuvel keeps your data encrypted on this device, and your system asks for your permission before handing over the key. Nothing is lost — your documents are exactly where you left them.",
  hint: { before: "The request was dismissed. When your system asks, choose", emphasis: "Unlock", after: " so Nuvel can read its key." },
  declinedHint: { before: "The request was dismissed. When your system asks, choose a password and", emphasis: "Continue", after: " so Nuvel can keep its key." },
};

const declined = (reason: string | null | undefined) => !!reason?.includes(KEYRING_DECLINED_REASON);

/** What the permission screen asks of the person, after why the keyring refused. */
export function permissionAdvice(reason: string | null | undefined): { instruction: string; hint: typeof PERMISSION.hint } {
  return declined(reason) ? { instruction: KEYRING_DECLINED, hint: PERMISSION.declinedHint } : { instruction: KEYRING_LOCKED, hint: PERMISSION.hint };
}
export const RECOVERY = {
  title: "Couldn't unlock this device's data",
  body: "Nuvel keeps your data encrypted on this device, and the key to open it wasn't found here. Your documents aren't lost — if you're signed in to Nuvel Cloud, they're safe in the cloud and will sync back after a reset.",
  button: "Reset local data & re-sync",
  confirmTitle: "Reset this device's local data?",
  confirmBody:
    "This deletes the encrypted copy stored on this device and starts fresh. If you're signed in, your documents re-sync from the cloud. If you've been using Nuvel without an account, this copy is the only one — it can't be recovered.",
  failed: "Couldn't reset local data: ",
};
