// The people of each page: who can see it, inviting by e-mail, changing a role and removing.
import { create } from "zustand";
import { currentUserId, useAuthState } from "../vault/authStore";
import { registerWake, supabase } from "../cloud/client";
import { isSupabaseConfigured } from "../cloud/config";
import { classify, syncErrorOf } from "../cloud/errors";
import { host } from "../cloud/host";
import { ulidToUuid, uuidToUlid } from "../vault/cloudIds";
import {
  accessChangeToast,
  inviteErrorText,
  inviteOutcome,
  looksLikeEmail,
  SHARE_PEOPLE_CAP,
  whoOf,
  type InviteOutcome,
  type PeopleCap,
  type ShareRole,
} from "./wording";

export interface PersonEntry {
  kind: "owner" | "person" | "invite";
  rootId: string | null;
  userId: string | null;
  inviteId: string | null;
  name: string | null;
  email: string;
  role: "owner" | ShareRole | null;
  status: string;
  isYou: boolean;
}

export type PeopleStatus = "loading" | "ready" | "signedOut" | "offline" | "error";

export interface PagePeople {
  status: PeopleStatus;
  people: PersonEntry[];
  loaded: boolean;
  cap: PeopleCap | null;
  inherited?: boolean;
}

export const usePeople = create<{ byPage: Record<string, PagePeople> }>()(() => ({ byPage: {} }));

const ABSENT: PagePeople = { status: "loading", people: [], loaded: false, cap: null };
const ULID = /^[0-9A-HJKMNP-TV-Z]{26}$/;
const asked = new Set<string>();
const running = new Map<string, Promise<void>>();
const heirs = new Map<string, Set<string>>();

export const peopleOf = (page: string): PagePeople => usePeople.getState().byPage[page] ?? ABSENT;
export const usePeopleOf = (page: string): PagePeople => usePeople((state) => state.byPage[page] ?? ABSENT);

function put(page: string, entry: PagePeople): void {
  usePeople.setState((state) => ({ byPage: { ...state.byPage, [page]: entry } }));
}

