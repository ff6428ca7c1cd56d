import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { account, adminDb, client, hex, page, setPlan, uuid, workspace, type Account } from './helpers.js';

let a: Account;
let b: Account;
before(async () => {
  a = await account('owner');
  b = await account('stranger');
  await adminDb().query("update public.accounts set plan = 'pro' where user_id = $1", [a.id]);
});
after(async () => {
  await adminDb().end();
});

describe('workspaces and pages', () => {
  test('an owner reads only their own workspaces and cannot sign one to someone else', async () => {
    const ws = await workspace(a.client, a.id);
    const theirs = await b.client.from('workspaces').upsert({ id: uuid(), owner_id: a.id, name: 'X' });
    assert.equal(theirs.status, 403);
    assert.equal(theirs.error?.code, '42501');
    const seen = await b.client.from('workspaces').select('id,name');
    assert.ok(!seen.data!.some((w) => w.id === ws));
    const steal = await b.client.from('workspaces').upsert({ id: ws, owner_id: b.id, name: 'Mine' });
    assert.equal(steal.error?.code, '42501', 'an upsert onto another account\'s id fails, never updates');
    const mine = await a.client.from('workspaces').select('id,name').eq('id', ws);
    assert.deepEqual(mine.data, [{ id: ws, name: 'Work' }]);
  });

  test('server columns come from the session and metadata times rise by at least a millisecond', async () => {
    const ws = await workspace(a.client, a.id);
    const id = uuid();
    const put = await a.client
      .from('documents')
      .upsert({ id, workspace_id: ws, parent_id: null, title: 'T', order: 2, created_by: b.id, log_seq: 99, purged_at: new Date().toISOString() })
      .select('created_by,log_seq,purged_at,updated_at,created_at');
    assert.equal(put.error, null);
    const row = put.data![0];
    assert.equal(row.created_by, a.id);
    assert.equal(row.log_seq, 0);
    assert.equal(row.purged_at, null);

    const t0 = Date.parse(row.updated_at);
    const renamed = await a.client.from('documents').update({ title: 'T2' }).eq('id', id).select('updated_at');
    const t1 = Date.parse(renamed.data![0].updated_at);
    assert.ok(t1 > t0, 'a metadata change is strictly newer in whole milliseconds');
    const same = await a.client.from('documents').update({ title: 'T2' }).eq('id', id).select('updated_at');
    assert.equal(Date.parse(same.data![0].updated_at), t1, 'no change keeps the time');

    const other = await workspace(a.client, a.id, 'Other');
    const move = await a.client.from('documents').update({ workspace_id: other }).eq('id', id);
    assert.equal(move.error?.code, '42501', 'pages never move between workspaces');
  });

  test('a row written only to exist makes a missing page and leaves another computer\'s newer details alone', async () => {
    const ws = await workspace(a.client, a.id);
    const id = uuid();
    const made = await a.client.from('documents').upsert({ id, workspace_id: ws, title: 'First', order: 1 }, { ignoreDuplicates: true });
    assert.equal(made.error, null);
    const renamed = await a.client.from('documents').update({ title: 'Renamed elsewhere' }).eq('id', id).select('updated_at');
    const stale = await a.client.from('documents').upsert({ id, workspace_id: ws, title: 'First', order: 1, deleted_at: null }, { ignoreDuplicates: true });
    assert.equal(stale.error, null);
    const row = await a.client.from('documents').select('title,updated_at').eq('id', id).single();
    assert.deepEqual(row.data, { title: 'Renamed elsewhere', updated_at: renamed.data![0].updated_at });
  });

  test('details made later win whatever order they arrive in; unstamped changes count as made now; a future time counts as now', async () => {
    const ws = await workspace(a.client, a.id);
    const id = uuid();
    const base = Date.now() - 60_000;
    const put = (fields: Record<string, unknown>) =>
      a.client.from('documents').upsert({ id, workspace_id: ws, ...fields }).select('title,icon,order,details_at').single();
    assert.equal((await put({ title: 'Start', order: 1, details_at: base })).data!.details_at, base);
    // Made offline on two computers: B's later rename arrives first, A's earlier one after it.
    const later = await put({ title: 'From B', order: 2, details_at: base + 1_500 });
    const earlier = await put({ title: 'From A', icon: 'x', order: 3, details_at: base });
    assert.equal(earlier.error, null);
    assert.deepEqual(earlier.data, later.data, 'the earlier details answer with the ones the cloud keeps');
    assert.deepEqual(later.data, { title: 'From B', icon: null, order: 2, details_at: base + 1_500 });
    // The other order: the later one replaces the earlier.
    assert.equal((await put({ title: 'Later still', details_at: base + 3_000 })).data!.title, 'Later still');

    const plain = await a.client.from('documents').update({ title: 'No time sent' }).eq('id', id).select('details_at').single();
    assert.ok(plain.data!.details_at >= Date.now() - 5_000, 'a change without a time is made now');
    const ahead = await put({ title: 'Clock ahead', details_at: Date.now() + 3_600_000 });
    assert.ok(ahead.data!.details_at <= Date.now() + 1_000, 'a time ahead of the server is taken as now');
    const trash = await a.client.from('documents').update({ deleted_at: new Date().toISOString() }).eq('id', id).select('title,details_at').single();
    assert.deepEqual(trash.data, { title: 'Clock ahead', details_at: ahead.data!.details_at }, 'trashing leaves the details and their time');
  });

  test('keyset paging, filters, counts and single rows behave as the client expects', async () => {
    const ws = await workspace(a.client, a.id);
    const ids = await Promise.all([1, 2, 3, 4, 5].map((n) => page(a.client, ws, { title: `P${n}`, order: n })));
    await a.client.from('documents').update({ deleted_at: new Date().toISOString() }).eq('id', ids[0]);
    const sorted = [...ids].sort();
    const first = await a.client.from('documents').select('id,log_seq').eq('workspace_id', ws).order('id', { ascending: true }).limit(2);
    assert.deepEqual(first.data!.map((r) => r.id), sorted.slice(0, 2));
    const next = await a.client.from('documents').select('id').eq('workspace_id', ws).gt('id', sorted[1]).order('id').limit(2);
    assert.deepEqual(next.data!.map((r) => r.id), sorted.slice(2, 4));
    const live = await a.client.from('documents').select('id').eq('workspace_id', ws).is('deleted_at', null);
    assert.equal(live.data!.length, 4);
    const some = await a.client.from('documents').select('id,title').in('id', [ids[1], ids[2]]).order('id');
    assert.equal(some.data!.length, 2);
    const count = await a.client.from('documents').select('id', { count: 'exact', head: true }).eq('workspace_id', ws).not('deleted_at', 'is', null);
    assert.equal(count.count, 1);
    const ranged = await a.client.from('documents').select('id').eq('workspace_id', ws).order('id').range(1, 2);
    assert.deepEqual(ranged.data!.map((r) => r.id), sorted.slice(1, 3));
    const none = await a.client.from('documents').select('id').eq('id', uuid()).single();
    assert.equal(none.status, 406);
    assert.equal(none.error?.code, 'PGRST116');
    const maybe = await a.client.from('documents').select('id').eq('id', uuid()).maybeSingle();
    assert.equal(maybe.data, null);
    assert.equal(maybe.error, null);
  });

  test('a second account can neither read nor write the first one\'s pages', async () => {
    const ws = await workspace(a.client, a.id);
    const d = await page(a.client, ws, { title: 'Private' });
    assert.deepEqual((await b.client.from('documents').select('id').eq('workspace_id', ws)).data, []);
    const upd = await b.client.from('document_updates').insert({ document_id: d, body: hex([9]) }).select('seq');
    assert.equal(upd.status, 403);
    assert.equal(upd.error?.code, '42501');
    const upsert = await b.client.from('documents').upsert({ id: d, workspace_id: ws, title: 'Hijack' });
    assert.equal(upsert.error?.code, '42501');
    await b.client.from('documents').update({ title: 'Hijack' }).eq('id', d);
    const own = await b.client.rpc('cloud_log_pull', { p_document: d, p_after: null });
    assert.deepEqual(own.data, [], 'no access looks like no page');
    assert.equal((await b.client.rpc('page_role', { p_page: d })).data, null);
    assert.equal((await a.client.rpc('page_role', { p_page: d })).data, 'owner');
    const title = await a.client.from('documents').select('title').eq('id', d).single();
    assert.equal(title.data!.title, 'Private');
    const purge = await b.client.rpc('purge_documents', { p_ids: [d] });
    assert.deepEqual(purge.data, [{ document_id: d, outcome: 'missing' }]);
  });
});

