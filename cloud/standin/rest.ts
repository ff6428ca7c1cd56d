// Table and procedure API (the subset of /rest/v1 the client library sends), translated to SQL that runs as
// the caller. Identifiers are checked against the schema and quoted; values always travel as parameters.
import type { IncomingMessage, ServerResponse } from 'node:http';
import pg from 'pg';
import type { Claims, Db } from './db.js';
import { HttpError, header, readBody, sendEmpty, sendJson } from './http.js';

const MAX_ROWS = 1000;

interface Table {
  columns: Set<string>;
  primaryKey: string[];
}

interface FunctionArg {
  name: string;
  type: string;
  hasDefault: boolean;
}

interface SqlFunction {
  name: string;
  args: FunctionArg[];
  returnsSet: boolean;
  returnType: string;
  // the one named result column of a function returning a single-column table (SQL treats it as a scalar)
  singleOutput: string | null;
}

export function restError(status: number, code: string, message: string, details: string | null = null, hint: string | null = null): HttpError {
  return new HttpError(status, { code, message, details, hint });
}

// PostgreSQL error → the service's status and body.
export function fromPgError(error: unknown, claims: Claims): HttpError {
  if (error instanceof HttpError) return error;
  const e = error as pg.DatabaseError;
  if (!e || typeof e.code !== 'string') throw error;
  const code = e.code;
  let status = 400;
  if (code === '42501') status = claims.role === 'anon' ? 401 : 403;
  else if (code === '23503' || code === '23505') status = 409;
  else if (code === '42883' || code === '42P01') status = 404;
  else if (code === 'P0001') status = 400;
  else if (code.startsWith('08') || code.startsWith('53')) status = 503;
  else if (code.startsWith('25') || code.startsWith('40') || code.startsWith('XX') || code.startsWith('P0') || code === '42P17') status = 500;
  else if (code.startsWith('57')) status = 500;
  return restError(status, code, e.message, e.detail ?? null, e.hint ?? null);
}

const ident = (name: string): string => `"${name.replace(/"/g, '""')}"`;

function splitTopLevel(text: string): string[] {
  const parts: string[] = [];
  let current = '';
  let quoted = false;
  for (const ch of text) {
    if (ch === '"') quoted = !quoted;
    if (ch === ',' && !quoted) {
      parts.push(current);
      current = '';
    } else current += ch;
  }
  parts.push(current);
  return parts;
}

function unquote(value: string): string {
  return value.length >= 2 && value.startsWith('"') && value.endsWith('"') ? value.slice(1, -1).replace(/\\(.)/g, '$1') : value;
}

const RESERVED = new Set(['select', 'order', 'limit', 'offset', 'on_conflict', 'columns', 'and', 'or']);
const OPERATORS: Record<string, string> = { eq: '=', neq: '<>', gt: '>', gte: '>=', lt: '<', lte: '<=', like: 'like', ilike: 'ilike' };

class Query {
  readonly params: unknown[] = [];
  add(value: unknown): string {
    this.params.push(value);
    return `$${this.params.length}`;
  }
}

export class RestService {
  private tables = new Map<string, Table>();
  private functions = new Map<string, SqlFunction[]>();

  constructor(private readonly db: Db) {}

