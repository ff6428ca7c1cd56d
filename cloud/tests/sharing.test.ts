import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import type { SupabaseClient } from '@supabase/supabase-js';
import { account, adminDb, closeAll, device, hex, latestMail, page, uuid, workspace, type Account } from './helpers.js';

let owner: Account;
let guest: Account;
let guestDevice: SupabaseClient;
let ws: string;
let root: string;
let child: string;
let hidden: string;

before(async () => {
  owner = await account('sharer', 'Olga');
  guest = await account('guest', 'Gus');
  ws = await workspace(owner.client, owner.id);
  const above = await page(owner.client, ws, { title: 'Above' });
  root = await page(owner.client, ws, { title: 'Shared root', parent_id: above });
  child = await page(owner.client, ws, { title: 'Child', parent_id: root });
  hidden = await page(owner.client, ws, { title: 'Not shared', parent_id: above });
});
after(async () => {
  await closeAll(owner.client, guest.client);
  if (guestDevice) await closeAll(guestDevice);
  await adminDb().end();
});

async function invite(c: SupabaseClient, body: Record<string, unknown>): Promise<string> {
  const { data, error } = await c.functions.invoke('share-invite', { body });
  if (data?.outcome) return data.outcome;
  const context = (error as { context?: Response } | null)?.context;
  return context ? (await context.json()).outcome : 'send_failed';
}

