import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { KEY, URL_, account, adminDb, setPlan, type Account } from './helpers.js';

let a: Account;
let b: Account;
before(async () => {
  a = await account('pics');
  b = await account('peek');
});
after(async () => {
  await adminDb().end();
});

function picture(seed: string): { bytes: Uint8Array; hash: string } {
  const bytes = new Uint8Array(createHash('sha512').update(seed).digest());
  return { bytes, hash: createHash('sha256').update(bytes).digest('hex') };
}

describe('attachments', () => {
  test('upload, download, list and the missing-object answer', async () => {
    const { bytes, hash } = picture('one');
    const name = `${a.id}/${hash}.png`;
    const up = await a.client.storage.from('attachments').upload(name, bytes, { contentType: 'image/png', upsert: true });
    assert.equal(up.error, null);
    const again = await a.client.storage.from('attachments').upload(name, bytes, { contentType: 'image/png', upsert: true });
    assert.equal(again.error, null, 'replacing an own object is allowed');

    const down = await a.client.storage.from('attachments').download(name);
    assert.deepEqual(new Uint8Array(await down.data!.arrayBuffer()), bytes);
    assert.equal(down.data!.type, 'image/png');

    const blob = picture('two');
    const viaForm = await a.client.storage.from('attachments').upload(`${a.id}/${blob.hash}.webp`, new Blob([blob.bytes], { type: 'image/webp' }));
    assert.equal(viaForm.error, null);

    const list = await a.client.storage.from('attachments').list(a.id, { limit: 1000, offset: 0, sortBy: { column: 'name', order: 'asc' } });
    assert.deepEqual(list.data!.map((o) => [o.name, o.metadata.size]).sort(), [[`${hash}.png`, 64], [`${blob.hash}.webp`, 64]].sort());

    const missing = await a.client.storage.from('attachments').download(`${a.id}/${'0'.repeat(64)}.png`);
    assert.ok(missing.error);
    const raw = await fetch(`${URL_}/storage/v1/object/attachments/${a.id}/${'0'.repeat(64)}.png`, {
      headers: { apikey: KEY, authorization: `Bearer ${(await a.client.auth.getSession()).data.session!.access_token}` },
    });
    assert.equal(raw.status, 404);
    assert.match((await raw.json()).message, /not found/);

    const usage = await a.client.rpc('my_storage_usage');
    assert.equal(usage.data![0].object_bytes, 128);
  });

  test('another account can neither read nor add to someone\'s folder; duplicates and limits refuse', async () => {
    const { bytes, hash } = picture('three');
    const name = `${a.id}/${hash}.jpg`;
    assert.equal((await a.client.storage.from('attachments').upload(name, bytes, { upsert: false })).error, null);
    const dup = await a.client.storage.from('attachments').upload(name, bytes, { upsert: false });
    assert.match(dup.error!.message, /already exists/);

    const peek = await b.client.storage.from('attachments').download(name);
    assert.ok(peek.error);
    const listed = await b.client.storage.from('attachments').list(a.id);
    assert.deepEqual(listed.data, []);
    const intrude = await b.client.storage.from('attachments').upload(`${a.id}/${picture('x').hash}.png`, bytes, { upsert: false });
    assert.equal((intrude.error as { statusCode?: string }).statusCode, '403');

    await setPlan(b.id, { max_picture_bytes: 100 });
    const first = picture('b1');
    assert.equal((await b.client.storage.from('attachments').upload(`${b.id}/${first.hash}.png`, first.bytes)).error, null);
    const second = picture('b2');
    const over = await b.client.storage.from('attachments').upload(`${b.id}/${second.hash}.png`, second.bytes);
    assert.match(over.error!.message, /^nuvel_picture_limit/);
  });

  test('the public updates area is readable without a session', async () => {
    const id = (await adminDb().query(`insert into storage.objects (bucket_id, name, metadata) values ('updates', 'key2/latest.json', '{"mimetype":"application/json","size":2}') returning id`)).rows[0].id;
    await adminDb().query('insert into standin.blobs (object_id, data) values ($1, $2)', [id, Buffer.from('{}')]);
    const res = await fetch(`${URL_}/storage/v1/object/public/updates/key2/latest.json`);
    assert.equal(res.status, 200);
    assert.equal(await res.text(), '{}');
    const priv = await fetch(`${URL_}/storage/v1/object/public/attachments/${a.id}/${picture('one').hash}.png`, { headers: { apikey: KEY } });
    assert.equal(priv.status, 404);
  });
});
