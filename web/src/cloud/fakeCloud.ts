// A scripted stand-in for the hosted service's client, for tests: every table read or write,
// procedure, function and channel is recorded, and answered by `answer`.
import type { RealtimeChannel, RealtimeClient, SupabaseClient } from "@supabase/supabase-js";

export interface CloudCall {
  table?: string;
  rpc?: string;
  fn?: string;
  op: "select" | "insert" | "upsert" | "update" | "delete" | "rpc" | "invoke";
  columns?: string;
  row?: unknown;
  /** The write's options (an upsert's conflict handling). */
  options?: unknown;
  args?: Record<string, unknown>;
  filters: [string, ...unknown[]][];
}

export interface CloudAnswer {
  data?: unknown;
  error?: { message: string; code?: string; status?: number } | null;
  status?: number;
}

export interface FakeChannel {
  name: string;
  handlers: Map<string, (message: { payload?: unknown }) => void>;
  status?: (status: string, error?: unknown) => void;
  removed: boolean;
  /** Delivers a broadcast event as the service would. */
  ring(event: string, payload?: unknown): void;
}

export interface FakeCloud {
  calls: CloudCall[];
  channels: FakeChannel[];
  answer: (call: CloudCall) => CloudAnswer | Promise<CloudAnswer>;
  client: SupabaseClient;
  /** The calls of one table or procedure. */
  of(name: string): CloudCall[];
  channel(name: string): FakeChannel | undefined;
}

const FILTERS = ["eq", "neq", "in", "is", "gt", "gte", "lt", "lte", "not", "order", "limit", "range", "maybeSingle", "single", "match", "filter"];

export function createFakeCloud(answer: FakeCloud["answer"] = () => ({ data: [] })): FakeCloud {
  const fake: FakeCloud = {
    calls: [],
    channels: [],
    answer,
    client: null as unknown as SupabaseClient,
    of: (name) => fake.calls.filter((call) => call.table === name || call.rpc === name || call.fn === name),
    channel: (name) => [...fake.channels].reverse().find((channel) => channel.name === name),
  };
  const settle = async (call: CloudCall) => {
    const reply = await fake.answer(call);
    const status = reply.status ?? (reply.error ? (reply.error.status ?? 400) : 200);
    return { data: reply.data ?? null, error: reply.error ?? null, status };
  };
  const builder = (call: CloudCall) => {
    const query: Record<string, unknown> = {};
    for (const name of FILTERS) {
      query[name] = (...args: unknown[]) => {
        call.filters.push([name, ...args]);
        return query;
      };
    }
    query.select = (columns?: string) => {
      if (call.op !== "select") call.filters.push(["select", columns]);
      else call.columns = columns;
      return query;
    };
    query.then = (resolve: (value: unknown) => unknown, reject: (error: unknown) => unknown) => settle(call).then(resolve, reject);
    return query;
  };
  const client = {
    from(table: string) {
      const start = (op: CloudCall["op"], row?: unknown, columns?: string, options?: unknown) => {
        const call: CloudCall = {
          table,
          op,
          filters: [],
          ...(row === undefined ? {} : { row }),
          ...(columns === undefined ? {} : { columns }),
          ...(options === undefined ? {} : { options }),
        };
        fake.calls.push(call);
        return builder(call);
      };
      return {
        select: (columns?: string) => start("select", undefined, columns ?? "*"),
        insert: (row: unknown) => start("insert", row),
        upsert: (row: unknown, options?: unknown) => start("upsert", row, undefined, options),
        update: (row: unknown) => start("update", row),
        delete: () => start("delete"),
      };
    },
    rpc(name: string, args?: Record<string, unknown>) {
      const call: CloudCall = { rpc: name, op: "rpc", args: args ?? {}, filters: [] };
      fake.calls.push(call);
      return builder(call);
    },
    functions: {
      invoke(name: string, options?: { body?: Record<string, unknown> }) {
        const call: CloudCall = { fn: name, op: "invoke", args: options?.body ?? {}, filters: [] };
        fake.calls.push(call);
        return settle(call);
      },
    },
    realtime: { setAuth: async () => {} },
    auth: { getSession: async () => ({ data: { session: { access_token: "token" } } }) },
    channel(name: string) {
      const channel: FakeChannel = {
        name,
        handlers: new Map(),
        removed: false,
        ring(event, payload) {
          if (!channel.removed) channel.handlers.get(event)?.({ payload });
        },
      };
      fake.channels.push(channel);
      const api = {
        on(_type: string, filter: { event: string }, handler: (message: { payload?: unknown }) => void) {
          channel.handlers.set(filter.event, handler);
          return api;
        },
        subscribe(callback?: (status: string, error?: unknown) => void) {
          channel.status = callback;
          return api;
        },
        unsubscribe: async () => {
          channel.removed = true;
          return "ok";
        },
        __fake: channel,
      };
      return api;
    },
    removeChannel: async (api: { __fake?: FakeChannel }) => {
      if (api?.__fake) api.__fake.removed = true;
      return "ok";
    },
  };
  fake.client = client as unknown as SupabaseClient;
  return fake;
}

/** An answer of rows for keyset reads: the rows after the `gt` id filter, at most `limit`. */
export function pagedRows<Row extends { id: string }>(rows: Row[], call: CloudCall): Row[] {
  const after = call.filters.find(([name]) => name === "gt")?.[2] as string | undefined;
  const limit = (call.filters.find(([name]) => name === "limit")?.[1] as number | undefined) ?? rows.length;
  const sorted = [...rows].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return sorted.filter((row) => after === undefined || row.id > after).slice(0, limit);
}

/** Puts a real channel client (usually over a fake socket) behind the fake's channel calls. */
export function attachRealtimeClient(fake: FakeCloud, realtime: RealtimeClient): void {
  Object.assign(fake.client as unknown as Record<string, unknown>, {
    realtime,
    channel: (name: string, options?: Parameters<RealtimeClient["channel"]>[1]) => realtime.channel(name, options),
    removeChannel: (channel: RealtimeChannel) => realtime.removeChannel(channel),
  });
}
