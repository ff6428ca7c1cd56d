// Rules every e-mail-code flow shares: code length and folding, resend waits, retries, error classes.

export const CODE_LENGTH = 6;
export const CODE_EXPIRY_MINUTES = 15;
export const PERSIAN_ZERO = 0x06f0;
export const ARABIC_ZERO = 0x0660;
export const RESEND_WAITS_S = [60, 120, 300];
export const RESEND_WAIT_MAX_S = 3600;
export const RETRY_BASE_MS = 400;
export const RETRY_CAP_MS = 4000;

/** Digits only, Persian and Arabic-Indic digits folded to ASCII, at most six. */
export function normalizeCode(text: string): string {
  let out = "";
  for (const char of text) {
    if (out.length >= CODE_LENGTH) break;
    const point = char.codePointAt(0)!;
    if (char >= "0" && char <= "9") out += char;
    else if (point >= PERSIAN_ZERO && point <= PERSIAN_ZERO + 9) out += String(point - PERSIAN_ZERO);
    else if (point >= ARABIC_ZERO && point <= ARABIC_ZERO + 9) out += String(point - ARABIC_ZERO);
  }
  return out;
}

export function waitAfterSend(sends: number): number {
  return RESEND_WAITS_S[sends - 1] ?? RESEND_WAIT_MAX_S;
}

export type CodePurpose = "signup" | "recovery";

export interface SendLedger {
  remainingMs(purpose: CodePurpose, email: string): number;
  recordSend(purpose: CodePurpose, email: string): void;
  recordServerWait(purpose: CodePurpose, email: string, seconds: number): void;
  clear(purpose: CodePurpose, email: string): void;
  reset(): void;
}

export function createSendLedger(now: () => number = Date.now): SendLedger {
  const entries = new Map<string, { sends: number; nextAt: number }>();
  const key = (purpose: CodePurpose, email: string) => `${purpose}:${email.trim().toLowerCase()}`;
  return {
    remainingMs(purpose, email) {
      const entry = entries.get(key(purpose, email));
      return entry ? Math.max(0, entry.nextAt - now()) : 0;
    },
    recordSend(purpose, email) {
      const entry = entries.get(key(purpose, email)) ?? { sends: 0, nextAt: 0 };
      entry.sends += 1;
      entry.nextAt = now() + waitAfterSend(entry.sends) * 1000;
      entries.set(key(purpose, email), entry);
    },
    recordServerWait(purpose, email, seconds) {
      const entry = entries.get(key(purpose, email)) ?? { sends: 0, nextAt: 0 };
      entry.sends = Math.max(1, entry.sends);
      entry.nextAt = Math.max(entry.nextAt, now() + seconds * 1000);
      entries.set(key(purpose, email), entry);
    },
    clear(purpose, email) {
      entries.delete(key(purpose, email));
    },
    reset() {
      entries.clear();
    },
  };
}

export const sendLedger = createSendLedger();

export function parseServerWaitSeconds(message: string | null | undefined): number | null {
  const match = /after (\d+) seconds?/i.exec(message ?? "");
  if (!match) return null;
  const seconds = Number(match[1]);
  if (!Number.isFinite(seconds) || seconds < 1) return null;
  return Math.min(seconds, RESEND_WAIT_MAX_S);
}

export function formatCountdown(ms: number): string {
  const total = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

export type AuthErrorClass =
  | "offline"
  | "session-missing"
  | "send-cap"
  | "send-interval"
  | "rate-limited"
  | "bad-code"
  | "weak-password"
  | "same-password"
  | "wrong-current-password"
  | "wrong-password"
  | "email-not-confirmed"
  | "already-registered"
  | "invalid-email"
  | "unknown";

export function classifyAuthError(error: unknown): AuthErrorClass {
  if (typeof error !== "object" || error === null) return "unknown";
  const { name, code, status, message } = error as { name?: unknown; code?: unknown; status?: unknown; message?: unknown };
  const text = typeof message === "string" ? message.toLowerCase() : "";
  if (name === "AuthRetryableFetchError" || name === "AuthUnknownError") return "offline";
  if ((typeof status === "number" && status >= 500) || code === "request_timeout") return "offline";
  if (name === "AuthSessionMissingError" || code === "session_not_found" || code === "session_expired") {
    return "session-missing";
  }
  if (code === "over_email_send_rate_limit") {
    return text.includes("email rate limit exceeded") ? "send-cap" : "send-interval";
  }
  if (code === "over_request_rate_limit" || status === 429) return "rate-limited";
  if (code === "otp_expired") return "bad-code";
  if (name === "AuthWeakPasswordError" || code === "weak_password") return "weak-password";
  if (code === "same_password") return "same-password";
  if (code === "current_password_invalid" || code === "current_password_mismatch" || code === "current_password_required") {
    return "wrong-current-password";
  }
  // The service does not say whether the address or the password was wrong; both read as the password.
  if (code === "invalid_credentials") return "wrong-password";
  if (code === "email_not_confirmed") return "email-not-confirmed";
  if (code === "user_already_exists" || code === "email_exists") return "already-registered";
  if (code === "email_address_invalid" || (code === "validation_failed" && text.includes("email address"))) {
    return "invalid-email";
  }
  return "unknown";
}

export function authErrorMessage(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : String(error);
}

/** Runs a service call again while it fails as "offline": about 0.4, 1.2 and 3.6 s apart. */
export async function retryTransient<T extends { error?: unknown }>(
  operation: () => Promise<T>,
  retries = 3,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  random: () => number = Math.random,
): Promise<T> {
  let result = await operation();
  for (let attempt = 0; attempt < retries; attempt++) {
    if (!result.error || classifyAuthError(result.error) !== "offline") return result;
    const wait = Math.min(RETRY_BASE_MS * 3 ** attempt, RETRY_CAP_MS);
    await sleep(Math.round(wait * (0.75 + random() * 0.5)));
    result = await operation();
  }
  return result;
}
