// Sign-in service (the subset of /auth/v1 the client library uses): e-mail codes for sign-up and recovery,
// password sign-in, rotating refresh tokens, the user record, sign-out by scope. Access tokens are HS256 JWTs.
import { createHash, randomBytes, randomInt, randomUUID, scrypt as scryptCb, timingSafeEqual } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { promisify } from 'node:util';
import { SignJWT, jwtVerify, errors as joseErrors } from 'jose';
import type { Config } from './config.js';
import type { Claims, Db } from './db.js';
import { HttpError, header, readJson, sendEmpty, sendJson } from './http.js';
import { deliver } from './mail.js';

const scrypt = promisify(scryptCb) as (password: string, salt: Buffer, keylen: number) => Promise<Buffer>;

const CODE_LIFETIME_MINUTES = 15;
const CODE_MAX_FAILURES = 5;
const MIN_PASSWORD_LENGTH = 6;
const API_VERSION_HEADER = { 'x-supabase-api-version': '2024-01-01' };

function authError(status: number, code: string, msg: string, extra: Record<string, unknown> = {}): HttpError {
  return new HttpError(status, { code, error_code: code, msg, ...extra }, API_VERSION_HEADER);
}

// ---- tokens -------------------------------------------------------------------------------------------------

export class TokenError extends Error {
  constructor(
    readonly expired: boolean,
    message: string,
  ) {
    super(message);
  }
}

export async function verifyAccessToken(config: Config, token: string): Promise<Claims> {
  try {
    const { payload } = await jwtVerify(token, config.jwtSecret, { algorithms: ['HS256'] });
    const role = payload.role;
    if (role !== 'authenticated' && role !== 'anon' && role !== 'service_role') throw new TokenError(false, 'JWT role is not allowed');
    return payload as unknown as Claims;
  } catch (error) {
    if (error instanceof TokenError) throw error;
    if (error instanceof joseErrors.JWTExpired) throw new TokenError(true, 'JWT expired');
    throw new TokenError(false, 'JWT could not be verified');
  }
}

