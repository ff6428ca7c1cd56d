// The sign-in form with its e-mail-code steps, the sign-in lock screen and the account pane.
import { useEffect, useLayoutEffect, useReducer, useRef, useState, type FormEvent } from "react";
import { Button } from "../kit";
import { NuvelMark } from "../kit/NuvelMark";
import { WINDOW_DRAG } from "../kit/layout";
import { useWorkspaces } from "../vault/workspaces";
import { useVault } from "../vault/vault";
import { isSupabaseConfigured } from "../cloud/config";
import { AlphaLine } from "../cloud/PlanViews";
import { SignOutIcon, UserCircleIcon } from "@phosphor-icons/react";
import "./account.css";
import { useAuthState } from "../vault/authStore";
import { CODE_LENGTH, formatCountdown, normalizeCode, sendLedger } from "./codeRules";
import { signOut, useSessionNotice } from "./session";
import {
  abandonTicket,
  checkDisplayName,
  confirmNewAccount,
  COPY,
  createAccount,
  finishNewAccount,
  finishReset,
  flowReducer,
  formFailureMessage,
  INITIAL_FLOW,
  MISSING_CREDENTIALS,
  requestOut,
  sendCode,
  sendFailureMessage,
  signInOrConfirm,
  stepFailureMessage,
  useAuthWait,
  verifyResetCode,
  type Failure,
  type FlowState,
  type Ticket,
} from "./signInFlow";

export type Heading = { title: string; text: string } | null;

/** Whether an update is required before signing in; the updater's store sets it when it lands. */
let updateRequired: () => boolean = () => false;
export function setUpdateRequiredReader(reader: () => boolean): void {
  updateRequired = reader;
}

const toast = (title: string) => useVault.getState().showToast({ title, status: "success" });

export function headingOf(flow: FlowState): Heading {
  switch (flow.step) {
    case "form":
      return null;
    case "resetEmail":
      return { title: COPY.resetTitle, text: COPY.resetText };
    case "code":
      return {
        title: COPY.codeTitle,
        text: flow.purpose === "reset" ? COPY.codeTextReset(flow.email) : flow.purpose === "signup" ? COPY.codeTextSignup(flow.email) : COPY.codeTextSignin(flow.email),
      };
    case "resetPassword":
      return flow.purpose === "reset"
        ? { title: COPY.newPasswordTitle, text: COPY.newPasswordText }
        : { title: COPY.signupPasswordTitle, text: COPY.signupPasswordText };
  }
}

