// The local stand-in of Nuvel Cloud: one loopback HTTP + WebSocket server in front of a real PostgreSQL that
// runs the migrations of ../sql. Usage: tsx standin/server.ts (settings in the environment, see config.ts).
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { AuthService, TokenError, bearer, looksLikeJwt, verifyAccessToken } from './auth.js';
import { loadConfig, trace } from './config.js';
import { Db, migrate, type Claims } from './db.js';
import { FunctionsService } from './functions.js';
import { HttpError, corsHeaders, header, sendEmpty, sendJson } from './http.js';
import { RealtimeService } from './realtime.js';
import { RestService } from './rest.js';
import { StorageService } from './storage.js';
import { Upkeep } from './upkeep.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const config = loadConfig(path.resolve(here, '..', 'sql'));
const db = new Db(config.pgHost, config.pgDatabase);
const publicUrl = `http://${config.host}:${config.port}`;

const auth = new AuthService(config, db, publicUrl);
const rest = new RestService(db);
const storage = new StorageService(db);
const functions = new FunctionsService(config, db);
const realtime = new RealtimeService(config, db);
const upkeep = new Upkeep(db.admin, { intervalMs: config.upkeepMs, compactAfter: config.compactAfter });

// The caller's claims: a verified access token, or "anon" for the publishable key alone.
async function callerClaims(req: IncomingMessage, service: 'rest' | 'storage' | 'functions'): Promise<Claims> {
  const token = bearer(req);
  if (!token || !looksLikeJwt(token)) return { role: 'anon' };
  try {
    return await verifyAccessToken(config, token);
  } catch (error) {
    const expired = error instanceof TokenError && error.expired;
    if (service === 'rest') {
      throw new HttpError(401, { code: expired ? 'PGRST303' : 'PGRST301', message: expired ? 'JWT expired' : 'JWT could not be decoded', details: null, hint: null });
    }
    if (service === 'storage') throw new HttpError(401, { statusCode: '403', error: 'Unauthorized', message: expired ? 'jwt expired' : 'invalid signature' });
    throw new HttpError(401, { outcome: 'unauthorized' });
  }
}

async function route(req: IncomingMessage, res: ServerResponse): Promise<void> {
  const url = new URL(req.url ?? '/', publicUrl);
  const p = url.pathname;
  const apikey = header(req, 'apikey') ?? url.searchParams.get('apikey');
  // public objects (the update manifest) are fetched by the native updater without a key, as on the service
  const isPublic = p.startsWith('/storage/v1/object/public/');
  if (!isPublic && (!apikey || !config.publishableKeys.includes(apikey))) {
    throw new HttpError(401, { message: 'Invalid API key', hint: 'Double check your Supabase `anon` or `service_role` API key.' });
  }
  if (p.startsWith('/auth/v1/')) return auth.handle(req, res, p.slice('/auth/v1'.length), url.searchParams);
  if (p.startsWith('/rest/v1/')) return rest.handle(req, res, p.slice('/rest/v1'.length), url.searchParams, await callerClaims(req, 'rest'));
  if (p.startsWith('/storage/v1/')) return storage.handle(req, res, p.slice('/storage/v1'.length), await callerClaims(req, 'storage'));
  if (p.startsWith('/functions/v1/')) return functions.handle(req, res, p.slice('/functions/v1'.length), await callerClaims(req, 'functions'));
  throw new HttpError(404, { message: 'no route matched' });
}

const server = createServer((req, res) => {
  for (const [k, v] of Object.entries(corsHeaders(req))) res.setHeader(k, v);
  if (req.method === 'OPTIONS') return sendEmpty(res, 204);
  const began = Date.now();
  res.on('finish', () => trace(req.method, req.url?.split('?')[0], res.statusCode, `${Date.now() - began} ms`));
  route(req, res).catch((error: unknown) => {
    if (res.headersSent) return res.end();
    if (error instanceof HttpError) return sendJson(res, error.status, error.body, error.headers);
    console.error('[cloud stand-in] request failed:', req.method, req.url?.split('?')[0], (error as Error)?.message ?? error);
    sendJson(res, 500, { code: 'XX000', message: 'internal error', details: null, hint: null });
  });
});

server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url ?? '/', publicUrl);
  if (url.pathname !== '/realtime/v1/websocket' || !realtime.accepts(req, url)) {
    socket.write('HTTP/1.1 403 Forbidden\r\n\r\n');
    socket.destroy();
    return;
  }
  realtime.wss.handleUpgrade(req, socket, head, (ws) => realtime.wss.emit('connection', ws, req));
});

async function main(): Promise<void> {
  await migrate(db, config.sqlDir);
  await rest.loadSchema();
  await realtime.start();
  await new Promise<void>((resolve) => server.listen(config.port, config.host, resolve));
  upkeep.start();
  console.error(`[cloud stand-in] listening on ${publicUrl}`);
}

async function shutdown(): Promise<void> {
  server.close();
  upkeep.stop();
  await realtime.stop().catch(() => undefined);
  await db.close().catch(() => undefined);
  process.exit(0);
}
process.on('SIGTERM', () => void shutdown());
process.on('SIGINT', () => void shutdown());

main().catch((error: unknown) => {
  console.error('[cloud stand-in] could not start:', (error as Error)?.message ?? error);
  process.exit(1);
});
