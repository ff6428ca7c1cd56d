import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import * as Y from 'yjs';
import { account, adminDb, closeAll, page, uuid, workspace, type Account } from './helpers.js';

let a: Account;
let b: Account;
before(async () => {
  a = await account('upkeep');
  b = await account('onlooker');
});
after(async () => {
  await closeAll(a.client, b.client);
  await adminDb().end();
});

const hexOf = (bytes: Uint8Array) => '\\x' + Buffer.from(bytes).toString('hex');

// A page document as the editor writes it, one update per call of `say`.
function editor() {
  const doc = new Y.Doc();
  const updates: Uint8Array[] = [];
  doc.on('update', (update: Uint8Array) => updates.push(update));
  const say = (text: string) => {
    const paragraph = new Y.XmlElement('paragraph');
    paragraph.insert(0, [new Y.XmlText(text)]);
    doc.getXmlFragment('default').push([paragraph]);
  };
  return { updates, say };
}

async function send(d: string, update: Uint8Array): Promise<void> {
  const r = await a.client.from('document_updates').insert({ document_id: d, body: hexOf(update) });
  assert.equal(r.error, null);
}

async function until<T>(what: () => Promise<T | undefined>, ms = 5000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = await what();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error(`nothing within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Writes below the access rules, as the service's own jobs may.
async function asService(sql: string, params: unknown[]): Promise<void> {
  const c = await adminDb().connect();
  try {
    await c.query('begin');
    await c.query('set local session_replication_role = replica');
    await c.query(sql, params);
    await c.query('commit');
  } finally {
    c.release();
  }
}

describe('upkeep', () => {
  test('search text is built from the cloud log, pulled by revision, and only by those who may read the page', async () => {
    const ws = await workspace(a.client, a.id);
    const d = await page(a.client, ws, { title: 'Notes' });
    const page1 = editor();
    page1.say('Harbour   lights');
    await send(d, page1.updates[0]);
    type Row = { kind: string; rev: number; document_id: string | null; text: string | null; text_v: number | null; built_seq: number | null };
    const pull = async (after: number) => (await a.client.rpc('search_text_pull', { p_workspace: ws, p_after: after, p_limit: 200 })).data as Row[];
    const first = await until(async () => (await pull(0)).find((r) => r.kind === 'row' && r.built_seq === 1));
    assert.deepEqual({ ...first, rev: 0 }, { kind: 'row', rev: 0, document_id: d, text: 'Harbour lights', text_v: 1, built_seq: 1 });

    page1.say('Second line');
    await send(d, page1.updates[1]);
    const later = await until(async () => {
      const rows = await pull(first.rev);
      return rows.some((r) => r.kind === 'row') ? rows : undefined;
    });
    assert.deepEqual(
      later.map((r) => [r.kind, r.text, r.built_seq]),
      [['head', null, null], ['row', 'Harbour lights\nSecond line', 2]],
    );
    assert.ok(later[0].rev > first.rev && later[0].rev === later[1].rev);

    const foreign = await b.client.rpc('search_text_pull', { p_workspace: ws, p_after: 0, p_limit: 200 });
    assert.deepEqual(foreign.data, [{ kind: 'head', rev: 0, document_id: null, text: null, text_v: null, built_seq: null }]);
    assert.deepEqual((await b.client.rpc('search_text_for', { p_ids: [d] })).data, []);
    const mine = await a.client.rpc('search_text_for', { p_ids: [d, uuid()] });
    assert.deepEqual(mine.data, [{ document_id: d, text: 'Harbour lights\nSecond line', text_v: 1, built_seq: 2 }]);
  });

  test('a long log is folded into a snapshot that holds everything, and pulls after it still read on', async () => {
    const ws = await workspace(a.client, a.id);
    const d = await page(a.client, ws);
    const words = editor();
    for (let n = 1; n <= 24; n++) {
      words.say(`word ${n}`);
      await send(d, words.updates[n - 1]);
    }
    type Entry = { kind: string; seq: number; body: string | null };
    const whole = await until(async () => {
      const rows = (await a.client.rpc('cloud_log_pull', { p_document: d, p_after: null })).data as Entry[];
      return rows.find((r) => r.kind === 'snapshot' && r.seq > 0) ? rows : undefined;
    });
    const snapshot = whole.find((r) => r.kind === 'snapshot')!;
    const doc = new Y.Doc();
    for (const row of whole.filter((r) => r.body)) Y.applyUpdate(doc, Buffer.from(row.body!.slice(2), 'hex'));
    assert.equal(doc.getXmlFragment('default').length, 24, 'every word is still there');
    assert.ok(whole.filter((r) => r.kind === 'update').every((r) => r.seq > snapshot.seq));

    words.say('word 25');
    await send(d, words.updates[24]);
    const tail = (await a.client.rpc('cloud_log_pull', { p_document: d, p_after: 24 })).data as Entry[];
    assert.deepEqual(tail.map((r) => [r.kind, r.seq]), [['head', 25], ['update', 25]]);

    const stored = await adminDb().query(
      `select (select coalesce(sum(octet_length(body)), 0) from public.document_updates u join public.documents x on x.id = u.document_id where x.owner_id = $1)
            + (select coalesce(sum(octet_length(body)), 0) from public.document_snapshots s join public.documents x on x.id = s.document_id where x.owner_id = $1) as bytes,
              (select document_bytes from public.accounts where user_id = $1) as counted`,
      [a.id],
    );
    assert.equal(Number(stored.rows[0].counted), Number(stored.rows[0].bytes), 'storage counts the snapshot as it did the log');
  });

  test('open invitations, old versions and pages long in the Trash expire by the plan', async () => {
    const ws = await workspace(a.client, a.id);
    const old = new Date(Date.now() - 40 * 86_400_000).toISOString();
    const trashed = await page(a.client, ws, { title: 'Gone soon' });
    const recent = await page(a.client, ws, { title: 'Just trashed' });
    for (const id of [trashed, recent]) await a.client.from('documents').update({ deleted_at: new Date().toISOString() }).eq('id', id);
    await asService('update public.documents set deleted_at = $2 where id = $1', [trashed, old]);

    const d = await page(a.client, ws, { title: 'Versions' });
    const [base, delta, manual, newest] = [uuid(), uuid(), uuid(), uuid()];
    const version = (id: string, base_version_id: string | null, kind: string, created_at: string) => ({
      id, document_id: d, is_baseline: base_version_id === null, base_version_id, payload: '\\x01', kind, label: null, size_bytes: 1, created_at,
    });
    const rows = [version(base, null, 'auto', old), version(delta, base, 'auto', old), version(manual, null, 'manual', old), version(newest, null, 'auto', new Date().toISOString())];
    for (const row of rows) assert.equal((await a.client.from('document_versions').upsert(row, { ignoreDuplicates: true })).error, null);

    const invite = uuid();
    await adminDb().query(
      "insert into public.share_invites (id, root_id, owner_id, email, role, expires_at) values ($1, $2, $3, 'later@example.test', 'view', now() - interval '1 minute')",
      [invite, d, a.id],
    );

    await until(async () => {
      const r = await adminDb().query('select purged_at from public.documents where id = $1', [trashed]);
      return r.rows[0].purged_at ? true : undefined;
    });
    const pages = await adminDb().query('select id, purged_at is not null as purged from public.documents where id = any($1) order by title', [[trashed, recent]]);
    assert.deepEqual(pages.rows.map((r) => r.purged), [true, false]);
    const left = await until(async () => {
      const r = await a.client.from('document_versions').select('id').eq('document_id', d).is('deleted_at', null);
      return r.data!.length === 2 ? r.data!.map((v) => v.id).sort() : undefined;
    });
    assert.deepEqual(left, [manual, newest].sort(), 'the old automatic epoch goes whole; manual and newest stay');
    // The invitation is written after the rest, so the rounds that ended the others may have run before it.
    await until(async () => {
      const r = await adminDb().query('select status from public.share_invites where id = $1', [invite]);
      return r.rows[0].status === 'expired' ? true : undefined;
    });
  });
});