  async loadSchema(): Promise<void> {
    const columns = await this.db.admin.query(
      `select c.relname as table, a.attname as column
         from pg_class c join pg_namespace n on n.oid = c.relnamespace
         join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
        where n.nspname = 'public' and c.relkind in ('r', 'v', 'p')`,
    );
    const keys = await this.db.admin.query(
      `select c.relname as table, array_agg(a.attname order by k.ord)::text[] as key
         from pg_index i join pg_class c on c.oid = i.indrelid join pg_namespace n on n.oid = c.relnamespace
         cross join lateral unnest(i.indkey) with ordinality as k(attnum, ord)
         join pg_attribute a on a.attrelid = c.oid and a.attnum = k.attnum
        where n.nspname = 'public' and i.indisprimary group by c.relname`,
    );
    const tables = new Map<string, Table>();
    for (const row of columns.rows) {
      if (!tables.has(row.table)) tables.set(row.table, { columns: new Set(), primaryKey: [] });
      tables.get(row.table)!.columns.add(row.column);
    }
    for (const row of keys.rows) if (tables.has(row.table)) tables.get(row.table)!.primaryKey = row.key;
    this.tables = tables;

    const fns = await this.db.admin.query(
      `select p.proname as name, p.proretset as returns_set, format_type(p.prorettype, null) as return_type,
              p.pronargdefaults as defaults,
              coalesce((select json_agg(json_build_object('name', a.name, 'type', format_type(a.type, null), 'mode', a.mode) order by a.ord)
                          from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]), p.proargnames,
                                      coalesce(p.proargmodes, array_fill('i'::"char", array[cardinality(p.proargtypes::oid[])])))
                               with ordinality as a(type, name, mode, ord)), '[]'::json) as args
         from pg_proc p join pg_namespace n on n.oid = p.pronamespace
        where n.nspname = 'public' and p.prokind = 'f'`,
    );
    const functions = new Map<string, SqlFunction[]>();
    for (const row of fns.rows) {
      const inputs = (row.args as { name: string; type: string; mode: string }[]).filter((a) => a.mode === 'i' || a.mode === 'b' || a.mode === 'v');
      const outputs = (row.args as { name: string; mode: string }[]).filter((a) => a.mode === 'o' || a.mode === 'b' || a.mode === 't');
      const firstDefault = inputs.length - Number(row.defaults);
      const fn: SqlFunction = {
        name: row.name,
        returnsSet: row.returns_set,
        returnType: row.return_type,
        singleOutput: outputs.length === 1 ? outputs[0].name : null,
        args: inputs.map((a, i) => ({ name: a.name, type: a.type, hasDefault: i >= firstDefault })),
      };
      functions.set(fn.name, [...(functions.get(fn.name) ?? []), fn]);
    }
    this.functions = functions;
  }

  async handle(req: IncomingMessage, res: ServerResponse, route: string, query: URLSearchParams, claims: Claims): Promise<void> {
    const method = req.method ?? 'GET';
    const rpc = route.match(/^\/rpc\/([A-Za-z0-9_]+)$/);
    try {
      if (rpc) return await this.callFunction(req, res, rpc[1], query, claims, method);
      const table = route.match(/^\/([A-Za-z0-9_]+)$/);
      if (!table) throw restError(404, 'PGRST125', `Invalid path specified in request URL`);
      const name = table[1];
      const info = this.tables.get(name);
      if (!info) throw restError(404, 'PGRST205', `Could not find the table 'public.${name}' in the schema cache`);
      if (method === 'GET' || method === 'HEAD') return await this.read(req, res, name, info, query, claims, method === 'HEAD');
      if (method === 'POST') return await this.insert(req, res, name, info, query, claims);
      if (method === 'PATCH') return await this.update(req, res, name, info, query, claims);
      if (method === 'DELETE') return await this.remove(req, res, name, info, query, claims);
      throw restError(405, 'PGRST117', `Unsupported HTTP method: ${method}`);
    } catch (error) {
      throw fromPgError(error, claims);
    }
  }

  // ---- query parts ----------------------------------------------------------------------------------------

  private column(table: string, info: Table, name: string): string {
    if (!info.columns.has(name)) throw restError(400, '42703', `column ${table}.${name} does not exist`);
    return `${ident(table)}.${ident(name)}`;
  }

  private selectList(table: string, info: Table, select: string | null): string {
    if (!select || select.trim() === '*') return '*';
    return splitTopLevel(select)
      .map((part) => part.trim())
      .filter(Boolean)
      .map((part) => {
        if (part === '*') return '*';
        if (!/^[A-Za-z0-9_]+$/.test(part)) throw restError(400, 'PGRST100', `"failed to parse select parameter (${select})"`);
        if (!info.columns.has(part)) throw restError(400, '42703', `column ${table}.${part} does not exist`);
        return ident(part);
      })
      .join(', ');
  }

