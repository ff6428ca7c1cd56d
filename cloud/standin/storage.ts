// Object storage (the subset of /storage/v1 the client library uses). Object rows live in storage.objects and
// are written as the caller, so the bucket rules decide; the bytes sit beside them in standin.blobs.
import { createHash, randomUUID } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import busboy from 'busboy';
import type pg from 'pg';
import type { Claims, Db } from './db.js';
import { HttpError, header, readBody, readJson, sendJson } from './http.js';

function storageError(status: number, error: string, message: string): HttpError {
  return new HttpError(status, { statusCode: String(status), error, message });
}

function fromPgError(error: unknown): HttpError {
  if (error instanceof HttpError) return error;
  const e = error as pg.DatabaseError;
  if (!e || typeof e.code !== 'string') throw error;
  if (e.code === '23505') return storageError(409, 'Duplicate', 'The resource already exists');
  if (e.code === '42501') return storageError(403, 'Unauthorized', 'new row violates row-level security policy');
  if (e.code === '23503') return storageError(404, 'Bucket not found', 'Bucket not found');
  if (e.code === 'P0001' || e.code.startsWith('22')) return storageError(400, 'InvalidRequest', e.message);
  return storageError(500, 'InternalError', 'internal error');
}

function checkName(name: string): string {
  if (!name || name.length > 1024 || name.startsWith('/') || name.split('/').some((p) => p === '' || p === '.' || p === '..')) {
    throw storageError(400, 'InvalidKey', `Invalid key: ${name}`);
  }
  return name;
}

interface Upload {
  data: Buffer;
  contentType: string;
  cacheControl: string;
}

async function readUpload(req: IncomingMessage): Promise<Upload> {
  const type = header(req, 'content-type') ?? 'application/octet-stream';
  if (!type.startsWith('multipart/form-data')) {
    return { data: await readBody(req), contentType: type, cacheControl: header(req, 'cache-control') ?? 'max-age=3600' };
  }
  return new Promise((resolve, reject) => {
    let file: Buffer | undefined;
    let fileType = 'application/octet-stream';
    let cacheControl = '3600';
    const parser = busboy({ headers: req.headers, limits: { fileSize: 60 * 1024 * 1024, files: 1 } });
    parser.on('field', (name, value) => {
      if (name === 'cacheControl') cacheControl = value;
    });
    parser.on('file', (_name, stream, info) => {
      fileType = info.mimeType;
      const chunks: Buffer[] = [];
      stream.on('data', (c: Buffer) => chunks.push(c));
      stream.on('end', () => {
        file = Buffer.concat(chunks);
      });
    });
    parser.on('error', reject);
    parser.on('close', () =>
      file ? resolve({ data: file, contentType: fileType, cacheControl: `max-age=${cacheControl}` }) : reject(storageError(400, 'InvalidRequest', 'No file in the form')),
    );
    req.pipe(parser);
  });
}

export class StorageService {
  constructor(private readonly db: Db) {}

  async handle(req: IncomingMessage, res: ServerResponse, route: string, claims: Claims): Promise<void> {
    const method = req.method ?? 'GET';
    try {
      let m: RegExpMatchArray | null;
      if ((m = route.match(/^\/object\/list\/([^/]+)$/)) && method === 'POST') return await this.list(req, res, m[1], claims);
      if ((m = route.match(/^\/object\/public\/([^/]+)\/(.+)$/)) && (method === 'GET' || method === 'HEAD')) {
        return await this.download(res, m[1], decodeURIComponent(m[2]), null, method === 'HEAD');
      }
      if ((m = route.match(/^\/object\/authenticated\/([^/]+)\/(.+)$/)) && (method === 'GET' || method === 'HEAD')) {
        return await this.download(res, m[1], decodeURIComponent(m[2]), claims, method === 'HEAD');
      }
      if ((m = route.match(/^\/object\/([^/]+)\/(.+)$/))) {
        const bucket = m[1];
        const name = checkName(decodeURIComponent(m[2]));
        if (method === 'POST' || method === 'PUT') {
          const upsert = method === 'PUT' || header(req, 'x-upsert') === 'true';
          return await this.upload(req, res, bucket, name, upsert, claims);
        }
        if (method === 'GET' || method === 'HEAD') return await this.download(res, bucket, name, claims, method === 'HEAD');
      }
      if ((m = route.match(/^\/object\/([^/]+)$/)) && method === 'DELETE') return await this.remove(req, res, m[1], claims);
      throw storageError(404, 'not_found', 'Route not found');
    } catch (error) {
      throw fromPgError(error);
    }
  }

