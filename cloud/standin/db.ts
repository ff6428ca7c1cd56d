// Two pools over the local PostgreSQL: "admin" (the owner, for sign-in bookkeeping and migrations) and "api"
// (the authenticator role, which becomes the caller's role inside each request's transaction so that the
// access rules decide what a request may touch).
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import pg from 'pg';

export type Role = 'anon' | 'authenticated' | 'service_role';

export interface Claims {
  role: Role;
  sub?: string;
  email?: string;
  exp?: number;
  session_id?: string;
  [key: string]: unknown;
}

export class Db {
  readonly admin: pg.Pool;
  readonly api: pg.Pool;

  constructor(host: string, database: string) {
    this.admin = new pg.Pool({ host, database, user: 'postgres', max: 6 });
    this.api = new pg.Pool({ host, database, user: 'authenticator', max: 12 });
  }

  // Runs fn in one transaction as the caller. Claims reach SQL as request.jwt.claims (auth.uid() reads them).
  async asCaller<T>(claims: Claims, fn: (client: pg.PoolClient) => Promise<T>, options: { readOnly?: boolean } = {}): Promise<T> {
    const client = await this.api.connect();
    try {
      await client.query(options.readOnly ? 'begin read only' : 'begin');
      await client.query("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)", [
        claims.role,
        JSON.stringify(claims),
      ]);
      const result = await fn(client);
      await client.query('commit');
      return result;
    } catch (error) {
      await client.query('rollback').catch(() => undefined);
      throw error;
    } finally {
      client.release();
    }
  }

  async close(): Promise<void> {
    await Promise.all([this.admin.end(), this.api.end()]);
  }
}

// Applies the platform bootstrap and then every migration not applied yet, each in its own transaction.
export async function migrate(db: Db, sqlDir: string): Promise<void> {
  const client = await db.admin.connect();
  try {
    const { rows } = await client.query("select to_regclass('standin.migrations') as t");
    if (!rows[0].t) {
      for (const file of await sqlFiles(path.join(sqlDir, 'platform'))) await runFile(client, file);
      await client.query('create table standin.migrations (name text primary key, applied_at timestamptz not null default now())');
    }
    const done = new Set((await client.query('select name from standin.migrations')).rows.map((r) => r.name as string));
    for (const file of await sqlFiles(sqlDir)) {
      const name = path.basename(file);
      if (done.has(name)) continue;
      await client.query('begin');
      try {
        await client.query(await readFile(file, 'utf8'));
        await client.query('insert into standin.migrations (name) values ($1)', [name]);
        await client.query('commit');
      } catch (error) {
        await client.query('rollback');
        throw new Error(`migration ${name} failed: ${(error as Error).message}`);
      }
    }
  } finally {
    client.release();
  }
}

async function sqlFiles(dir: string): Promise<string[]> {
  const names = (await readdir(dir)).filter((n) => n.endsWith('.sql')).sort();
  return names.map((n) => path.join(dir, n));
}

async function runFile(client: pg.PoolClient, file: string): Promise<void> {
  try {
    await client.query(await readFile(file, 'utf8'));
  } catch (error) {
    throw new Error(`${path.basename(file)} failed: ${(error as Error).message}`);
  }
}