describe('cloud log', () => {
  test('each page\'s log is gapless from 1 and pulls answer head, snapshot and updates', async () => {
    const ws = await workspace(a.client, a.id);
    const d = await page(a.client, ws);
    const other = await device(a);
    for (const [i, c] of [a.client, other, a.client].entries()) {
      const r = await c.from('document_updates').insert({ document_id: d, body: hex([i, 255]) }).select('seq');
      assert.deepEqual(r.data, [{ seq: i + 1 }]);
    }
    const row = await a.client.from('documents').select('log_seq,content_updated_by,content_updated_at').eq('id', d).single();
    assert.equal(row.data!.log_seq, 3);
    assert.equal(row.data!.content_updated_by, a.id);
    assert.ok(row.data!.content_updated_at);

    const all = await a.client.rpc('cloud_log_pull', { p_document: d, p_after: null });
    assert.deepEqual(all.data, [
      { kind: 'head', seq: 3, body: null },
      { kind: 'snapshot', seq: 0, body: null },
      { kind: 'update', seq: 1, body: '\\x00ff' },
      { kind: 'update', seq: 2, body: '\\x01ff' },
      { kind: 'update', seq: 3, body: '\\x02ff' },
    ]);
    const tail = await a.client.rpc('cloud_log_pull', { p_document: d, p_after: 2 });
    assert.deepEqual(tail.data, [
      { kind: 'head', seq: 3, body: null },
      { kind: 'update', seq: 3, body: '\\x02ff' },
    ]);
  });

  test('an update for a page the cloud lacks is a foreign-key refusal the client retries', async () => {
    const r = await a.client.from('document_updates').insert({ document_id: uuid(), body: hex([1]) }).select('seq');
    assert.equal(r.status, 409);
    assert.equal(r.error?.code, '23503');
  });
});

