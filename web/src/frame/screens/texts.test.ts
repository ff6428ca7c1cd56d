import { describe, expect, it } from "vitest";
import { KEYRING_DECLINED, KEYRING_LOCKED, KEYRING_MISSING, permissionAdvice, unavailableAdvice } from "./texts";

describe("unavailableAdvice", () => {
  it.each([
    ["Unavailable: No keyring service is running: install or start GNOME Keyring, KWallet's Secret Service, or KeePassXC's (The name org.freedesktop.secrets was not provided by any .service files)", KEYRING_MISSING],
    ["Unavailable: create data dir: Permission denied", undefined],
    [null, undefined],
  ])("%s", (reason, advice) => expect(unavailableAdvice(reason)).toBe(advice));
});

describe("permissionAdvice", () => {
  it.each([
    ["PermissionNeeded: Keychain access was not authorised (the keyring prompt was dismissed)", KEYRING_DECLINED, "Continue"],
    ["PermissionNeeded: Keychain access was not authorised (the keyring is locked)", KEYRING_LOCKED, "Unlock"],
    [null, KEYRING_LOCKED, "Unlock"],
  ])("%s", (reason, instruction, button) => {
    const advice = permissionAdvice(reason);
    expect([advice.instruction, advice.hint.emphasis]).toEqual([instruction, button]);
  });
});
