// The account pane's "Account password" row and the flow behind it.
import { useCallback, useEffect, useReducer, useRef, useState, type FormEvent } from "react";
import { Button, SettingRow } from "../kit";
import "./account.css";
import { useVault } from "../vault/vault";
import { CODE_LENGTH, formatCountdown, normalizeCode, sendLedger } from "./codeRules";
import { abandonTicket, COPY, type Ticket } from "./signInFlow";
import {
  busyStep,
  changePassword,
  codeFailureMessage,
  finishForgotChange,
  general,
  PASSWORD_COPY,
  passwordFlowReducer,
  REST,
  saveFailureErrors,
  sendChangeCode,
  verifyChangeCode,
  type PasswordErrors,
} from "./passwordChange";

export function usePasswordChange(email: string, options: { open?: boolean; onDone?: () => void; onFold?: () => void } = {}) {
  const [state, dispatch] = useReducer(passwordFlowReducer, options.open ? { step: "form", busy: false, errors: { current: null, next: null, code: null, general: null } } : REST);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [code, setCode] = useState("");
  const generation = useRef(0);
  const ticket = useRef<Ticket | null>(null);
  const busy = busyStep(state);
  const { onDone, onFold } = options;

  useEffect(() => () => abandonTicket(ticket.current), []);

  const open = () => {
    generation.current += 1;
    setCurrent("");
    setNext("");
    setCode("");
    dispatch({ type: "open" });
  };
  const fold = () => {
    generation.current += 1;
    abandonTicket(ticket.current);
    ticket.current = null;
    dispatch({ type: "fold" });
    onFold?.();
  };
  const finish = () => {
    generation.current += 1;
    ticket.current = null;
    dispatch({ type: "done" });
    useVault.getState().showToast(PASSWORD_COPY.toast);
    onDone?.();
  };
  /** Runs an action and drops its answer when the flow was folded or reopened meanwhile. */
  const guarded = async <T,>(work: () => Promise<T>, then: (answer: T) => void) => {
    const mine = generation.current;
    const answer = await work();
    if (generation.current === mine) then(answer);
  };

  const submitChange = () => {
    if (busy) return;
    const errors: Partial<PasswordErrors> = {};
    if (current === "") errors.current = PASSWORD_COPY.emptyCurrent;
    if (next === "") errors.next = PASSWORD_COPY.emptyNew;
    if (errors.current || errors.next) return dispatch({ type: "failed", errors });
    dispatch({ type: "submitStarted" });
    void guarded(() => changePassword(current, next), (answer) => (answer.ok ? finish() : dispatch({ type: "failed", errors: saveFailureErrors(answer) })));
  };
  const forgot = () => {
    if (busy) return;
    dispatch({ type: "submitStarted" });
    void guarded(() => sendChangeCode(email, false), (answer) => dispatch(answer.ok ? { type: "codeSent" } : { type: "failed", errors: { general: general(answer) } }));
  };
  const submitCode = useCallback(
    (value: string) => {
      if (value.length !== CODE_LENGTH) return dispatch({ type: "failed", errors: { code: COPY.shortCode } });
      dispatch({ type: "submitStarted" });
      const mine = generation.current;
      void verifyChangeCode(email, value).then((answer) => {
        if (generation.current !== mine) {
          if (answer.ok) abandonTicket(answer.ticket);
          return;
        }
        if (answer.ok) {
          ticket.current = answer.ticket;
          setNext("");
          dispatch({ type: "codeAccepted" });
        } else dispatch({ type: "failed", errors: { code: codeFailureMessage(answer) } });
      });
    },
    [email],
  );
  const changeCode = (raw: string) => {
    const value = normalizeCode(raw);
    setCode(value);
    dispatch({ type: "edited", field: "code" });
    if (value.length === CODE_LENGTH && !busy) submitCode(value);
  };
  const resend = () => {
    if (busy) return;
    dispatch({ type: "resendStarted" });
    void guarded(() => sendChangeCode(email, true), (answer) => dispatch(answer.ok ? { type: "resendSucceeded" } : { type: "resendFailed", error: general(answer) }));
  };
  const submitNew = () => {
    if (busy) return;
    if (next === "") return dispatch({ type: "failed", errors: { next: PASSWORD_COPY.emptyNew } });
    const held = ticket.current;
    if (!held) return dispatch({ type: "codeLost" });
    dispatch({ type: "submitStarted" });
    void guarded(
      () => finishForgotChange(held, next),
      (answer) => {
        if (answer.ok) return finish();
        if (answer.kind === "session-missing") {
          abandonTicket(held);
          ticket.current = null;
          setCode("");
          return dispatch({ type: "codeLost" });
        }
        dispatch({ type: "failed", errors: saveFailureErrors(answer) });
      },
    );
  };
  return {
    state,
    busy,
    current,
    next,
    code,
    editCurrent: (value: string) => {
      setCurrent(value);
      dispatch({ type: "edited", field: "current" });
    },
    editNext: (value: string) => {
      setNext(value);
      dispatch({ type: "edited", field: "next" });
    },
    changeCode,
    open,
    fold,
    submitChange,
    forgot,
    submitCode: () => submitCode(code),
    resend,
    submitNew,
  };
}