async function device(acc: Account) {
  const { device: make } = await import('./helpers.js');
  return make(acc.email);
}

describe('trash, purge and deleted workspaces', () => {
  test('purge answers "live" outside the Trash, purges from it, and writes then refuse with document_purged', async () => {
    const ws = await workspace(a.client, a.id);
    const d = await page(a.client, ws);
    await a.client.from('document_updates').insert({ document_id: d, body: hex([1]) });
    assert.deepEqual((await a.client.rpc('purge_documents', { p_ids: [d] })).data, [{ document_id: d, outcome: 'live' }]);
    await a.client.from('documents').update({ deleted_at: new Date().toISOString() }).eq('id', d);
    assert.deepEqual((await a.client.rpc('purge_documents', { p_ids: [d] })).data, [{ document_id: d, outcome: 'purged' }]);
    assert.deepEqual((await a.client.rpc('purge_documents', { p_ids: [d] })).data, [{ document_id: d, outcome: 'purged' }], 'idempotent');

    const tomb = await a.client.from('documents').select('purged_at').eq('id', d).single();
    assert.ok(tomb.data!.purged_at, 'the row stays as a tombstone');
    const write = await a.client.from('document_updates').insert({ document_id: d, body: hex([2]) }).select('seq');
    assert.equal(write.status, 400);
    assert.equal(write.error?.code, 'P0001');
    assert.match(write.error!.message, /^document_purged/);
    const upsert = await a.client.from('documents').upsert({ id: d, workspace_id: ws, title: 'Back' });
    assert.match(upsert.error!.message, /^document_purged/);
    assert.deepEqual((await a.client.rpc('my_removed_documents', { p_ids: [d, uuid()] })).data, [d]);
    assert.deepEqual((await b.client.rpc('my_removed_documents', { p_ids: [d] })).data, []);
  });

  test('deleting a workspace leaves a tombstone only its owner sees, and refuses writes into it', async () => {
    const ws = await workspace(a.client, a.id);
    const d = await page(a.client, ws);
    assert.equal((await a.client.from('workspaces').delete().eq('id', ws)).error, null);
    assert.deepEqual((await a.client.from('workspace_tombstones').select('id').in('id', [ws])).data, [{ id: ws }]);
    assert.deepEqual((await b.client.from('workspace_tombstones').select('id').in('id', [ws])).data, []);
    const again = await a.client.from('workspaces').upsert({ id: ws, owner_id: a.id, name: 'Again' });
    assert.equal(again.status, 400);
    assert.match(again.error!.message, /^workspace_deleted/);
    const doc = await a.client.from('documents').upsert({ id: uuid(), workspace_id: ws, title: 'New' });
    assert.match(doc.error!.message, /^workspace_deleted/);
    const row = await a.client.from('documents').select('purged_at').eq('id', d).single();
    assert.ok(row.data!.purged_at);
  });
});

