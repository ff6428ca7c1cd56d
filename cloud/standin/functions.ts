// Edge functions. "share-invite" records the invitation through SQL as the caller and mails the invited person.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Config } from './config.js';
import type { Claims, Db } from './db.js';
import { HttpError, readJson, sendJson } from './http.js';
import { deliver } from './mail.js';

const STATUS: Record<string, number> = {
  ok: 200,
  not_found: 404,
  invalid_email: 400,
  own_email: 400,
  bad_request: 400,
  already_has_access: 409,
  already_invited: 409,
  limit: 429,
  people_limit: 409,
  unauthorized: 401,
  send_failed: 502,
};

export class FunctionsService {
  constructor(
    private readonly config: Config,
    private readonly db: Db,
  ) {}

  async handle(req: IncomingMessage, res: ServerResponse, route: string, claims: Claims): Promise<void> {
    if (route !== '/share-invite') throw new HttpError(404, { code: 'NOT_FOUND', message: 'Requested function was not found' });
    if (req.method !== 'POST') throw new HttpError(405, { outcome: 'bad_request' });
    const answer = (outcome: string) => sendJson(res, STATUS[outcome] ?? 400, { outcome });
    if (claims.role !== 'authenticated' || !claims.sub) return answer('unauthorized');
    let body: Record<string, unknown>;
    try {
      body = (await readJson(req, () => new HttpError(400, { outcome: 'bad_request' }))) as Record<string, unknown>;
    } catch {
      return answer('bad_request');
    }
    const root = typeof body.root === 'string' && /^[0-9a-f-]{36}$/i.test(body.root) ? body.root : null;
    const email = typeof body.email === 'string' ? body.email : '';
    const role = typeof body.role === 'string' ? body.role : '';
    if (!root) return answer('bad_request');
    const result = await this.db.asCaller(claims, async (client) => {
      const { rows } = await client.query('select public.share_invite($1, $2, $3) as r', [root, email, role]);
      return rows[0].r as { outcome: string; invite_id?: string; email?: string; owner_name?: string; title?: string };
    });
    if (result.outcome !== 'ok') return answer(result.outcome);
    try {
      await deliver(this.config.mailbox, {
        to: result.email!,
        subject: `${result.owner_name} shared a page with you on Nuvel`,
        text: `${result.owner_name} shared "${result.title || 'Untitled'}" with you. Sign in to Nuvel with this address to open it.`,
      });
    } catch {
      await this.db.admin.query('select public.share_invite_bounced($1)', [result.invite_id]);
      return answer('send_failed');
    }
    answer('ok');
  }
}