function ResendLink({ email, disabled, onResend }: { email: string; disabled: boolean; onResend: () => void }) {
  const [wait, setWait] = useState(() => sendLedger.remainingMs("recovery", email));
  useEffect(() => {
    const timer = setInterval(() => setWait(sendLedger.remainingMs("recovery", email)), 1000);
    return () => clearInterval(timer);
  }, [email]);
  return (
    <Button variant="ghost" size="sm" disabled={disabled || wait > 0} onClick={onResend}>
      {wait > 0 ? `${COPY.resendIn}${formatCountdown(wait)}` : COPY.resend}
    </Button>
  );
}

const FieldError = ({ text }: { text: string | null }) => (text ? <p className="nuvel-field-error" role="alert">{text}</p> : null);

export function AccountPasswordRow({ email }: { email: string }) {
  const trigger = useRef<HTMLSpanElement>(null);
  const refocus = () => requestAnimationFrame(() => trigger.current?.querySelector("button")?.focus());
  const flow = usePasswordChange(email, { onDone: refocus, onFold: refocus });
  const { state, busy } = flow;
  const submit = (event: FormEvent, action: () => void) => {
    event.preventDefault();
    action();
  };
  const opened = state.step !== "rest";
  const buttons = (label: string) => (
    <div className="nuvel-password-buttons">
      <Button variant="outline" type="button" disabled={busy} onClick={flow.fold}>
        {PASSWORD_COPY.cancel}
      </Button>
      <Button type="submit" disabled={busy}>
        {label}
      </Button>
    </div>
  );
  return (
    <SettingRow
      title={PASSWORD_COPY.title}
      helper={PASSWORD_COPY.explanation}
      control={
        <span ref={trigger}>
          <Button variant="outline" hidden={opened} tabIndex={opened ? -1 : 0} onClick={flow.open}>
            {PASSWORD_COPY.change}
          </Button>
        </span>
      }
      below={
        opened ? (
          <div className="nuvel-password-panel" onKeyDown={(event) => event.key === "Escape" && !busy && flow.fold()}>
            {state.step === "form" && (
              <form onSubmit={(event) => submit(event, flow.submitChange)}>
                <p>{PASSWORD_COPY.callout}</p>
                <label>
                  {PASSWORD_COPY.currentLabel}
                  <input type="password" autoComplete="current-password" autoFocus value={flow.current} onChange={(event) => flow.editCurrent(event.target.value)} />
                </label>
                <FieldError text={state.errors.current} />
                <Button variant="ghost" size="sm" type="button" disabled={busy} onClick={flow.forgot}>
                  {PASSWORD_COPY.forgot}
                </Button>
                <label>
                  {PASSWORD_COPY.newLabel}
                  <input type="password" autoComplete="new-password" value={flow.next} onChange={(event) => flow.editNext(event.target.value)} />
                </label>
                <FieldError text={state.errors.next} />
                <FieldError text={state.errors.general} />
                {buttons(PASSWORD_COPY.change)}
              </form>
            )}
            {state.step === "code" && (
              <form onSubmit={(event) => submit(event, flow.submitCode)}>
                <p>{PASSWORD_COPY.codeSent(email)}</p>
                <label>
                  {PASSWORD_COPY.codeLabel}
                  <input inputMode="numeric" autoComplete="one-time-code" autoFocus value={flow.code} onChange={(event) => flow.changeCode(event.target.value)} />
                </label>
                <FieldError text={state.errors.code} />
                {state.notice && <p role="status">{state.notice}</p>}
                <ResendLink email={email} disabled={busy} onResend={flow.resend} />
                <FieldError text={state.errors.general} />
                {buttons(PASSWORD_COPY.continue)}
              </form>
            )}
            {state.step === "new" && (
              <form onSubmit={(event) => submit(event, flow.submitNew)}>
                <p>{PASSWORD_COPY.callout}</p>
                <label>
                  {PASSWORD_COPY.newLabel}
                  <input type="password" autoComplete="new-password" autoFocus value={flow.next} onChange={(event) => flow.editNext(event.target.value)} />
                </label>
                <FieldError text={state.errors.next} />
                <FieldError text={state.errors.general} />
                {buttons(PASSWORD_COPY.setPassword)}
              </form>
            )}
          </div>
        ) : null
      }
    />
  );
}