describe('plans, quotas and rates', () => {
  test('plan limits refuse with their words and count against the owner', async () => {
    const c = await account('planned');
    await setPlan(c.id, { max_workspaces: 1, max_docs: 2 });
    const ws = await workspace(c.client, c.id);
    const second = await c.client.from('workspaces').upsert({ id: uuid(), owner_id: c.id, name: 'Two' });
    assert.equal(second.status, 400);
    assert.match(second.error!.message, /^nuvel_workspace_limit/);
    await page(c.client, ws);
    const trashed = await page(c.client, ws);
    await c.client.from('documents').update({ deleted_at: new Date().toISOString() }).eq('id', trashed);
    const third = await c.client.from('documents').upsert({ id: uuid(), workspace_id: ws, title: 'Three' });
    assert.match(third.error!.message, /^nuvel_doc_limit/, 'the Trash counts');
    const usage = await c.client.rpc('my_plan_usage');
    assert.deepEqual(usage.data, {
      workspaces: 1, docs: 2, docs_in_trash: 1, picture_bytes: 0, max_workspaces: 1, max_docs: 2,
      max_picture_bytes: 1000000000, docs_by_workspace: [{ workspace_id: ws, docs: 2, docs_in_trash: 1 }],
    });
  });

  test('storage quota, item size and write rate refuse with their words', async () => {
    const c = await account('quota');
    const ws = await workspace(c.client, c.id);
    const d = await page(c.client, ws);
    await setPlan(c.id, { quota_bytes: 10, max_item_bytes: 8 });
    const big = await c.client.from('document_updates').insert({ document_id: d, body: hex([1, 2, 3, 4, 5, 6, 7, 8, 9]) });
    assert.match(big.error!.message, /^nuvel_too_large/);
    assert.equal((await c.client.from('document_updates').insert({ document_id: d, body: hex([1, 2, 3, 4, 5, 6]) })).error, null);
    const full = await c.client.from('document_updates').insert({ document_id: d, body: hex([1, 2, 3, 4, 5]) });
    assert.equal(full.status, 400);
    assert.match(full.error!.message, /^nuvel_account_full/);
    const usage = await c.client.rpc('my_storage_usage');
    assert.deepEqual(usage.data, [{ document_bytes: 6, version_bytes: 0, object_bytes: 0, total_bytes: 6, quota_bytes: 10, unlimited: false }]);

    await setPlan(c.id, { quota_bytes: 1e9, max_item_bytes: 1e6, max_writes_per_minute: 2 });
    await adminDb().query('update public.accounts set writes_in_window = 0, writes_window = now() where user_id = $1', [c.id]);
    await c.client.from('document_updates').insert({ document_id: d, body: hex([1]) });
    await c.client.from('document_updates').insert({ document_id: d, body: hex([1]) });
    const limited = await c.client.from('document_updates').insert({ document_id: d, body: hex([1]) });
    assert.match(limited.error!.message, /^nuvel_write_limit/);
  });
});

