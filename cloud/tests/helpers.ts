// Shared fixtures of the cloud suite: clients of the published library against the stand-in, accounts made
// through the real sign-up flow, the development mailbox, and an owner's connection for arranging plans.
import { randomUUID } from 'node:crypto';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import pg from 'pg';
import WebSocket from 'ws';

export const URL_ = process.env.NUVEL_CLOUD_URL!;
export const KEY = process.env.NUVEL_CLOUD_PUBLISHABLE_KEY!;
const MAILBOX = process.env.NUVEL_CLOUD_MAILBOX!;

export function client(): SupabaseClient {
  return createClient(URL_, KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    db: { retry: false } as never,
    realtime: { transport: WebSocket as never, heartbeatIntervalMs: 5000, timeout: 3000 } as never,
  });
}

let admin: pg.Pool | undefined;
export function adminDb(): pg.Pool {
  admin ??= new pg.Pool({ host: process.env.NUVEL_CLOUD_PGHOST, user: 'postgres', database: 'postgres', max: 2 });
  return admin;
}

export async function closeAll(...clients: SupabaseClient[]): Promise<void> {
  for (const c of clients) await c.removeAllChannels();
}

export function uniqueEmail(label: string): string {
  return `${label}-${randomUUID().slice(0, 8)}@example.test`;
}

export async function latestCode(email: string): Promise<string> {
  const mail = await latestMail(email);
  const code = mail.text.match(/\b(\d{6})\b/)?.[1];
  if (!code) throw new Error(`no code in the mail to ${email}`);
  return code;
}

export async function latestMail(email: string): Promise<{ to: string; subject: string; text: string }> {
  const names = (await readdir(MAILBOX).catch(() => [] as string[])).sort().reverse();
  for (const name of names) {
    const mail = JSON.parse(await readFile(path.join(MAILBOX, name), 'utf8'));
    if (mail.to === email.toLowerCase()) return mail;
  }
  throw new Error(`no mail to ${email}`);
}

export const PASSWORD = 'correct horse 1';

export interface Account {
  client: SupabaseClient;
  id: string;
  email: string;
}

// A confirmed account made through sign-up and its e-mail code, signed in on a fresh client.
export async function account(label: string, name = label): Promise<Account> {
  const email = uniqueEmail(label);
  const c = client();
  const { error } = await c.auth.signUp({ email, password: PASSWORD, options: { data: { name } } });
  if (error) throw error;
  const { data, error: verifyError } = await c.auth.verifyOtp({ type: 'signup', email, token: await latestCode(email) });
  if (verifyError) throw verifyError;
  return { client: c, id: data.user!.id, email };
}

// Another signed-in client (another device) of the same account.
export async function device(email: string): Promise<SupabaseClient> {
  const c = client();
  const { error } = await c.auth.signInWithPassword({ email, password: PASSWORD });
  if (error) throw error;
  return c;
}

export const uuid = (): string => randomUUID();

export async function workspace(c: SupabaseClient, owner: string, name = 'Work'): Promise<string> {
  const id = uuid();
  const { error } = await c.from('workspaces').upsert({ id, owner_id: owner, name }, { onConflict: 'id' });
  if (error) throw new Error(error.message);
  return id;
}

export async function page(c: SupabaseClient, workspaceId: string, fields: Record<string, unknown> = {}): Promise<string> {
  const id = (fields.id as string) ?? uuid();
  const { error } = await c.from('documents').upsert({ id, workspace_id: workspaceId, parent_id: null, title: 'Page', order: 1, ...fields });
  if (error) throw new Error(error.message);
  return id;
}

export function hex(bytes: number[]): string {
  return '\\x' + Buffer.from(bytes).toString('hex');
}

export async function setPlan(userId: string, figures: Record<string, number>): Promise<void> {
  const db = adminDb();
  const name = `test-${userId}`;
  await db.query(`insert into public.plans select $1, max_workspaces, max_docs, max_picture_bytes, quota_bytes, max_item_bytes,
      max_writes_per_minute, max_share_people, max_invites_per_day, max_versions_per_doc, max_version_age_days,
      manual_exempt_from_age, orphan_age_grace_days, trash_retention_days, rebaseline_delta_ratio, rebaseline_max_deltas,
      image_max_width, image_jpeg_quality from public.plans where name = 'free' on conflict (name) do nothing`, [name]);
  for (const [column, value] of Object.entries(figures)) {
    if (!/^[a-z_]+$/.test(column)) throw new Error('bad column');
    await db.query(`update public.plans set ${column} = $2 where name = $1`, [name, value]);
  }
  await db.query('update public.accounts set plan = $2 where user_id = $1', [userId, name]);
}
