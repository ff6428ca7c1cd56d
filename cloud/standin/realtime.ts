// Realtime: Phoenix channels (serializer 2.0.0 text frames) with private broadcast channels only.
// A join is authorised by the channel rules in SQL, under the caller's role; broadcasts come from the
// database by NOTIFY when the writing transaction commits.
import type { IncomingMessage } from 'node:http';
import type pg from 'pg';
import { WebSocket, WebSocketServer } from 'ws';
import { TokenError, looksLikeJwt, verifyAccessToken } from './auth.js';
import { trace, type Config } from './config.js';
import type { Claims, Db } from './db.js';

type Frame = [string | null, string | null, string, string, Record<string, unknown>];

interface Subscription {
  socket: WebSocket;
  joinRef: string | null;
  topic: string; // "realtime:" + channel name
  claims: Claims;
}

const PREFIX = 'realtime:';

export class RealtimeService {
  readonly wss = new WebSocketServer({ noServer: true, maxPayload: 1024 * 1024 });
  // topic → subscriptions
  private readonly channels = new Map<string, Set<Subscription>>();
  private listener: pg.PoolClient | undefined;

  constructor(
    private readonly config: Config,
    private readonly db: Db,
  ) {
    this.wss.on('connection', (socket) => this.connected(socket));
  }

  async start(): Promise<void> {
    this.listener = await this.db.admin.connect();
    this.listener.on('notification', (message) => {
      if (message.channel !== 'standin_realtime' || !message.payload) return;
      try {
        const { topic, event, payload } = JSON.parse(message.payload) as { topic: string; event: string; payload: unknown };
        this.deliver(PREFIX + topic, event, payload);
      } catch {
        // a malformed notice is dropped; clients catch up when they next subscribe
      }
    });
    await this.listener.query('listen standin_realtime');
  }

  async stop(): Promise<void> {
    for (const socket of this.wss.clients) socket.terminate();
    this.wss.close();
    if (this.listener) {
      await this.listener.query('unlisten standin_realtime').catch(() => undefined);
      this.listener.release();
    }
  }

  accepts(req: IncomingMessage, url: URL): boolean {
    const key = url.searchParams.get('apikey') ?? (req.headers.apikey as string | undefined);
    return !!key && this.config.publishableKeys.includes(key);
  }

  private connected(socket: WebSocket): void {
    const mine = new Set<Subscription>();
    // A socket's frames are handled in the order they came, as the service does: a join still being
    // checked must not let a later join or leave of the same topic overtake it.
    let handled = Promise.resolve();
    socket.on('message', (data, isBinary) => {
      if (isBinary) return; // client broadcasts are not part of this service
      let frame: Frame;
      try {
        frame = JSON.parse(data.toString()) as Frame;
        if (!Array.isArray(frame) || frame.length !== 5) return;
      } catch {
        return;
      }
      handled = handled.then(() => this.received(socket, mine, frame)).catch(() => undefined);
    });
    socket.on('close', () => {
      trace('socket closed with', [...mine].map((sub) => sub.topic));
      for (const sub of mine) this.channels.get(sub.topic)?.delete(sub);
      mine.clear();
    });
  }