  private where(table: string, info: Table, query: URLSearchParams, q: Query): string {
    const clauses: string[] = [];
    for (const [key, raw] of query) {
      if (RESERVED.has(key)) continue;
      const col = this.column(table, info, key);
      let value = raw;
      let negate = false;
      if (value.startsWith('not.')) {
        negate = true;
        value = value.slice(4);
      }
      const dot = value.indexOf('.');
      const op = dot < 0 ? value : value.slice(0, dot);
      const operand = dot < 0 ? '' : value.slice(dot + 1);
      let clause: string;
      if (op in OPERATORS) {
        const v = op === 'like' || op === 'ilike' ? operand.replace(/\*/g, '%') : operand;
        clause = `${col} ${OPERATORS[op]} ${q.add(v)}`;
      } else if (op === 'is') {
        const what = { null: 'null', not_null: 'not null', true: 'true', false: 'false', unknown: 'unknown' }[operand.toLowerCase()];
        if (!what) throw restError(400, 'PGRST100', `"failed to parse filter (${raw})" (line 1, column 4)`);
        clause = `${col} is ${what}`;
      } else if (op === 'in') {
        const m = operand.match(/^\((.*)\)$/s);
        if (!m) throw restError(400, 'PGRST100', `"failed to parse filter (${raw})" (line 1, column 4)`);
        const items = m[1] === '' ? [] : splitTopLevel(m[1]).map((s) => unquote(s.trim()));
        clause = `${col} = any(${q.add(items)})`;
      } else {
        throw restError(400, 'PGRST100', `"failed to parse filter (${raw})" (line 1, column 1)`);
      }
      clauses.push(negate ? `not (${clause})` : clause);
    }
    return clauses.length ? `where ${clauses.join(' and ')}` : '';
  }

  private orderBy(table: string, info: Table, order: string | null): string {
    if (!order) return '';
    const terms = splitTopLevel(order).map((term) => {
      const [name, ...mods] = term.trim().split('.');
      const col = this.column(table, info, name);
      let sql = col;
      for (const mod of mods) {
        if (mod === 'asc' || mod === 'desc') sql += ` ${mod}`;
        else if (mod === 'nullsfirst') sql += ' nulls first';
        else if (mod === 'nullslast') sql += ' nulls last';
        else throw restError(400, 'PGRST100', `"failed to parse order (${order})"`);
      }
      return sql;
    });
    return `order by ${terms.join(', ')}`;
  }

  private number(query: URLSearchParams, name: string): number | undefined {
    const raw = query.get(name);
    if (raw === null) return undefined;
    if (!/^\d+$/.test(raw)) throw restError(400, 'PGRST100', `"failed to parse ${name} parameter (${raw})"`);
    return Number(raw);
  }

  private prefer(req: IncomingMessage): Map<string, string> {
    const prefs = new Map<string, string>();
    for (const part of (header(req, 'prefer') ?? '').split(',')) {
      const [k, v] = part.trim().split('=');
      if (k) prefs.set(k.trim(), (v ?? '').trim());
    }
    return prefs;
  }

  private wantsObject(req: IncomingMessage): boolean {
    return (header(req, 'accept') ?? '').includes('application/vnd.pgrst.object+json');
  }

  // Sends rows (JSON text of an array) as an array, or as one object when the caller asked for exactly one.
  private sendRows(req: IncomingMessage, res: ServerResponse, status: number, rowsJson: string, extra: Record<string, string> = {}, head = false): void {
    if (this.wantsObject(req)) {
      const rows = JSON.parse(rowsJson) as unknown[];
      if (rows.length !== 1) {
        throw restError(406, 'PGRST116', 'JSON object requested, multiple (or no) rows returned', `The result contains ${rows.length} rows`);
      }
      rowsJson = JSON.stringify(rows[0]);
    }
    if (head) return sendEmpty(res, status, { 'content-type': 'application/json; charset=utf-8', ...extra });
    sendJson(res, status, rowsJson, extra);
  }

  // ---- reads ----------------------------------------------------------------------------------------------

