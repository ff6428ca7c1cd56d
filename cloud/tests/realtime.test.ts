import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import type { SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { account, adminDb, closeAll, device, hex, KEY, page, URL_, workspace, type Account } from './helpers.js';

let a: Account;
let b: Account;
const opened: SupabaseClient[] = [];
before(async () => {
  a = await account('live');
  b = await account('other');
});
after(async () => {
  await closeAll(a.client, b.client, ...opened);
  await adminDb().end();
});

// Subscribes to a private channel and collects its broadcasts; resolves with the subscribe status.
async function listen(c: SupabaseClient, name: string) {
  const got: { event: string; payload: Record<string, unknown> }[] = [];
  const channel = c.channel(name, { config: { private: true } });
  channel.on('broadcast', { event: '*' }, (m) => got.push({ event: m.event, payload: m.payload }));
  const status = await new Promise<string>((resolve) => {
    channel.subscribe((s) => {
      if (s !== 'CLOSED') resolve(s);
    });
  });
  return { channel, got, status };
}

async function waitFor<T>(what: () => T | undefined, ms = 1000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = what();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error(`nothing within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

describe('live channels', () => {
  test('rows pushed by one device reach the other device, and its channel hears of them within a second', async () => {
    const ws = await workspace(a.client, a.id);
    const second = await device(a.email);
    opened.push(second);
    await second.realtime.setAuth((await second.auth.getSession()).data.session!.access_token);
    const ear = await listen(second, `ws:${ws}`);
    assert.equal(ear.status, 'SUBSCRIBED');

    const d = await page(a.client, ws, { title: 'From the first' });
    const doc = await waitFor(() => ear.got.find((m) => m.event === 'doc' && m.payload.d === d));
    assert.deepEqual(doc.payload, { d });

    await a.client.from('document_updates').insert({ document_id: d, body: hex([7, 7]) });
    const upd = await waitFor(() => ear.got.find((m) => m.event === 'upd'));
    assert.deepEqual(upd.payload, { d, s: 1 });

    const pulled = await second.rpc('cloud_log_pull', { p_document: d, p_after: 0 });
    assert.deepEqual(pulled.data, [{ kind: 'head', seq: 1, body: null }, { kind: 'update', seq: 1, body: '\\x0707' }]);
    const row = await second.from('documents').select('title').eq('id', d).single();
    assert.equal(row.data!.title, 'From the first');

    await a.client.from('workspaces').delete().eq('id', ws);
    await waitFor(() => ear.got.find((m) => m.event === 'gone'));
  });

  test('a password reset ends the other sessions, and their programs hear it on their own and their workspaces\' channels', async () => {
    const c = await account('reset');
    const ws = await workspace(c.client, c.id);
    const other = await device(c.email);
    opened.push(other);
    const token = (await other.auth.getSession()).data.session!.access_token;
    await other.realtime.setAuth(token);
    const mine = await listen(other, `me:${c.id}`);
    const theirs = await listen(other, `ws:${ws}`);
    assert.deepEqual([mine.status, theirs.status], ['SUBSCRIBED', 'SUBSCRIBED']);

    // As the reset screen does once the new password is set: every other session ends.
    assert.equal((await c.client.auth.updateUser({ password: 'a new password 3' })).error, null);
    assert.equal((await c.client.auth.signOut({ scope: 'others' })).error, null);
    await waitFor(() => mine.got.find((m) => m.event === 'session'));
    await waitFor(() => theirs.got.find((m) => m.event === 'session'));
    const asked = await fetch(`${URL_}/auth/v1/user`, { headers: { apikey: KEY, authorization: `Bearer ${token}` } });
    assert.equal((await asked.json()).code, 'session_not_found', 'the other program learns its session ended');
    assert.equal((await c.client.auth.getUser()).error, null, 'the one that reset stays signed in');
  });

  test('channels are private: another account is refused the workspace and personal channels', async () => {
    const ws = await workspace(a.client, a.id);
    await b.client.realtime.setAuth((await b.client.auth.getSession()).data.session!.access_token);
    assert.equal((await listen(b.client, `ws:${ws}`)).status, 'CHANNEL_ERROR');
    assert.equal((await listen(b.client, `me:${a.id}`)).status, 'CHANNEL_ERROR');
    assert.equal((await listen(b.client, `me:${b.id}`)).status, 'SUBSCRIBED');
    const flags = await listen(b.client, 'flags');
    assert.equal(flags.status, 'SUBSCRIBED');
    await adminDb().query("update public.flags set rollout_percent = 0 where key = 'test-flag'");
    await waitFor(() => flags.got.find((m) => m.event === 'changed'));
    const releases = await listen(b.client, 'releases');
    await adminDb().query("select public.publish_release('9.9.9')");
    const ring = await waitFor(() => releases.got.find((m) => m.event === 'release'));
    assert.deepEqual(ring.payload, { v: '9.9.9' });
  });

  test('joins of one topic sent back to back on one socket leave one listener, and a leave after them none', async () => {
    const ws = await workspace(a.client, a.id);
    const token = (await a.client.auth.getSession()).data.session!.access_token;
    const socket = new WebSocket(`${URL_.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${KEY}&vsn=1.0.0`);
    await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
    const frames: unknown[][] = [];
    socket.on('message', (data) => frames.push(JSON.parse(data.toString())));
    const join = (ref: string) =>
      socket.send(JSON.stringify([ref, ref, `realtime:ws:${ws}`, 'phx_join', { config: { private: true }, access_token: token }]));
    try {
      join('1');
      join('2');
      join('3');
      await waitFor(() => (frames.filter((f) => f[3] === 'phx_reply').length === 3 ? true : undefined));
      assert.ok(frames.every((f) => (f[4] as { status: string }).status === 'ok'));
      const d = await page(a.client, ws);
      await waitFor(() => frames.find((f) => f[3] === 'broadcast' && (f[4] as { payload: { d: string } }).payload.d === d));
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(frames.filter((f) => f[3] === 'broadcast').length, 1);

      // A leave sent right after a join is handled after it: nothing is heard afterwards.
      join('4');
      socket.send(JSON.stringify(['4', '5', `realtime:ws:${ws}`, 'phx_leave', {}]));
      await waitFor(() => frames.find((f) => f[1] === '5'));
      const before = frames.length;
      await page(a.client, ws);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(frames.slice(before).filter((f) => f[3] === 'broadcast').length, 0);
    } finally {
      socket.close();
    }
  });
});