export function useSignIn() {
  const [flow, dispatch] = useReducer(flowReducer, INITIAL_FLOW);
  const [tab, setTab] = useState<"signin" | "signup">("signin");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [name, setName] = useState("");
  const [code, setCode] = useState("");
  const [formBusy, setFormBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [nameError, setNameError] = useState<string | null>(null);
  const ticket = useRef<Ticket | null>(null);
  const flowRef = useRef(flow);
  useLayoutEffect(() => {
    flowRef.current = flow;
  });

  const out = formBusy || requestOut(flow);
  useEffect(() => {
    if (!out) return;
    return useAuthWait.getState().begin();
  }, [out]);
  useEffect(() => () => abandonTicket(ticket.current), []);

  const keepTicket = (next: Ticket | null) => {
    if (ticket.current && ticket.current !== next) abandonTicket(ticket.current);
    ticket.current = next;
  };
  const clearFields = () => {
    setPassword("");
    setCode("");
    setName("");
  };
  const backToForm = (notice: "passwordUpdated" | "emailConfirmed" | null = null) => {
    keepTicket(null);
    dispatch({ type: "finished", notice });
    if (notice) setTab("signin");
  };
  const signedInElsewhere = (failure: Failure) => {
    if (failure.kind !== "signed-in") return false;
    backToForm();
    return true;
  };

  async function submitForm(event?: FormEvent) {
    event?.preventDefault();
    if (formBusy || updateRequired()) return;
    setError(null);
    setNameError(null);
    dispatch({ type: "noticeCleared" });
    if (tab === "signup") {
      const problem = checkDisplayName(name);
      if (problem) return setNameError(problem);
    }
    if (!email.trim() || !password) return setError(MISSING_CREDENTIALS);
    setFormBusy(true);
    try {
      if (tab === "signin") {
        const answer = await signInOrConfirm(email, password);
        if (answer.ok) {
          toast(COPY.signedIn);
          clearFields();
        } else if (answer.kind === "email-not-confirmed") {
          const sent = await sendCode("signup", email, false);
          dispatch({ type: "codeSent", purpose: "signin", email: email.trim(), error: sent.ok ? null : sendFailureMessage(sent) });
        } else if (!signedInElsewhere(answer)) setError(formFailureMessage(answer));
      } else {
        const answer = await createAccount(email, password, name);
        if (answer.ok && answer.next === "signedIn") {
          toast(COPY.welcome);
          clearFields();
        } else if (answer.ok) dispatch({ type: "codeSent", purpose: "signup", email: email.trim() });
        else if (!signedInElsewhere(answer)) setError(formFailureMessage(answer));
      }
    } finally {
      setFormBusy(false);
    }
  }

  async function sendReset(event?: FormEvent) {
    event?.preventDefault();
    if (updateRequired()) return;
    if (!email.trim()) return dispatch({ type: "sendFailed", error: COPY.emptyEmail });
    dispatch({ type: "sendStarted" });
    const answer = await sendCode("recovery", email, false);
    if (answer.ok) dispatch({ type: "codeSent", purpose: "reset", email: email.trim() });
    else if (!signedInElsewhere(answer)) dispatch({ type: "sendFailed", error: sendFailureMessage(answer) });
  }

  async function submitCode(value = code) {
    const current = flowRef.current;
    if (current.step !== "code" || current.busy || updateRequired()) return;
    if (value.length < CODE_LENGTH) return dispatch({ type: "verifyFailed", error: COPY.shortCode });
    dispatch({ type: "verifyStarted" });
    if (current.purpose === "reset") {
      const answer = await verifyResetCode(current.email, value);
      if (flowRef.current.step !== "code") return answer.ok && abandonTicket(answer.ticket);
      if (!answer.ok) return signedInElsewhere(answer) || dispatch({ type: "verifyFailed", error: stepFailureMessage(answer) });
      sendLedger.clear("recovery", current.email);
      keepTicket(answer.ticket);
      setPassword("");
      return dispatch({ type: "codeAccepted" });
    }
    const answer = await confirmNewAccount(current.purpose, current.email, value, { password, name });
    if (!answer.ok && answer.kind === "password-refused") {
      keepTicket(answer.ticket);
      return dispatch({ type: "passwordRefused", error: answer.message });
    }
    if (!answer.ok) return signedInElsewhere(answer) || dispatch({ type: "verifyFailed", error: stepFailureMessage(answer) });
    if (answer.signedIn) {
      toast(current.purpose === "signup" ? COPY.welcome : COPY.signedIn);
      clearFields();
      backToForm();
    } else backToForm("emailConfirmed");
  }

  function changeCode(text: string) {
    const next = normalizeCode(text);
    const before = code;
    setCode(next);
    if (next.length === CODE_LENGTH && next !== before) void submitCode(next);
  }

  async function resend() {
    const current = flowRef.current;
    if (current.step !== "code" || current.busy || current.resending) return;
    dispatch({ type: "resendStarted" });
    const answer = await sendCode(current.purpose === "reset" ? "recovery" : "signup", current.email, true);
    if (answer.ok) dispatch({ type: "resendSucceeded" });
    else if (!signedInElsewhere(answer)) dispatch({ type: "resendFailed", error: sendFailureMessage(answer) });
  }

  async function submitNewPassword(event?: FormEvent) {
    event?.preventDefault();
    const current = flowRef.current;
    if (current.step !== "resetPassword" || current.busy || updateRequired()) return;
    if (!password) return dispatch({ type: "saveFailed", error: COPY.emptyPassword });
    const held = ticket.current;
    const lost = () => (current.purpose === "reset" ? dispatch({ type: "codeLost" }) : backToForm("emailConfirmed"));
    if (!held) return lost();
    dispatch({ type: "saveStarted" });
    const answer = current.purpose === "reset" ? await finishReset(held, password) : await finishNewAccount(held, password, name);
    if (!answer.ok) {
      if (answer.kind === "session-missing") {
        keepTicket(null);
        return lost();
      }
      return signedInElsewhere(answer) || dispatch({ type: "saveFailed", error: stepFailureMessage(answer) });
    }
    ticket.current = null;
    if (answer.signedIn) {
      toast(current.purpose === "reset" ? COPY.passwordUpdated : COPY.welcome);
      clearFields();
      dispatch({ type: "finished" });
    } else {
      setPassword("");
      backToForm(current.purpose === "reset" ? "passwordUpdated" : "emailConfirmed");
    }
  }

  return {
    flow,
    tab,
    fields: { email, password, name, code },
    setEmail,
    setPassword,
    setName,
    changeCode,
    formBusy,
    error,
    nameError,
    switchTab(next: "signin" | "signup") {
      setTab(next);
      setError(null);
      setNameError(null);
      dispatch({ type: "noticeCleared" });
    },
    openReset: () => !updateRequired() && dispatch({ type: "openReset" }),
    backToSignIn: () => backToForm(),
    useDifferentEmail: () => dispatch({ type: "useDifferentEmail" }),
    submitForm,
    sendReset,
    submitCode: () => void submitCode(),
    resend,
    submitNewPassword,
  };
}

function ResendLink({ purpose, email, disabled, onResend }: { purpose: "signup" | "recovery"; email: string; disabled: boolean; onResend(): void }) {
  const [remaining, setRemaining] = useState(() => sendLedger.remainingMs(purpose, email));
  useEffect(() => {
    const timer = setInterval(() => setRemaining(sendLedger.remainingMs(purpose, email)), 1000);
    return () => clearInterval(timer);
  }, [purpose, email]);
  return (
    <button type="button" className="nuvel-link" disabled={disabled || remaining > 0} onClick={onResend}>
      {remaining > 0 ? `${COPY.resendIn}${formatCountdown(remaining)}` : COPY.resend}
    </button>
  );
}

function Message({ text, tone = "error" }: { text: string | null | undefined; tone?: "error" | "notice" }) {
  return text ? <p className={`nuvel-form-${tone}`} role={tone === "error" ? "alert" : "status"}>{text}</p> : null;
}

export function SignInForm({ autoFocusEmail = false, onHeadingChange }: { autoFocusEmail?: boolean; onHeadingChange?: (heading: Heading) => void }) {
  const signIn = useSignIn();
  const { flow, fields } = signIn;
  const heading = headingOf(flow);
  const blocked = updateRequired();
  const sessionNotice = useSessionNotice((state) => state.notice);
  useEffect(() => onHeadingChange?.(heading), [onHeadingChange, heading?.title, heading?.text]); // eslint-disable-line react-hooks/exhaustive-deps

  if (flow.step !== "form") {
    return (
      <div className="nuvel-signin">
        {!onHeadingChange && heading && (
          <div className="nuvel-signin-heading">
            <h2>{heading.title}</h2>
            <p>{heading.text}</p>
          </div>
        )}
        {flow.step === "resetEmail" && (
          <form onSubmit={(event) => void signIn.sendReset(event)}>
            <input className="nuvel-input" type="email" aria-label="Email" value={fields.email} onChange={(event) => signIn.setEmail(event.target.value)} autoFocus />
            <Message text={flow.error} />
            <Button type="submit" disabled={flow.busy || blocked}>{COPY.sendCode}</Button>
          </form>
        )}
        {flow.step === "code" && (
          <form onSubmit={(event) => { event.preventDefault(); signIn.submitCode(); }}>
            <label>
              {COPY.codeLabel}
              <input className="nuvel-input" inputMode="numeric" autoComplete="one-time-code" value={fields.code} onChange={(event) => signIn.changeCode(event.target.value)} autoFocus />
            </label>
            <Message text={flow.error} />
            <Message text={flow.notice} tone="notice" />
            <ResendLink purpose={flow.purpose === "reset" ? "recovery" : "signup"} email={flow.email} disabled={flow.busy || flow.resending} onResend={() => void signIn.resend()} />
            {(flow.purpose === "signup" || flow.purpose === "reset") && (
              <button type="button" className="nuvel-link" disabled={flow.busy} onClick={signIn.useDifferentEmail}>{COPY.differentEmail}</button>
            )}
            <Button type="submit" disabled={flow.busy || blocked}>{COPY.continue}</Button>
          </form>
        )}
        {flow.step === "resetPassword" && (
          <form onSubmit={(event) => void signIn.submitNewPassword(event)}>
            <label>
              {COPY.newPasswordLabel}
              <input className="nuvel-input" type="password" autoComplete="new-password" value={fields.password} onChange={(event) => signIn.setPassword(event.target.value)} autoFocus />
            </label>
            <Message text={flow.error} />
            <Button type="submit" disabled={flow.busy || blocked}>{COPY.setPassword}</Button>
          </form>
        )}
        {blocked && <Message text={COPY.updateRequired} />}
        <button type="button" className="nuvel-link" onClick={signIn.backToSignIn}>{COPY.back}</button>
      </div>
    );
  }

  const creating = signIn.tab === "signup";
  const flowNotice = flow.notice === "passwordUpdated" ? COPY.passwordUpdatedNotice : flow.notice === "emailConfirmed" ? COPY.emailConfirmedNotice : null;
  return (
    <form className="nuvel-signin" onSubmit={(event) => void signIn.submitForm(event)}>
      <div role="tablist" className="nuvel-signin-tabs">
        <button type="button" role="tab" aria-selected={!creating} onClick={() => signIn.switchTab("signin")}>Sign in</button>
        <button type="button" role="tab" aria-selected={creating} onClick={() => signIn.switchTab("signup")}>Create account</button>
      </div>
      <AlphaLine className="nuvel-signin-stage" />
      {creating && (
        <label>
          Name
          <input className="nuvel-input" placeholder="Your name" value={fields.name} onChange={(event) => signIn.setName(event.target.value)} />
          <Message text={signIn.nameError} />
        </label>
      )}
      <label>
        Email
        <input className="nuvel-input" type="email" placeholder="you@example.com" autoComplete="email" value={fields.email} onChange={(event) => signIn.setEmail(event.target.value)} autoFocus={autoFocusEmail} />
      </label>
      <label>
        Password
        <input className="nuvel-input" type="password" placeholder="••••••••" autoComplete={creating ? "new-password" : "current-password"} value={fields.password} onChange={(event) => signIn.setPassword(event.target.value)} />
      </label>
      {!creating && (
        <button type="button" className="nuvel-link" disabled={blocked} onClick={signIn.openReset}>{COPY.forgot}</button>
      )}
      <Message text={signIn.error} />
      <Message text={flowNotice ?? (signIn.error ? null : sessionNotice)} tone="notice" />
      {blocked && <Message text={COPY.updateRequired} />}
      <Button type="submit" disabled={signIn.formBusy || blocked}>{creating ? "Create account" : "Sign in"}</Button>
    </form>
  );
}

/** The route "locked": the form, and the way to keep working offline. */
export function LockScreen() {
  const lockReturning = useWorkspaces((state) => state.lockReturning);
  const [heading, setHeading] = useState<Heading>(null);
  const title = heading?.title ?? (lockReturning ? "Welcome back" : "Sign in to Nuvel");
  const text =
    heading?.text ?? (lockReturning ? "Sign in to open your workspaces on this device." : "Sign in to open your workspaces, or keep working offline.");
  return (
    <main className="nuvel-screen" {...WINDOW_DRAG}>
      <div className="nuvel-screen-body">
        <NuvelMark width={56} className="nuvel-screen-mark" />
        <h1 className="nuvel-screen-title">{title}</h1>
        <p className="nuvel-screen-text">{text}</p>
        <SignInForm autoFocusEmail onHeadingChange={setHeading} />
        <hr className="nuvel-rule" />
        <button type="button" className="nuvel-link" onClick={() => void useWorkspaces.getState().useOffline()}>
          Use Nuvel offline instead
        </button>
      </div>
    </main>
  );
}

export const ACCOUNT_PANE_NOTE =
  "Signing in turns on Nuvel Cloud sync for this device. Your documents stay on this computer and keep working offline — it keeps them backed up and synced across your devices, and signing out hides them here until you sign back in.";

export const CLOUD_OFF_NOTE =
  "Nuvel Cloud is off in this run. To turn it on, start Nuvel with NUVEL_CLOUD_URL and NUVEL_CLOUD_KEY set to your cloud’s address and key.";

/** The account pane of the settings dialog; `children` takes the plan usage and the password row. */
export function AccountPane({ children }: { children?: React.ReactNode }) {
  const { status, user } = useAuthState();
  if (!isSupabaseConfigured()) return <p className="nuvel-settings-note">{CLOUD_OFF_NOTE}</p>;
  if (status === "loading") return <p className="nuvel-settings-note">Checking sign-in…</p>;
  return (
    <section className="nuvel-account-pane">
      {status === "signedIn" ? (
        <>
          <div className="nuvel-account-who">
            <span className="nuvel-account-avatar" aria-hidden="true">
              <UserCircleIcon size={24} weight="fill" />
            </span>
            <div className="nuvel-account-texts">
              <p className="nuvel-account-email">{user?.email}</p>
              <p className="nuvel-account-status">Signed in to Nuvel Cloud</p>
            </div>
          </div>
          {children}
          <Button
            variant="outline"
            onClick={() => void signOut().then((done) => done && useVault.getState().showToast({ title: "Signed out.", status: "success" }))}
          >
            <SignOutIcon size={16} aria-hidden="true" /> Sign out
          </Button>
        </>
      ) : (
        <SignInForm />
      )}
      <p className="nuvel-settings-note">{ACCOUNT_PANE_NOTE}</p>
    </section>
  );
}