  private async read(req: IncomingMessage, res: ServerResponse, table: string, info: Table, query: URLSearchParams, claims: Claims, head: boolean): Promise<void> {
    const q = new Query();
    const select = this.selectList(table, info, query.get('select'));
    const where = this.where(table, info, query, q);
    const order = this.orderBy(table, info, query.get('order'));
    const limit = Math.min(this.number(query, 'limit') ?? MAX_ROWS, MAX_ROWS);
    const offset = this.number(query, 'offset') ?? 0;
    const countWanted = this.prefer(req).get('count') === 'exact';
    const { rowsJson, count } = await this.db.asCaller(
      claims,
      async (client) => {
        const rows = await client.query(
          `select coalesce(json_agg(_s), '[]')::text as j, count(*)::int as n
             from (select ${select} from public.${ident(table)} ${where} ${order} limit ${limit} offset ${offset}) _s`,
          q.params,
        );
        let total: number | undefined;
        if (countWanted) {
          const c = await client.query(`select count(*)::bigint as n from public.${ident(table)} ${where}`, q.params);
          total = Number(c.rows[0].n);
        }
        return { rowsJson: rows.rows[0].j as string, count: { shown: rows.rows[0].n as number, total } };
      },
      { readOnly: true },
    );
    const range = count.shown > 0 ? `${offset}-${offset + count.shown - 1}` : '*';
    this.sendRows(req, res, 200, rowsJson, { 'content-range': `${range}/${count.total ?? '*'}` }, head);
  }

  // ---- writes ---------------------------------------------------------------------------------------------

  private async body(req: IncomingMessage): Promise<unknown> {
    const raw = await readBody(req);
    if (raw.length === 0) return null;
    try {
      return JSON.parse(raw.toString('utf8'));
    } catch {
      throw restError(400, 'PGRST102', 'Empty or invalid json');
    }
  }

  private returning(prefs: Map<string, string>, table: string, info: Table, query: URLSearchParams): string | null {
    if (prefs.get('return') !== 'representation') return null;
    return this.selectList(table, info, query.get('select'));
  }

  private async runWrite(req: IncomingMessage, res: ServerResponse, claims: Claims, sql: string, params: unknown[], returning: string | null, okStatus: number, returned = '*'): Promise<void> {
    const wrapped = returning === null ? sql : `with _w as (${sql} returning ${returned}) select coalesce(json_agg(_s), '[]')::text as j from (select ${returning} from _w) _s`;
    const result = await this.db.asCaller(claims, (client) => client.query(wrapped, params));
    if (returning === null) return sendEmpty(res, okStatus === 201 ? 201 : 204);
    this.sendRows(req, res, okStatus, result.rows[0].j as string);
  }

  private async insert(req: IncomingMessage, res: ServerResponse, table: string, info: Table, query: URLSearchParams, claims: Claims): Promise<void> {
    const body = await this.body(req);
    const rows = Array.isArray(body) ? body : body === null ? [] : [body];
    if (rows.some((r) => typeof r !== 'object' || r === null || Array.isArray(r))) throw restError(400, 'PGRST102', 'All object keys must match');
    const prefs = this.prefer(req);
    const returning = this.returning(prefs, table, info, query);
    if (rows.length === 0) return returning === null ? sendEmpty(res, 201) : this.sendRows(req, res, 201, '[]');
    const listed = query.get('columns');
    const names = listed
      ? splitTopLevel(listed).map((c) => unquote(c.trim()))
      : [...new Set(rows.flatMap((r) => Object.keys(r as object)))];
    for (const name of names) {
      if (!info.columns.has(name)) throw restError(400, 'PGRST204', `Could not find the '${name}' column of '${table}' in the schema cache`);
    }
    const cols = names.map(ident).join(', ');
    const q = new Query();
    const source = q.add(JSON.stringify(rows));
    let sql = `insert into public.${ident(table)} as ${ident(table)} (${cols}) select ${cols} from json_populate_recordset(null::public.${ident(table)}, ${source}::json) _j`;
    const resolution = prefs.get('resolution');
    if (resolution === 'merge-duplicates' || resolution === 'ignore-duplicates') {
      const conflict = query.get('on_conflict') ? splitTopLevel(query.get('on_conflict')!).map((c) => c.trim()) : info.primaryKey;
      for (const name of conflict) if (!info.columns.has(name)) throw restError(400, '42703', `column ${table}.${name} does not exist`);
      const target = conflict.map(ident).join(', ');
      const updates = names.filter((n) => !conflict.includes(n)).map((n) => `${ident(n)} = excluded.${ident(n)}`);
      sql += resolution === 'ignore-duplicates' || updates.length === 0
        ? ` on conflict (${target}) do nothing`
        : ` on conflict (${target}) do update set ${updates.join(', ')}`;
    }
    await this.runWrite(req, res, claims, sql, q.params, returning, 201);
  }

