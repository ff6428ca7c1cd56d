// Test kit for the feedback outbox: the four outbox commands over rows in memory (with the back
// end's rules: the first add of an id wins, only pending rows change), the version plugin, and a
// second scripted client for anonymous sends.
import { FakeRefusal, type FakeCall } from "../shell/fakeBackend";
import { setPluginTransport } from "../shell/plugins";
import type { FeedbackItem } from "../commands/records";
import { createFakeCloud, type FakeCloud } from "./fakeCloud";
import { resetFeedbackForTests } from "./feedback";
import { makeWorld, type World } from "./testSetup";

export interface OutboxRow extends FeedbackItem {
  state: "pending" | "sent" | "failed";
  lastError: string | null;
}

export interface FeedbackWorld extends World {
  rows: OutboxRow[];
  anonymous: FakeCloud;
  /** Makes the next store calls of that command fail with the given text. */
  failing: Map<string, string>;
}

export function item(id: string, fields: Partial<FeedbackItem> = {}): OutboxRow {
  return {
    id,
    createdAt: 1,
    message: `message ${id}`,
    includeEmail: false,
    account: null,
    appVersion: "1.4.0",
    osVersion: "12",
    attempts: 0,
    state: "pending",
    lastError: null,
    ...fields,
  };
}

export function makeFeedbackWorld(): FeedbackWorld {
  const rows: OutboxRow[] = [];
  const failing = new Map<string, string>();
  const args = (call: FakeCall) => call.args as Record<string, unknown>;
  const guard = (name: string, run: (call: FakeCall) => unknown) => (call: FakeCall) =>
    failing.has(name) ? new FakeRefusal(failing.get(name)!) : run(call);
  const world = makeWorld({
    feedback_outbox_add: guard("feedback_outbox_add", (call) => {
      const added = args(call).item as FeedbackItem;
      if (!rows.some((row) => row.id === added.id)) rows.push({ ...added, attempts: 0, state: "pending", lastError: null });
      return null;
    }),
    feedback_outbox_pending: guard("feedback_outbox_pending", () =>
      rows
        .filter((row) => row.state === "pending")
        .sort((a, b) => a.createdAt - b.createdAt || (a.id < b.id ? -1 : 1))
        .map(({ state: _state, lastError: _error, ...rest }) => rest),
    ),
    feedback_outbox_attempt: guard("feedback_outbox_attempt", (call) => {
      const row = rows.find((one) => one.id === args(call).id && one.state === "pending");
      if (row) {
        row.attempts += 1;
        row.lastError = args(call).error as string;
      }
      return null;
    }),
    feedback_outbox_settle: guard("feedback_outbox_settle", (call) => {
      const { id, state, error } = args(call) as { id: string; state: string; error: string | null };
      if (state !== "sent" && state !== "failed") return new FakeRefusal(`not a final state: ${state}`);
      const row = rows.find((one) => one.id === id && one.state === "pending");
      if (row) {
        row.state = state;
        row.lastError = error;
      }
      return null;
    }),
    platform_info: guard("platform_info", () => ({ platform: "linux", os_version: "12" })),
  });
  setPluginTransport(async (url) =>
    url.endsWith("/app.version") ? new Response(JSON.stringify("1.4.0"), { status: 200 }) : new Response(JSON.stringify("no such plugin"), { status: 404 }),
  );
  const anonymous = createFakeCloud(() => ({ data: null }));
  world.cloud.answer = () => ({ data: null });
  resetFeedbackForTests(anonymous.client);
  return { ...world, rows, anonymous, failing };
}

export function endFeedbackWorld(): void {
  setPluginTransport(null);
  resetFeedbackForTests();
}