  private async upload(req: IncomingMessage, res: ServerResponse, bucket: string, name: string, upsert: boolean, claims: Claims): Promise<void> {
    const upload = await readUpload(req);
    const metadata = {
      eTag: `"${createHash('md5').update(upload.data).digest('hex')}"`,
      size: upload.data.length,
      mimetype: upload.contentType,
      cacheControl: upload.cacheControl,
      lastModified: new Date().toISOString(),
      contentLength: upload.data.length,
      httpStatusCode: 200,
    };
    const id = await this.db.asCaller(claims, async (client) => {
      let objectId: string = randomUUID();
      if (upsert) {
        const { rows } = await client.query(
          `insert into storage.objects as o (id, bucket_id, name, owner, metadata) values ($1, $2, $3, $4, $5)
           on conflict (bucket_id, name) do update set metadata = excluded.metadata, updated_at = now(), owner = excluded.owner
           returning o.id`,
          [objectId, bucket, name, claims.sub ?? null, JSON.stringify(metadata)],
        );
        objectId = rows[0].id;
      } else {
        // no RETURNING: a guest may add an object it cannot yet read back
        await client.query('insert into storage.objects (id, bucket_id, name, owner, metadata) values ($1, $2, $3, $4, $5)', [
          objectId, bucket, name, claims.sub ?? null, JSON.stringify(metadata),
        ]);
      }
      await client.query('reset role');
      await client.query(
        'insert into standin.blobs (object_id, data) values ($1, $2) on conflict (object_id) do update set data = excluded.data',
        [objectId, upload.data],
      );
      return objectId;
    });
    sendJson(res, 200, { Key: `${bucket}/${name}`, Id: id });
  }

  // claims null = a public read, allowed only in a public bucket.
  private async download(res: ServerResponse, bucket: string, name: string, claims: Claims | null, head: boolean): Promise<void> {
    const notFound = storageError(404, 'not_found', 'Object not found');
    let found: { data: Buffer; metadata: Record<string, unknown> } | undefined;
    if (claims === null) {
      const { rows } = await this.db.admin.query(
        `select b.data, o.metadata from storage.objects o join storage.buckets k on k.id = o.bucket_id and k.public
           join standin.blobs b on b.object_id = o.id where o.bucket_id = $1 and o.name = $2`,
        [bucket, name],
      );
      found = rows[0];
    } else {
      found = await this.db.asCaller(
        claims,
        async (client) => {
          const { rows } = await client.query('select id, metadata from storage.objects where bucket_id = $1 and name = $2', [bucket, name]);
          if (!rows[0]) return undefined;
          await client.query('reset role');
          const blob = await client.query('select data from standin.blobs where object_id = $1', [rows[0].id]);
          return blob.rows[0] ? { data: blob.rows[0].data as Buffer, metadata: rows[0].metadata } : undefined;
        },
        { readOnly: true },
      );
    }
    if (!found) throw notFound;
    const type = String(found.metadata?.mimetype ?? 'application/octet-stream');
    res.writeHead(200, {
      'content-type': type,
      'content-length': String(found.data.length),
      'cache-control': String(found.metadata?.cacheControl ?? 'no-cache'),
      etag: String(found.metadata?.eTag ?? ''),
    });
    res.end(head ? undefined : found.data);
  }

  private async list(req: IncomingMessage, res: ServerResponse, bucket: string, claims: Claims): Promise<void> {
    const body = (await readJson(req, (m) => storageError(400, 'InvalidRequest', m))) as Record<string, unknown>;
    const prefix = String(body.prefix ?? '').replace(/^\/+|\/+$/g, '');
    const limit = Math.min(Math.max(Number(body.limit ?? 100) || 100, 1), 1000);
    const offset = Math.max(Number(body.offset ?? 0) || 0, 0);
    const sortBy = (body.sortBy ?? {}) as { column?: string; order?: string };
    const column = ['name', 'created_at', 'updated_at', 'last_accessed_at'].includes(sortBy.column ?? '') ? sortBy.column! : 'name';
    const direction = sortBy.order === 'desc' ? 'desc' : 'asc';
    const search = String(body.search ?? '');
    const base = prefix ? `${prefix}/` : '';
    const rows = await this.db.asCaller(
      claims,
      async (client) => {
        // direct children of the prefix: files, and folders (names with a further "/") once each
        const { rows } = await client.query(
          `with items as (
             select split_part(substr(name, length($2) + 1), '/', 1) as item, strpos(substr(name, length($2) + 1), '/') > 0 as is_folder,
                    id, metadata, created_at, updated_at, last_accessed_at
               from storage.objects where bucket_id = $1 and left(name, length($2)) = $2)
           select item as name, case when bool_or(is_folder) then null else (array_agg(id))[1] end as id,
                  case when bool_or(is_folder) then null else (array_agg(metadata))[1] end as metadata,
                  min(created_at) as created_at, max(updated_at) as updated_at, max(last_accessed_at) as last_accessed_at
             from items where item <> '' and ($3 = '' or item ilike '%' || $3 || '%')
            group by item
            order by ${column} ${direction}, item
            limit ${limit} offset ${offset}`,
          [bucket, base, search.replace(/[%_\\]/g, '\\$&')],
        );
        return rows;
      },
      { readOnly: true },
    );
    sendJson(res, 200, rows.map((r) => ({
      name: r.name,
      id: r.id,
      updated_at: r.id ? r.updated_at : null,
      created_at: r.id ? r.created_at : null,
      last_accessed_at: r.id ? r.last_accessed_at : null,
      metadata: r.metadata,
    })));
  }

  private async remove(req: IncomingMessage, res: ServerResponse, bucket: string, claims: Claims): Promise<void> {
    const body = (await readJson(req, (m) => storageError(400, 'InvalidRequest', m))) as Record<string, unknown>;
    const names = Array.isArray(body.prefixes) ? body.prefixes.map(String) : [];
    const removed = await this.db.asCaller(claims, async (client) => {
      const { rows } = await client.query(
        'delete from storage.objects where bucket_id = $1 and name = any($2) returning bucket_id, name, id, metadata, created_at, updated_at',
        [bucket, names],
      );
      return rows;
    });
    sendJson(res, 200, removed);
  }
}