export function looksLikeJwt(token: string): boolean {
  return /^[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*$/.test(token);
}

export function bearer(req: IncomingMessage): string | undefined {
  const value = header(req, 'authorization');
  const match = value?.match(/^Bearer\s+(.+)$/i);
  return match ? match[1].trim() : undefined;
}

// ---- passwords and codes ------------------------------------------------------------------------------------

async function hashPassword(password: string): Promise<string> {
  const salt = randomBytes(16);
  const hash = await scrypt(password, salt, 32);
  return `scrypt$${salt.toString('base64')}$${hash.toString('base64')}`;
}

async function passwordMatches(password: string, stored: string | null): Promise<boolean> {
  if (!stored) return false;
  const [kind, salt, hash] = stored.split('$');
  if (kind !== 'scrypt' || !salt || !hash) return false;
  const expected = Buffer.from(hash, 'base64');
  const actual = await scrypt(password, Buffer.from(salt, 'base64'), expected.length);
  return timingSafeEqual(expected, actual);
}

const sha256 = (text: string): string => createHash('sha256').update(text).digest('hex');

const EMAIL_PATTERN = /^[^@\s]+@[^@\s]+\.[^@\s.]+$/;

interface UserRow {
  id: string;
  aud: string;
  role: string;
  email: string;
  encrypted_password: string | null;
  email_confirmed_at: Date | null;
  last_sign_in_at: Date | null;
  raw_app_meta_data: Record<string, unknown>;
  raw_user_meta_data: Record<string, unknown>;
  created_at: Date;
  updated_at: Date;
}

function iso(value: Date | null): string | null {
  return value ? value.toISOString() : null;
}

function userJson(user: UserRow): Record<string, unknown> {
  return {
    id: user.id,
    aud: user.aud,
    role: user.role,
    email: user.email,
    email_confirmed_at: iso(user.email_confirmed_at),
    confirmed_at: iso(user.email_confirmed_at),
    last_sign_in_at: iso(user.last_sign_in_at),
    phone: '',
    app_metadata: user.raw_app_meta_data,
    user_metadata: user.raw_user_meta_data,
    identities: [
      {
        identity_id: user.id,
        id: user.id,
        user_id: user.id,
        identity_data: { email: user.email, email_verified: user.email_confirmed_at !== null, sub: user.id },
        provider: 'email',
        created_at: iso(user.created_at),
        updated_at: iso(user.updated_at),
        email: user.email,
      },
    ],
    created_at: iso(user.created_at),
    updated_at: iso(user.updated_at),
    is_anonymous: false,
  };
}

// ---- the service --------------------------------------------------------------------------------------------

export class AuthService {
  constructor(
    private readonly config: Config,
    private readonly db: Db,
    private readonly publicUrl: string,
  ) {}

  async handle(req: IncomingMessage, res: ServerResponse, route: string, query: URLSearchParams): Promise<void> {
    const method = req.method ?? 'GET';
    const badJson = (message: string) => authError(400, 'bad_json', message);
    if (method === 'POST' && route === '/signup') return sendJson(res, 200, await this.signUp((await readJson(req, badJson)) as Record<string, unknown>), API_VERSION_HEADER);
    if (method === 'POST' && route === '/token') {
      const body = (await readJson(req, badJson)) as Record<string, unknown>;
      const grant = query.get('grant_type');
      if (grant === 'password') return sendJson(res, 200, await this.passwordGrant(body), API_VERSION_HEADER);
      if (grant === 'refresh_token') return sendJson(res, 200, await this.refreshGrant(body), API_VERSION_HEADER);
      throw authError(400, 'unsupported_grant_type', 'Unsupported grant type');
    }
    if (method === 'POST' && route === '/verify') return sendJson(res, 200, await this.verify((await readJson(req, badJson)) as Record<string, unknown>), API_VERSION_HEADER);
    if (method === 'POST' && route === '/resend') {
      await this.resend((await readJson(req, badJson)) as Record<string, unknown>);
      return sendJson(res, 200, {}, API_VERSION_HEADER);
    }
    if (method === 'POST' && route === '/recover') {
      await this.recover((await readJson(req, badJson)) as Record<string, unknown>);
      return sendJson(res, 200, {}, API_VERSION_HEADER);
    }
    if (method === 'GET' && route === '/user') return sendJson(res, 200, userJson(await this.currentUser(req)), API_VERSION_HEADER);
    if (method === 'PUT' && route === '/user') {
      const user = await this.currentUser(req);
      return sendJson(res, 200, await this.updateUser(user, (await readJson(req, badJson)) as Record<string, unknown>), API_VERSION_HEADER);
    }
    if (method === 'POST' && route === '/logout') {
      await this.logout(req, query.get('scope') ?? 'global');
      return sendEmpty(res, 204, API_VERSION_HEADER);
    }
    if (method === 'GET' && route === '/settings') {
      return sendJson(res, 200, { external: { email: true }, disable_signup: false, mailer_autoconfirm: false }, API_VERSION_HEADER);
    }
    if (method === 'GET' && route === '/health') return sendJson(res, 200, { name: 'auth', description: 'stand-in' });
    throw authError(404, 'not_found', 'Not found');
  }

  private async findUser(email: string): Promise<UserRow | undefined> {
    const { rows } = await this.db.admin.query<UserRow>('select * from auth.users where lower(email) = lower($1)', [email]);
    return rows[0];
  }

  private checkEmail(value: unknown): string {
    const email = typeof value === 'string' ? value.trim() : '';
    if (!email) throw authError(400, 'validation_failed', 'An email address is required');
    if (!EMAIL_PATTERN.test(email)) throw authError(400, 'email_address_invalid', `Email address "${email}" is invalid`);
    return email.toLowerCase();
  }

  private checkPassword(value: unknown): string {
    const password = typeof value === 'string' ? value : '';
    if (password.length < MIN_PASSWORD_LENGTH) {
      throw authError(422, 'weak_password', `Password should be at least ${MIN_PASSWORD_LENGTH} characters.`, {
        weak_password: { reasons: ['length'] },
      });
    }
    return password;
  }

  // Makes a new code for an address and purpose and mails it, unless one was sent too recently.
  private async sendCode(email: string, purpose: 'signup' | 'recovery'): Promise<void> {
    const code = String(randomInt(0, 1_000_000)).padStart(6, '0');
    const { rows } = await this.db.admin.query(
      `insert into auth.one_time_tokens (email, purpose, token_hash) values ($1, $2, $3)
       on conflict (email, purpose) do update set token_hash = excluded.token_hash, failed_attempts = 0, created_at = now()
         where auth.one_time_tokens.created_at <= now() - make_interval(secs => $4)
       returning 1`,
      [email, purpose, sha256(code), this.config.emailIntervalSeconds],
    );
    if (rows.length === 0) {
      const wait = await this.db.admin.query(
        `select greatest(1, ceil(extract(epoch from created_at + make_interval(secs => $3) - now())))::int as s
           from auth.one_time_tokens where email = $1 and purpose = $2`,
        [email, purpose, this.config.emailIntervalSeconds],
      );
      const seconds = wait.rows[0]?.s ?? this.config.emailIntervalSeconds;
      throw authError(429, 'over_email_send_rate_limit', `For security purposes, you can only request this after ${seconds} seconds.`);
    }
    const subject = purpose === 'signup' ? 'Your Nuvel sign-up code' : 'Your Nuvel password reset code';
    await deliver(this.config.mailbox, {
      to: email,
      subject,
      text: `Your code is ${code}. It works for ${CODE_LIFETIME_MINUTES} minutes.`,
    });
  }

  private async signUp(body: Record<string, unknown>): Promise<Record<string, unknown>> {
    const email = this.checkEmail(body.email);
    const password = this.checkPassword(body.password);
    const data = typeof body.data === 'object' && body.data !== null ? body.data : {};
    const existing = await this.findUser(email);
    if (existing?.email_confirmed_at) {
      // Already registered: answer a look-alike user without identities, as the hosted service does.
      const now = new Date().toISOString();
      return { id: randomUUID(), aud: 'authenticated', role: 'authenticated', email, phone: '', app_metadata: { provider: 'email', providers: ['email'] }, user_metadata: {}, identities: [], created_at: now, updated_at: now, is_anonymous: false };
    }
    const hash = await hashPassword(password);
    const { rows } = existing
      ? await this.db.admin.query<UserRow>(
          'update auth.users set encrypted_password = $2, raw_user_meta_data = $3, updated_at = now() where id = $1 returning *',
          [existing.id, hash, JSON.stringify(data)],
        )
      : await this.db.admin.query<UserRow>(
          'insert into auth.users (email, encrypted_password, raw_user_meta_data) values ($1, $2, $3) returning *',
          [email, hash, JSON.stringify(data)],
        );
    await this.sendCode(email, 'signup');
    return userJson(rows[0]);
  }

  private async verify(body: Record<string, unknown>): Promise<Record<string, unknown>> {
    const type = String(body.type ?? '');
    const purpose = type === 'signup' || type === 'email' ? 'signup' : type === 'recovery' ? 'recovery' : undefined;
    if (!purpose) throw authError(400, 'validation_failed', 'Verify requires a verification type');
    const email = this.checkEmail(body.email);
    const token = String(body.token ?? '');
    const invalid = authError(403, 'otp_expired', 'Token has expired or is invalid');
    const { rows } = await this.db.admin.query(
      `select token_hash, failed_attempts, created_at > now() - make_interval(mins => $3) as fresh
         from auth.one_time_tokens where email = $1 and purpose = $2`,
      [email, purpose, CODE_LIFETIME_MINUTES],
    );
    const stored = rows[0];
    if (!stored || !stored.fresh || stored.failed_attempts >= CODE_MAX_FAILURES) throw invalid;
    if (stored.token_hash !== sha256(token)) {
      await this.db.admin.query('update auth.one_time_tokens set failed_attempts = failed_attempts + 1 where email = $1 and purpose = $2', [email, purpose]);
      throw invalid;
    }
    await this.db.admin.query('delete from auth.one_time_tokens where email = $1 and purpose = $2', [email, purpose]);
    const user = await this.findUser(email);
    if (!user) throw invalid;
    // Confirming the address and signing in may turn open invitations into shares (a trigger does it).
    const confirmed = await this.db.admin.query<UserRow>(
      'update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), last_sign_in_at = now(), updated_at = now() where id = $1 returning *',
      [user.id],
    );
    return this.newSession(confirmed.rows[0]);
  }

  private async resend(body: Record<string, unknown>): Promise<void> {
    if (body.type !== 'signup') throw authError(400, 'validation_failed', 'Only signup codes can be resent');
    const email = this.checkEmail(body.email);
    const user = await this.findUser(email);
    if (user && !user.email_confirmed_at) await this.sendCode(email, 'signup');
  }

  private async recover(body: Record<string, unknown>): Promise<void> {
    const email = this.checkEmail(body.email);
    const user = await this.findUser(email);
    if (user) await this.sendCode(email, 'recovery');
  }

  private async passwordGrant(body: Record<string, unknown>): Promise<Record<string, unknown>> {
    const email = typeof body.email === 'string' ? body.email.trim() : '';
    const password = typeof body.password === 'string' ? body.password : '';
    const user = email ? await this.findUser(email) : undefined;
    if (!user || !(await passwordMatches(password, user.encrypted_password))) {
      throw authError(400, 'invalid_credentials', 'Invalid login credentials');
    }
    if (!user.email_confirmed_at) throw authError(400, 'email_not_confirmed', 'Email not confirmed');
    const { rows } = await this.db.admin.query<UserRow>('update auth.users set last_sign_in_at = now() where id = $1 returning *', [user.id]);
    return this.newSession(rows[0]);
  }

  private async refreshGrant(body: Record<string, unknown>): Promise<Record<string, unknown>> {
    const token = typeof body.refresh_token === 'string' ? body.refresh_token : '';
    const client = await this.db.admin.connect();
    try {
      await client.query('begin');
      const { rows } = await client.query(
        `select r.revoked, r.session_id, s.user_id from auth.refresh_tokens r join auth.sessions s on s.id = r.session_id
          where r.token_hash = $1 for update of r`,
        [sha256(token)],
      );
      const row = rows[0];
      if (!row) throw authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
      if (row.revoked) throw authError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
      await client.query('update auth.refresh_tokens set revoked = true where token_hash = $1', [sha256(token)]);
      const refresh = randomBytes(24).toString('base64url');
      await client.query('insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)', [sha256(refresh), row.session_id]);
      const user = (await client.query<UserRow>('select * from auth.users where id = $1', [row.user_id])).rows[0];
      await client.query('commit');
      return this.sessionJson(user, row.session_id, refresh);
    } catch (error) {
      await client.query('rollback').catch(() => undefined);
      throw error;
    } finally {
      client.release();
    }
  }

  private async newSession(user: UserRow): Promise<Record<string, unknown>> {
    const { rows } = await this.db.admin.query('insert into auth.sessions (user_id) values ($1) returning id', [user.id]);
    const refresh = randomBytes(24).toString('base64url');
    await this.db.admin.query('insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)', [sha256(refresh), rows[0].id]);
    return this.sessionJson(user, rows[0].id, refresh);
  }

  private async sessionJson(user: UserRow, sessionId: string, refresh: string): Promise<Record<string, unknown>> {
    const now = Math.floor(Date.now() / 1000);
    const expiresAt = now + this.config.jwtExpirySeconds;
    const accessToken = await new SignJWT({
      aud: 'authenticated',
      role: 'authenticated',
      email: user.email,
      phone: '',
      app_metadata: user.raw_app_meta_data,
      user_metadata: user.raw_user_meta_data,
      aal: 'aal1',
      amr: [{ method: 'password', timestamp: now }],
      session_id: sessionId,
      is_anonymous: false,
    })
      .setProtectedHeader({ alg: 'HS256', typ: 'JWT' })
      .setSubject(user.id)
      .setIssuer(`${this.publicUrl}/auth/v1`)
      .setIssuedAt(now)
      .setExpirationTime(expiresAt)
      .sign(this.config.jwtSecret);
    return {
      access_token: accessToken,
      token_type: 'bearer',
      expires_in: this.config.jwtExpirySeconds,
      expires_at: expiresAt,
      refresh_token: refresh,
      user: userJson(user),
    };
  }

  // The user behind the request's access token, whose session must still exist.
  private async currentUser(req: IncomingMessage): Promise<UserRow & { session_id: string }> {
    const token = bearer(req);
    if (!token || !looksLikeJwt(token)) throw authError(401, 'no_authorization', 'This endpoint requires a valid Bearer token');
    let claims: Claims;
    try {
      claims = await verifyAccessToken(this.config, token);
    } catch (error) {
      const expired = error instanceof TokenError && error.expired;
      throw authError(403, expired ? 'session_expired' : 'bad_jwt', expired ? 'Session expired' : 'invalid JWT: unable to parse or verify signature');
    }
    if (claims.role !== 'authenticated' || !claims.sub) throw authError(403, 'bad_jwt', 'invalid claim: missing sub claim');
    const { rows } = await this.db.admin.query<UserRow>(
      'select u.* from auth.users u join auth.sessions s on s.user_id = u.id where u.id = $1 and s.id = $2',
      [claims.sub, claims.session_id ?? '00000000-0000-0000-0000-000000000000'],
    );
    if (!rows[0]) throw authError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
    return { ...rows[0], session_id: String(claims.session_id) };
  }

  private async updateUser(user: UserRow, body: Record<string, unknown>): Promise<Record<string, unknown>> {
    if (body.email !== undefined && String(body.email).toLowerCase() !== user.email.toLowerCase()) {
      throw authError(422, 'email_change_not_supported', 'Changing the e-mail address is not supported');
    }
    let hash: string | undefined;
    if (body.password !== undefined) {
      const password = this.checkPassword(body.password);
      if (body.current_password !== undefined && !(await passwordMatches(String(body.current_password), user.encrypted_password))) {
        throw authError(400, 'current_password_mismatch', 'Current password is incorrect.');
      }
      if (await passwordMatches(password, user.encrypted_password)) {
        throw authError(422, 'same_password', 'New password should be different from the old password.');
      }
      hash = await hashPassword(password);
    }
    const data = typeof body.data === 'object' && body.data !== null ? body.data : null;
    const { rows } = await this.db.admin.query<UserRow>(
      `update auth.users set encrypted_password = coalesce($2, encrypted_password),
              raw_user_meta_data = case when $3::jsonb is null then raw_user_meta_data
                                        else jsonb_strip_nulls(raw_user_meta_data || $3::jsonb) end,
              updated_at = now()
        where id = $1 returning *`,
      [user.id, hash ?? null, data ? JSON.stringify(data) : null],
    );
    return userJson(rows[0]);
  }

  private async logout(req: IncomingMessage, scope: string): Promise<void> {
    let user: UserRow & { session_id: string };
    try {
      user = await this.currentUser(req);
    } catch {
      return; // already signed out
    }
    if (scope === 'local') await this.db.admin.query('delete from auth.sessions where id = $1', [user.session_id]);
    else if (scope === 'others') await this.db.admin.query('delete from auth.sessions where user_id = $1 and id <> $2', [user.id, user.session_id]);
    else await this.db.admin.query('delete from auth.sessions where user_id = $1', [user.id]);
  }
}
