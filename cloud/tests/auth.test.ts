import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { KEY, PASSWORD, URL_, account, client, latestCode, uniqueEmail } from './helpers.js';

describe('sign-in', () => {
  test('sign-up sends a code; the code confirms the address and gives a session', async () => {
    const email = uniqueEmail('new');
    const c = client();
    const signUp = await c.auth.signUp({ email, password: PASSWORD, options: { data: { name: 'Ada', signup_platform: 'linux' } } });
    assert.equal(signUp.error, null);
    assert.equal(signUp.data.session, null);
    assert.ok(signUp.data.user!.identities!.length > 0);

    const early = await c.auth.signInWithPassword({ email, password: PASSWORD });
    assert.equal(early.error?.code, 'email_not_confirmed');

    const wrong = await c.auth.verifyOtp({ type: 'signup', email, token: '000000' === (await latestCode(email)) ? '111111' : '000000' });
    assert.equal(wrong.error?.code, 'otp_expired');
    assert.equal(wrong.error?.status, 403);

    const { data, error } = await c.auth.verifyOtp({ type: 'signup', email, token: await latestCode(email) });
    assert.equal(error, null);
    assert.equal(data.user!.email, email);
    assert.equal(data.user!.user_metadata.name, 'Ada');
    const parts = data.session!.access_token.split('.');
    assert.equal(parts.length, 3);
    const claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString());
    assert.equal(claims.sub, data.user!.id);
    assert.equal(claims.role, 'authenticated');
    assert.ok(claims.exp > claims.iat && claims.session_id);

    const reuse = await client().auth.verifyOtp({ type: 'signup', email, token: await latestCode(email) });
    assert.equal(reuse.error?.code, 'otp_expired', 'a code works once');

    const again = await client().auth.signUp({ email, password: PASSWORD });
    assert.equal(again.error, null);
    assert.deepEqual(again.data.user!.identities, [], 'an address already registered answers no identities');
  });

  test('refusals of sign-up and sign-in carry the codes the app distinguishes', async () => {
    const c = client();
    assert.equal((await c.auth.signUp({ email: 'not-an-address', password: PASSWORD })).error?.code, 'email_address_invalid');
    const weak = await c.auth.signUp({ email: uniqueEmail('weak'), password: '123' });
    assert.equal(weak.error?.code, 'weak_password');
    const a = await account('creds');
    const bad = await client().auth.signInWithPassword({ email: a.email, password: 'wrong password' });
    assert.equal(bad.error?.code, 'invalid_credentials');
    assert.equal(bad.error?.status, 400);
    const resent = await client().auth.resend({ type: 'signup', email: uniqueEmail('nobody') });
    assert.equal(resent.error, null);
  });

  test('password sign-in, user, refresh with rotation, and sign-out of other sessions', async () => {
    const a = await account('session');
    const c = client();
    const signIn = await c.auth.signInWithPassword({ email: a.email, password: PASSWORD });
    assert.equal(signIn.error, null);
    const user = await c.auth.getUser();
    assert.equal(user.data.user!.id, a.id);

    const oldRefresh = signIn.data.session!.refresh_token;
    const refreshed = await c.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session!.refresh_token, oldRefresh);
    const reused = await fetch(`${URL_}/auth/v1/token?grant_type=refresh_token`, {
      method: 'POST',
      headers: { apikey: KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ refresh_token: oldRefresh }),
    });
    assert.equal(reused.status, 400);
    assert.equal((await reused.json()).code, 'refresh_token_already_used');

    // the first device signs the others out; this one's session is gone
    assert.equal((await a.client.auth.signOut({ scope: 'others' })).error, null);
    const gone = await fetch(`${URL_}/auth/v1/user`, { headers: { apikey: KEY, authorization: `Bearer ${refreshed.data.session!.access_token}` } });
    assert.equal(gone.status, 403);
    assert.equal((await gone.json()).code, 'session_not_found');
    assert.equal((await a.client.auth.getUser()).error, null);
  });

  test('changing the password checks the current one and refuses the same one', async () => {
    const a = await account('change');
    const same = await a.client.auth.updateUser({ password: PASSWORD });
    assert.equal(same.error?.code, 'same_password');
    const mismatch = await a.client.auth.updateUser({ password: 'another pass 2', current_password: 'not it' } as never);
    assert.equal(mismatch.error?.code, 'current_password_mismatch');
    assert.equal((await a.client.auth.updateUser({ password: 'another pass 2', data: { name: 'Renamed' } })).error, null);
    const c = client();
    const signIn = await c.auth.signInWithPassword({ email: a.email, password: 'another pass 2' });
    assert.equal(signIn.error, null);
    assert.equal(signIn.data.user!.user_metadata.name, 'Renamed');
  });

  test('a recovery code signs in without the password', async () => {
    const a = await account('recover');
    const c = client();
    assert.equal((await c.auth.resetPasswordForEmail(a.email)).error, null);
    const again = await c.auth.resetPasswordForEmail(a.email);
    assert.equal(again.error?.code, 'over_email_send_rate_limit');
    assert.match(again.error!.message, /after \d+ seconds/);
    const side = client();
    const { data, error } = await side.auth.verifyOtp({ type: 'recovery', email: a.email, token: await latestCode(a.email) });
    assert.equal(error, null);
    assert.equal(data.user!.id, a.id);
  });

  test('a bad or foreign token is refused by the table API; the key alone is anonymous', async () => {
    const forged = ['eyJhbGciOiJIUzI1NiJ9', Buffer.from(JSON.stringify({ sub: 'x', role: 'authenticated', exp: 9e9 })).toString('base64url'), 'c2ln'].join('.');
    const res = await fetch(`${URL_}/rest/v1/workspaces?select=id`, { headers: { apikey: KEY, authorization: `Bearer ${forged}` } });
    assert.equal(res.status, 401);
    assert.equal((await res.json()).code, 'PGRST301');
    const anon = await client().from('workspaces').select('id');
    assert.equal(anon.status, 401);
    assert.equal(anon.error?.code, '42501');
    const noKey = await fetch(`${URL_}/rest/v1/workspaces`, { headers: { apikey: 'sb_publishable_wrong' } });
    assert.equal(noKey.status, 401);
  });
});