  private async update(req: IncomingMessage, res: ServerResponse, table: string, info: Table, query: URLSearchParams, claims: Claims): Promise<void> {
    const body = await this.body(req);
    if (typeof body !== 'object' || body === null || Array.isArray(body)) throw restError(400, 'PGRST102', 'Empty or invalid json');
    const names = Object.keys(body);
    for (const name of names) {
      if (!info.columns.has(name)) throw restError(400, 'PGRST204', `Could not find the '${name}' column of '${table}' in the schema cache`);
    }
    const q = new Query();
    const source = q.add(JSON.stringify(body));
    const where = this.where(table, info, query, q);
    if (!where) throw restError(400, '21000', 'UPDATE requires a WHERE clause');
    const returning = this.returning(this.prefer(req), table, info, query);
    if (names.length === 0) return returning === null ? sendEmpty(res, 204) : this.sendRows(req, res, 200, '[]');
    const sets = names.map((n) => `${ident(n)} = _j.${ident(n)}`).join(', ');
    const sql = `update public.${ident(table)} set ${sets} from json_populate_record(null::public.${ident(table)}, ${source}::json) _j ${where}`;
    await this.runWrite(req, res, claims, sql, q.params, returning, 200, `${ident(table)}.*`);
  }

  private async remove(req: IncomingMessage, res: ServerResponse, table: string, info: Table, query: URLSearchParams, claims: Claims): Promise<void> {
    const q = new Query();
    const where = this.where(table, info, query, q);
    if (!where) throw restError(400, '21000', 'DELETE requires a WHERE clause');
    const returning = this.returning(this.prefer(req), table, info, query);
    await this.runWrite(req, res, claims, `delete from public.${ident(table)} ${where}`, q.params, returning, 200);
  }

  // ---- procedures -----------------------------------------------------------------------------------------

  private async callFunction(req: IncomingMessage, res: ServerResponse, name: string, query: URLSearchParams, claims: Claims, method: string): Promise<void> {
    let args: Record<string, unknown>;
    if (method === 'POST') {
      const body = await this.body(req);
      if (body !== null && (typeof body !== 'object' || Array.isArray(body))) throw restError(400, 'PGRST102', 'Empty or invalid json');
      args = (body ?? {}) as Record<string, unknown>;
    } else if (method === 'GET' || method === 'HEAD') {
      args = Object.fromEntries(query);
    } else {
      throw restError(405, 'PGRST101', 'Only GET and POST are allowed for functions');
    }
    const keys = Object.keys(args);
    const fn = (this.functions.get(name) ?? []).find(
      (f) => keys.every((k) => f.args.some((a) => a.name === k)) && f.args.every((a) => a.hasDefault || keys.includes(a.name)),
    );
    if (!fn) {
      throw restError(404, 'PGRST202', `Could not find the function public.${name}(${keys.sort().join(', ')}) in the schema cache`,
        `Searched for the function public.${name} with parameters ${keys.join(', ') || 'without parameters'} or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.`);
    }
    const used = fn.args.filter((a) => keys.includes(a.name));
    const q = new Query();
    const from = used.length
      ? `from json_to_record(${q.add(JSON.stringify(args))}::json) as _a(${used.map((a) => `${ident(a.name)} ${a.type}`).join(', ')})`
      : '';
    const call = `public.${ident(fn.name)}(${used.map((a) => `${ident(a.name)} := _a.${ident(a.name)}`).join(', ')})`;
    let sql: string;
    const item = fn.singleOutput ? `json_build_object(${q.add(fn.singleOutput)}::text, _r)` : '_r';
    if (fn.returnsSet) sql = `select coalesce(json_agg(${item}), '[]')::text as j ${from ? from + ',' : 'from'} lateral ${call} _r`;
    else if (fn.returnType === 'void') sql = `select (${call})::text as j ${from}`;
    else sql = `select to_json(${call})::text as j ${from}`;
    const result = await this.db.asCaller(claims, (client) => client.query(sql, q.params));
    if (fn.returnType === 'void') return sendEmpty(res, 204);
    const text = (result.rows[0]?.j as string | null) ?? 'null';
    if (fn.returnsSet) return this.sendRows(req, res, 200, text, {}, method === 'HEAD');
    sendJson(res, 200, text);
  }
}
