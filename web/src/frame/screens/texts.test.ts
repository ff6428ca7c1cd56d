import { describe, expect, it } from "vitest";
import { KEYRING_MISSING, unavailableAdvice } from "./texts";

describe("unavailableAdvice", () => {
  it.each([
    ["Unavailable: No keyring service is running: install or start GNOME Keyring, KWallet's Secret Service, or KeePassXC's (The name org.freedesktop.secrets was not provided by any .service files)", KEYRING_MISSING],
    ["Unavailable: create data dir: Permission denied", undefined],
    [null, undefined],
  ])("%s", (reason, advice) => expect(unavailableAdvice(reason)).toBe(advice));
});