function text(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function rootOf(value: unknown): string | null | undefined {
  if (value === null || value === undefined) return null;
  try {
    return typeof value === "string" ? uuidToUlid(value) : undefined;
  } catch {
    return undefined;
  }
}

export function toPeople(rows: unknown): PersonEntry[] {
  if (!Array.isArray(rows)) return [];
  const people: PersonEntry[] = [];
  for (const row of rows as Record<string, unknown>[]) {
    if (typeof row !== "object" || row === null) continue;
    const kind = row.kind;
    if (kind !== "owner" && kind !== "person" && kind !== "invite") continue;
    const rootId = rootOf(row.root_id);
    if (rootId === undefined) continue;
    const role = row.role === "owner" || row.role === "view" || row.role === "edit" ? row.role : null;
    people.push({
      kind,
      rootId,
      userId: text(row.user_id),
      inviteId: text(row.invite_id),
      name: text(row.name),
      email: text(row.email) ?? "",
      role,
      status: text(row.status) ?? "",
      isYou: row.is_you === true,
    });
  }
  return people;
}

function toCap(data: unknown): PeopleCap | null {
  if (typeof data !== "object" || data === null) return null;
  const { people, cap, full } = data as Record<string, unknown>;
  return typeof people === "number" && typeof cap === "number" && typeof full === "boolean" ? { people, cap, full } : null;
}

const signedIn = (): boolean => isSupabaseConfigured() && useAuthState.getState().status === "signedIn" && currentUserId() !== null;

function passToHeirs(page: string, people: PersonEntry[]): void {
  const waiting = heirs.get(page);
  if (!waiting) return;
  heirs.delete(page);
  for (const heir of waiting) {
    if (!peopleOf(heir).inherited) continue;
    put(heir, { status: "ready", people, loaded: true, cap: null, inherited: true });
    passToHeirs(heir, people);
  }
}

export function refreshPeople(page: string): Promise<void> {
  const busy = running.get(page);
  if (busy) return busy;
  const run = readPeople(page).finally(() => running.delete(page));
  running.set(page, run);
  return run;
}

async function readPeople(page: string): Promise<void> {
  asked.add(page);
  if (!signedIn()) {
    put(page, { status: "signedOut", people: [], loaded: false, cap: null });
    return;
  }
  const before = peopleOf(page);
  if (!ULID.test(page)) {
    put(page, { ...before, status: "error" });
    return;
  }
  put(page, { ...before, status: before.loaded ? "ready" : "loading" });
  try {
    const { data, error, status } = await supabase().rpc("share_people", { p_page: ulidToUuid(page) });
    if (error) throw syncErrorOf(error, status);
    const people = toPeople(data);
    const current = peopleOf(page);
    if (people.length === 0 && current.inherited) {
      put(page, { ...current, status: "ready" });
      return;
    }
    const owner = people.some((entry) => entry.kind === "owner" && entry.isYou);
    put(page, { status: "ready", people, loaded: true, cap: owner ? current.cap : null, inherited: false });
    passToHeirs(page, people);
    if (owner) await readCap(page);
  } catch (error) {
    const current = peopleOf(page);
    put(page, { ...current, status: classify(error) === "transient" ? "offline" : "error" });
  }
}

async function readCap(page: string): Promise<void> {
  let cap: PeopleCap | null;
  try {
    const { data, error, status } = await supabase().rpc("share_people_cap", { p_page: ulidToUuid(page) });
    if (error) throw syncErrorOf(error, status);
    cap = toCap(data);
  } catch (error) {
    cap = classify(error) === "transient" ? peopleOf(page).cap : null;
  }
  put(page, { ...peopleOf(page), cap });
}

/** A page made under a parent shows the parent's people until its own read answers. */
export function inheritPeople(page: string, parent: string): void {
  const own = peopleOf(page);
  if (own.loaded && !own.inherited) return;
  const above = peopleOf(parent);
  if (above.loaded) {
    put(page, { status: "ready", people: above.people, loaded: true, cap: null, inherited: true });
    return;
  }
  put(page, { ...own, inherited: true });
  if (!heirs.has(parent)) heirs.set(parent, new Set());
  heirs.get(parent)?.add(page);
  if (!running.has(parent)) void refreshPeople(parent);
}

let wakeRegistered = false;
export function initPeopleWake(): void {
  if (wakeRegistered) return;
  wakeRegistered = true;
  registerWake("sharePeople", () => {
    for (const page of asked) if (peopleOf(page).status === "offline") void refreshPeople(page);
  });
}

export async function invitePerson(page: string, address: string, role: ShareRole): Promise<InviteOutcome> {
  if (!signedIn()) return "unauthorized";
  let root: string;
  try {
    root = ulidToUuid(page);
  } catch {
    return "not_found";
  }
  try {
    const { data, error } = await supabase().functions.invoke("share-invite", { body: { root, email: address.trim(), role } });
    if (error) return await outcomeOfFailure(error);
    const outcome = inviteOutcome(data);
    if (outcome === "people_limit") {
      const known = peopleOf(page).cap;
      put(page, { ...peopleOf(page), cap: { people: known?.people ?? SHARE_PEOPLE_CAP, cap: known && known.cap !== -1 ? known.cap : SHARE_PEOPLE_CAP, full: true } });
    }
    await refreshPeople(page);
    return outcome;
  } catch {
    return "send_failed";
  }
}

/** The function's error still carries its outcome in the response body. */
async function outcomeOfFailure(error: unknown): Promise<InviteOutcome> {
  try {
    const context = (error as { context?: unknown }).context;
    if (context && typeof (context as Response).json === "function") return inviteOutcome(await (context as Response).json());
    return inviteOutcome(context);
  } catch {
    return "send_failed";
  }
}

export async function submitInvite(
  page: string,
  address: string,
  role: ShareRole,
  people: readonly PersonEntry[],
): Promise<{ sent: true } | { sent: false; error: string | null }> {
  const trimmed = address.trim();
  if (!looksLikeEmail(trimmed)) return { sent: false, error: inviteErrorText("invalid_email", trimmed, null) };
  const outcome = await invitePerson(page, trimmed, role);
  if (outcome === "ok") return { sent: true };
  const known = people.find((entry) => entry.email.toLowerCase() === trimmed.toLowerCase());
  return { sent: false, error: inviteErrorText(outcome, trimmed, known?.name ?? null) };
}

export type ChangeAnswer = "ok" | "offline" | "failed";

async function change(page: string, call: (() => PromiseLike<{ data: unknown; error: unknown; status: number }>) | null): Promise<ChangeAnswer> {
  if (!signedIn() || call === null) return "failed";
  let answer: ChangeAnswer;
  try {
    const { data, error, status } = await call();
    if (error) throw syncErrorOf(error as { message?: unknown }, status);
    answer = data === false ? "failed" : "ok";
  } catch (error) {
    answer = classify(error) === "transient" ? "offline" : "failed";
  }
  await refreshPeople(page);
  return answer;
}

function rootUuid(entry: PersonEntry): string | null {
  try {
    return entry.rootId ? ulidToUuid(entry.rootId) : null;
  } catch {
    return null;
  }
}

export function setPersonRole(page: string, entry: PersonEntry, role: ShareRole): Promise<ChangeAnswer> {
  if (entry.kind === "invite") {
    return change(page, entry.inviteId ? () => supabase().rpc("share_invite_set_role", { p_invite: entry.inviteId, p_role: role }) : null);
  }
  const root = rootUuid(entry);
  return change(page, entry.userId && root ? () => supabase().rpc("share_set_role", { p_root: root, p_user: entry.userId, p_role: role }) : null);
}

export function removePerson(page: string, entry: PersonEntry): Promise<ChangeAnswer> {
  if (entry.kind === "invite") {
    return change(page, entry.inviteId ? () => supabase().rpc("share_invite_revoke", { p_invite: entry.inviteId }) : null);
  }
  const root = rootUuid(entry);
  return change(page, entry.userId && root ? () => supabase().rpc("share_remove", { p_root: root, p_user: entry.userId }) : null);
}

export async function changeAccess(page: string, title: string | null, entry: PersonEntry, role: ShareRole): Promise<ChangeAnswer | "unchanged"> {
  if (entry.role === role) return "unchanged";
  const answer = await setPersonRole(page, entry, role);
  if (answer === "ok") host().showToast(accessChangeToast(role, whoOf(entry), title));
  return answer;
}

export async function removeAccess(page: string, title: string | null, entry: PersonEntry): Promise<ChangeAnswer> {
  const answer = await removePerson(page, entry);
  if (answer === "ok") host().showToast(accessChangeToast("removed", whoOf(entry), title));
  return answer;
}

/** Tests only. */
export function resetPeopleForTests(): void {
  usePeople.setState({ byPage: {} });
  asked.clear();
  running.clear();
  heirs.clear();
  wakeRegistered = false;
}