describe('small procedures', () => {
  test('feedback works without a session, is idempotent and refuses with whole-message words', async () => {
    const anon = client();
    const base = { p_id: uuid(), p_message: 'Hello', p_app_version: '1.0.0', p_os_version: '12', p_include_email: true, p_platform: 'linux' };
    assert.equal((await anon.rpc('submit_feedback', base)).error, null);
    assert.equal((await anon.rpc('submit_feedback', base)).error, null);
    const cases: [Record<string, unknown>, string][] = [
      [{ p_id: null }, 'feedback_no_id'],
      [{ p_message: '   ' }, 'feedback_empty'],
      [{ p_message: 'x'.repeat(5001) }, 'feedback_too_long'],
      [{ p_platform: 'plan9' }, 'feedback_bad_platform'],
    ];
    for (const [change, word] of cases) {
      const r = await a.client.rpc('submit_feedback', { ...base, p_id: uuid(), ...change });
      assert.equal(r.error?.message, word);
      assert.equal(r.status, 400);
    }
    const row = await adminDb().query('select user_id, email from public.feedback where id = $1', [base.p_id]);
    assert.deepEqual(row.rows, [{ user_id: null, email: null }], 'no e-mail without a session');
  });

  test('flags, install report, retention and a missing procedure', async () => {
    const flags = await a.client.rpc('my_flags');
    assert.deepEqual(flags.data!.map((f: { key: string }) => f.key), ['shared-sync', 'test-flag']);
    assert.equal(flags.data![0].enabled, false);
    await adminDb().query('update public.accounts set min_app_version = $2 where user_id = $1', [a.id, '2.0.0']);
    const report = await a.client.rpc('report_install', { p_install_id: uuid(), p_platform: 'linux', p_app_version: '1.0.0', p_os_version: '12', p_required_version: null });
    assert.equal(report.data, '2.0.0');
    const bad = await a.client.rpc('report_install', { p_install_id: 'nope', p_platform: 'linux', p_app_version: '1', p_os_version: null, p_required_version: null });
    assert.equal(bad.status, 400);
    const retention = await a.client.rpc('my_retention');
    assert.equal(retention.data![0].max_versions_per_doc, 500, 'the account is on the pro plan');
    const missing = await a.client.rpc('no_such_procedure', { p_workspace: uuid() });
    assert.equal(missing.status, 404);
    assert.equal(missing.error?.code, 'PGRST202');
    const anonFlags = await client().rpc('my_plan_usage');
    assert.equal(anonFlags.status, 401);
  });

  test('versions: duplicate uploads are ignored, the count cap drops whole epochs', async () => {
    const v = await account('versions');
    const ws = await workspace(v.client, v.id);
    const d = await page(v.client, ws);
    await setPlan(v.id, { max_versions_per_doc: 2, max_version_age_days: 0 }); // no age limit: only the cap
    const base = uuid();
    const times = ['2024-01-01T00:00:00.000Z', '2024-01-02T00:00:00.000Z', '2024-01-03T00:00:00.000Z'];
    const rows = [
      { id: base, document_id: d, is_baseline: true, base_version_id: null, payload: hex([1]), kind: 'auto', label: null, size_bytes: 1, created_at: times[0] },
      { id: uuid(), document_id: d, is_baseline: false, base_version_id: base, payload: hex([2]), kind: 'auto', label: null, size_bytes: 1, created_at: times[1] },
      { id: uuid(), document_id: d, is_baseline: true, base_version_id: null, payload: hex([3]), kind: 'manual', label: 'Mine', size_bytes: 1, created_at: times[2] },
    ];
    for (const row of rows) {
      const r = await v.client.from('document_versions').upsert(row, { ignoreDuplicates: true }).select('created_at');
      assert.equal(r.error, null);
    }
    const dup = await v.client.from('document_versions').upsert(rows[0], { ignoreDuplicates: true }).select('created_at');
    assert.deepEqual(dup.data, []);
    const over = await v.client.rpc('versions_over_count_cap', { p_document: d, p_extra: 1 });
    assert.deepEqual(over.data!.map((v: { cap_version_id: string }) => v.cap_version_id).sort(), [rows[0].id, rows[1].id].sort());
    const wrong = await v.client.rpc('commit_version_count_cap', { p_document: d, p_expected: [rows[0].id], p_extra: 1 });
    assert.equal(wrong.error, null, JSON.stringify(wrong.error));
    assert.equal(wrong.data![0].cas_status, 'MISMATCH');
    const ok = await v.client.rpc('commit_version_count_cap', { p_document: d, p_expected: [rows[0].id, rows[1].id], p_extra: 1 });
    assert.equal(ok.data![0].cas_status, 'COMMITTED');
    const left = await v.client.from('document_versions').select('id', { count: 'exact', head: true }).eq('document_id', d).is('deleted_at', null);
    assert.equal(left.count, 1);
  });
});