  private send(socket: WebSocket, frame: Frame): void {
    if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(frame));
  }

  private reply(socket: WebSocket, frame: Frame, status: 'ok' | 'error', response: Record<string, unknown> = {}): void {
    this.send(socket, [frame[0], frame[1], frame[2], 'phx_reply', { status, response }]);
  }

  private async claimsOf(token: unknown): Promise<Claims> {
    if (typeof token !== 'string' || !looksLikeJwt(token)) return { role: 'anon' };
    return verifyAccessToken(this.config, token);
  }

  // Whether the caller may listen on a channel: the channel rules read realtime.messages under the caller's role.
  private async mayJoin(claims: Claims, channel: string): Promise<boolean> {
    if (claims.role === 'anon') return false;
    const client = await this.db.api.connect();
    try {
      await client.query('begin');
      const probe = await client.query('select standin.probe_message($1) as id', [channel]);
      await client.query("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), set_config('realtime.topic', $3, true)", [
        claims.role,
        JSON.stringify(claims),
        channel,
      ]);
      const { rows } = await client.query('select 1 from realtime.messages where id = $1', [probe.rows[0].id]);
      return rows.length === 1;
    } finally {
      await client.query('rollback').catch(() => undefined);
      client.release();
    }
  }

  private async received(socket: WebSocket, mine: Set<Subscription>, frame: Frame): Promise<void> {
    const [joinRef, , topic, event, payload] = frame;
    if (topic === 'phoenix' && event === 'heartbeat') return this.reply(socket, frame, 'ok');
    const existing = [...mine].find((s) => s.topic === topic);
    try {
      switch (event) {
        case 'phx_join': {
          const config = (payload.config ?? {}) as { private?: boolean };
          if (!topic.startsWith(PREFIX)) return this.reply(socket, frame, 'error', { reason: 'Invalid topic' });
          if (config.private !== true) return this.reply(socket, frame, 'error', { reason: 'This project only allows private channels' });
          const claims = await this.claimsOf(payload.access_token);
          trace('join', topic, joinRef);
          if (!(await this.mayJoin(claims, topic.slice(PREFIX.length)))) {
            return this.reply(socket, frame, 'error', { reason: 'Unauthorized: You do not have permissions to read from this Channel topic: ' + topic.slice(PREFIX.length) });
          }
          if (socket.readyState !== WebSocket.OPEN) return;
          if (existing) {
            this.channels.get(topic)?.delete(existing);
            mine.delete(existing);
          }
          const sub: Subscription = { socket, joinRef, topic, claims };
          mine.add(sub);
          if (!this.channels.has(topic)) this.channels.set(topic, new Set());
          this.channels.get(topic)!.add(sub);
          return this.reply(socket, frame, 'ok', { postgres_changes: [] });
        }
        case 'access_token': {
          if (!existing) return;
          const claims = await this.claimsOf(payload.access_token);
          if (await this.mayJoin(claims, topic.slice(PREFIX.length))) {
            existing.claims = claims;
          } else {
            this.close(existing, mine);
          }
          return;
        }
        case 'phx_leave': {
          trace('leave', topic, joinRef, 'of the join', existing?.joinRef ?? 'none');
          if (existing) {
            this.channels.get(topic)?.delete(existing);
            mine.delete(existing);
          }
          return this.reply(socket, frame, 'ok');
        }
        case 'presence':
          return this.reply(socket, frame, 'ok');
        default:
          return this.reply(socket, frame, 'error', { reason: `unsupported event ${event}` });
      }
    } catch (error) {
      const reason = error instanceof TokenError ? (error.expired ? 'Token has expired' : 'Invalid token') : 'Internal error';
      if (event === 'access_token' && existing) return this.close(existing, mine);
      return this.reply(socket, frame, 'error', { reason });
    }
  }

  private close(sub: Subscription, mine?: Set<Subscription>): void {
    this.channels.get(sub.topic)?.delete(sub);
    mine?.delete(sub);
    this.send(sub.socket, [sub.joinRef, null, sub.topic, 'phx_close', {}]);
  }

  private deliver(topic: string, event: string, payload: unknown): void {
    const now = Math.floor(Date.now() / 1000);
    trace('deliver', topic, event, JSON.stringify(payload), 'to', this.channels.get(topic)?.size ?? 0);
    for (const sub of [...(this.channels.get(topic) ?? [])]) {
      // a channel whose token ran out hears nothing more until it renews the token
      if (typeof sub.claims.exp === 'number' && sub.claims.exp <= now) {
        this.close(sub);
        continue;
      }
      this.send(sub.socket, [null, null, topic, 'broadcast', { type: 'broadcast', event, payload }]);
    }
  }
}