describe('sharing', () => {
  test('an invitation is checked, mailed, and taken up by the invited person while signed in', async () => {
    await guest.client.realtime.setAuth((await guest.client.auth.getSession()).data.session!.access_token);
    const heard: string[] = [];
    const ear = guest.client.channel(`me:${guest.id}`, { config: { private: true } });
    ear.on('broadcast', { event: '*' }, (m) => heard.push(m.event));
    await new Promise<void>((resolve) => ear.subscribe((status) => status === 'SUBSCRIBED' && resolve()));

    assert.equal(await invite(owner.client, { root, email: 'bad address', role: 'view' }), 'invalid_email');
    assert.equal(await invite(owner.client, { root, email: owner.email, role: 'view' }), 'own_email');
    assert.equal(await invite(owner.client, { root, email: guest.email, role: 'owner' }), 'bad_request');
    assert.equal(await invite(guest.client, { root, email: 'x@example.test', role: 'view' }), 'not_found');
    assert.equal(await invite(owner.client, { root, email: guest.email, role: 'view' }), 'ok');
    assert.equal(await invite(owner.client, { root, email: guest.email, role: 'view' }), 'already_invited');
    assert.match((await latestMail(guest.email)).subject, /Olga shared a page/);

    const mine = await owner.client.rpc('my_shares');
    assert.equal(mine.data![0].status, 'invited', 'the owner learns nothing until the invited person\'s app reads');
    for (const end = Date.now() + 2000; !heard.includes('share') && Date.now() < end; ) await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(heard, ['share'], 'the invited person\'s app hears of it at once');
    await guest.client.removeChannel(ear);

    const shared = await guest.client.rpc('shared_with_me');
    assert.equal(shared.data!.length, 1);
    assert.deepEqual(
      { ...shared.data![0], shared_at: null },
      { root_id: root, role: 'view', owner_id: owner.id, owner_name: 'Olga', owner_email: owner.email, title: 'Shared root', shared_at: null },
    );
    assert.equal((await owner.client.rpc('my_shares')).data![0].status, 'accepted');
    assert.equal(await invite(owner.client, { root, email: guest.email, role: 'edit' }), 'already_has_access');
    guestDevice = await device(guest.email);
    assert.equal((await guestDevice.rpc('shared_with_me')).data!.length, 1);
  });

  test('a guest sees exactly the shared subtree and writes nothing with "view"', async () => {
    const rows = await guestDevice.from('documents').select('id,title').eq('workspace_id', ws).order('id');
    assert.deepEqual(rows.data!.map((r) => r.id).sort(), [root, child].sort());
    assert.deepEqual((await guestDevice.from('workspaces').select('id')).data, [], 'shared spaces are not the guest\'s workspaces');
    assert.equal((await guestDevice.rpc('page_role', { p_page: child })).data, 'view');
    assert.equal((await guestDevice.rpc('page_role', { p_page: hidden })).data, null);
    assert.deepEqual((await guestDevice.rpc('cloud_log_pull', { p_document: hidden, p_after: null })).data, []);

    const push = await guestDevice.from('document_updates').insert({ document_id: child, body: hex([1]) }).select('seq');
    assert.equal(push.status, 403);
    assert.equal(push.error?.code, '42501');
    const rename = await guestDevice.from('documents').upsert({ id: child, workspace_id: ws, parent_id: root, title: 'Renamed' });
    assert.equal(rename.error?.code, '42501');

    const people = await guestDevice.rpc('share_people', { p_page: child });
    const kinds = people.data!.map((p: { kind: string; email: string | null; is_you: boolean }) => [p.kind, p.email, p.is_you]);
    assert.deepEqual(kinds, [['owner', owner.email, false], ['person', guest.email, true]]);
    assert.equal((await guestDevice.rpc('share_people_cap', { p_page: root })).data, null, 'the cap is the owner\'s to read');
    assert.deepEqual((await owner.client.rpc('share_people_cap', { p_page: root })).data, { people: 1, cap: 5, full: false });
  });

  test('with "edit" a guest writes inside the subtree only, and moves or trashes only their own pages', async () => {
    const ear = guestDevice.channel(`me:${guest.id}`, { config: { private: true } });
    const heard: unknown[] = [];
    ear.on('broadcast', { event: 'share' }, (m) => heard.push(m.payload));
    await guestDevice.realtime.setAuth((await guestDevice.auth.getSession()).data.session!.access_token);
    await new Promise<void>((resolve) => ear.subscribe((s) => s === 'SUBSCRIBED' && resolve()));

    assert.equal((await guest.client.rpc('share_set_role', { p_root: root, p_user: guest.id, p_role: 'edit' })).data, false);
    assert.equal((await owner.client.rpc('share_set_role', { p_root: root, p_user: guest.id, p_role: 'edit' })).data, true);
    for (let i = 0; i < 100 && heard.length === 0; i += 1) await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(heard, [{ r: root, a: 'edit' }]);

    const push = await guestDevice.from('document_updates').insert({ document_id: child, body: hex([2]) }).select('seq');
    assert.deepEqual(push.data, [{ seq: 1 }]);
    const byGuest = await owner.client.from('documents').select('content_updated_by').eq('id', child).single();
    assert.equal(byGuest.data!.content_updated_by, guest.id);
    assert.equal((await guestDevice.from('documents').upsert({ id: child, workspace_id: ws, parent_id: root, title: 'Renamed' })).error, null);

    const mine = uuid();
    const made = await guestDevice.from('documents').upsert({ id: mine, workspace_id: ws, parent_id: child, title: 'Guest page', created_by: owner.id }).select('created_by');
    assert.deepEqual(made.data, [{ created_by: guest.id }]);
    assert.equal((await guestDevice.from('documents').update({ parent_id: root }).eq('id', mine)).error, null);
    assert.equal((await guestDevice.from('documents').update({ deleted_at: new Date().toISOString() }).eq('id', mine)).error, null);

    const outside = await guestDevice.from('documents').upsert({ id: uuid(), workspace_id: ws, parent_id: hidden, title: 'Sneaky' });
    assert.equal(outside.error?.code, '42501');
    const moveOut = await guestDevice.from('documents').update({ parent_id: hidden }).eq('id', child);
    assert.equal(moveOut.error?.code, '42501', 'not the guest\'s page, and outside the subtree');
    const trashOwners = await guestDevice.from('documents').update({ deleted_at: new Date().toISOString() }).eq('id', child);
    assert.equal(trashOwners.error?.code, '42501');
    const purge = await guestDevice.rpc('purge_documents', { p_ids: [mine] });
    assert.deepEqual(purge.data, [{ document_id: mine, outcome: 'forbidden' }]);

    // a picture of the shared page goes to the owner's folder, and the guest reads it back through the page
    const bytes = new Uint8Array([1, 2, 3, 4]);
    const hash = createHash('sha256').update(bytes).digest('hex');
    const upload = await guestDevice.storage.from('attachments').upload(`${owner.id}/${hash}.png`, bytes, { upsert: false, contentType: 'image/png' });
    assert.equal(upload.error, null);
    assert.ok((await guestDevice.storage.from('attachments').download(`${owner.id}/${hash}.png`)).error, 'no page refers to it yet');
    assert.equal((await guestDevice.rpc('set_document_image_refs', { doc: child, hashes: [hash] })).error, null);
    assert.equal((await guestDevice.storage.from('attachments').download(`${owner.id}/${hash}.png`)).error, null);
    const ownerOnly = createHash('sha256').update('owner only').digest('hex');
    await owner.client.storage.from('attachments').upload(`${owner.id}/${ownerOnly}.png`, new Uint8Array([9]), { upsert: true });
    const listed = await guestDevice.storage.from('attachments').list(owner.id);
    assert.deepEqual(listed.data!.map((o) => o.name), [`${hash}.png`], 'a guest lists only pictures of pages they can see');
    assert.ok((await guestDevice.storage.from('attachments').download(`${owner.id}/${ownerOnly}.png`)).error);
  });

  test('channels of the share: the guest may hear "share:" of the root but never the whole workspace', async () => {
    await guestDevice.realtime.setAuth((await guestDevice.auth.getSession()).data.session!.access_token);
    const status = (name: string) =>
      new Promise<string>((resolve) => guestDevice.channel(name, { config: { private: true } }).subscribe((s) => s !== 'CLOSED' && resolve(s)));
    assert.equal(await status(`share:${root}`), 'SUBSCRIBED');
    assert.equal(await status(`ws:${ws}`), 'CHANNEL_ERROR');
    assert.equal(await status(`share:${hidden}`), 'CHANNEL_ERROR');
  });

  test('removing the guest ends their access; leaving tells the owner', async () => {
    assert.equal((await owner.client.rpc('share_remove', { p_root: root, p_user: guest.id })).data, true);
    assert.deepEqual((await guestDevice.from('documents').select('id').eq('workspace_id', ws)).data, []);
    assert.equal((await guestDevice.rpc('page_role', { p_page: child })).data, null);
    assert.equal((await guestDevice.rpc('share_leave', { p_root: root })).data, false);

    const other = await account('leaver');
    assert.equal(await invite(owner.client, { root, email: other.email, role: 'view' }), 'ok');
    const signedIn = await device(other.email);
    assert.equal((await signedIn.rpc('shared_with_me')).data!.length, 1);
    assert.equal((await signedIn.rpc('share_leave', { p_root: root })).data, true);
    assert.equal((await signedIn.rpc('shared_with_me')).data!.length, 0);
  });

  test('an owner\'s account going away ends shares with "owner_gone"', async () => {
    const o = await account('leaving-owner');
    const g = await account('left-guest');
    const w = await workspace(o.client, o.id);
    const r = await page(o.client, w);
    assert.equal(await invite(o.client, { root: r, email: g.email, role: 'edit' }), 'ok');
    const gd = await device(g.email);
    await adminDb().query('delete from auth.users where id = $1', [o.id]);
    assert.deepEqual((await gd.rpc('share_endings_mine')).data, [{ root_id: r, reason: 'owner_gone' }]);
    assert.deepEqual((await gd.rpc('shared_with_me')).data, []);
  });
});
