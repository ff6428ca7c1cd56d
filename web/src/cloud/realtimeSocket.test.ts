// The live channel over the real channel library, on a socket whose network can be cut and
// restored, against a small service that keeps every join it is sent as a listener of its own.
import { RealtimeClient } from "@supabase/realtime-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const pulls = vi.hoisted(() => [] as [string, number | undefined][]);
vi.mock("./pull", () => ({ schedulePull: (page: string, seq?: number) => pulls.push([page, seq]) }));
vi.mock("./catchup", () => ({ triggerCatchUp: () => {} }));
vi.mock("./purge", () => ({ checkDeletedWorkspaces: async () => {} }));
vi.mock("../vault/updateLog", () => ({ onLocalLanded: () => () => {} }));

const { makeWorld, endWorld, ids, WS_CLOUD } = await import("./testSetup");
const { useRealtimeClient } = await import("./fakeCloud");
const realtime = await import("./realtime");
const { ulidToUuid } = await import("../vault/cloudIds");

type Frame = [string | null, string | null, string, string, Record<string, unknown>];
const TOPIC = `realtime:ws:${WS_CLOUD}`;

/** The service and the network between: `cut` drops the open socket and refuses new ones. */
class Service {
  up = true;
  sockets: FakeSocket[] = [];
  refuseNextJoin = false;
  /** Every join received, in order. */
  joins: string[] = [];
  private listeners: { socket: FakeSocket; topic: string; joinRef: string | null }[] = [];

  received(socket: FakeSocket, [joinRef, ref, topic, event]: Frame): void {
    const reply = (response: Record<string, unknown> = {}) => socket.deliver([joinRef, ref, topic, "phx_reply", { status: "ok", response }]);
    if (event === "heartbeat") return reply();
    if (event === "phx_join") {
      this.joins.push(topic);
      if (this.refuseNextJoin && topic === TOPIC) {
        this.refuseNextJoin = false;
        return socket.deliver([joinRef, ref, topic, "phx_reply", { status: "error", response: { reason: "busy" } }]);
      }
      this.listeners.push({ socket, topic, joinRef });
      return reply({ postgres_changes: [] });
    }
    if (event === "phx_leave") {
      this.listeners = this.listeners.filter((l) => !(l.socket === socket && l.topic === topic && l.joinRef === joinRef));
      return reply();
    }
  }

  broadcast(topic: string, event: string, payload: unknown): void {
    for (const l of this.listeners) if (l.topic === topic) l.socket.deliver([null, null, topic, "broadcast", { type: "broadcast", event, payload }]);
  }

  closed(socket: FakeSocket): void {
    this.listeners = this.listeners.filter((l) => l.socket !== socket);
  }

  cut(): void {
    this.up = false;
    for (const socket of this.sockets) socket.drop();
  }
}

let service: Service;

class FakeSocket {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSING = 2;
  static CLOSED = 3;
  readyState = FakeSocket.CONNECTING;
  binaryType = "arraybuffer";
  onopen: (() => void) | null = null;
  onclose: ((event: { code: number; reason: string; wasClean: boolean }) => void) | null = null;
  onerror: ((error: unknown) => void) | null = null;
  onmessage: ((event: { data: string }) => void) | null = null;

  constructor(_url: string) {
    service.sockets.push(this);
    setTimeout(() => {
      if (this.readyState !== FakeSocket.CONNECTING) return;
      if (service.up) {
        this.readyState = FakeSocket.OPEN;
        this.onopen?.();
      } else {
        this.onerror?.(new Error("refused"));
        this.drop();
      }
    }, 5);
  }

  send(text: string): void {
    if (this.readyState !== FakeSocket.OPEN) throw new Error("not open");
    const frame = JSON.parse(text) as Frame;
    setTimeout(() => service.received(this, frame), 1);
  }

  deliver(frame: Frame): void {
    setTimeout(() => this.readyState === FakeSocket.OPEN && this.onmessage?.({ data: JSON.stringify(frame) }), 1);
  }

  drop(): void {
    if (this.readyState === FakeSocket.CLOSED) return;
    this.readyState = FakeSocket.CLOSED;
    service.closed(this);
    this.onclose?.({ code: 1006, reason: "", wasClean: false });
  }

  close(code = 1000, reason = ""): void {
    if (this.readyState === FakeSocket.CLOSED) return;
    this.readyState = FakeSocket.CLOSED;
    service.closed(this);
    setTimeout(() => this.onclose?.({ code, reason, wasClean: true }), 0);
  }
}

let world: ReturnType<typeof makeWorld>;
let client: RealtimeClient;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "debug").mockImplementation(() => {});
  pulls.length = 0;
  service = new Service();
  world = makeWorld();
  client = new RealtimeClient("ws://cloud.example/realtime/v1", {
    params: { apikey: "key" },
    transport: FakeSocket as unknown as typeof WebSocket,
  });
  useRealtimeClient(world.cloud, client);
  realtime.resetRealtimeForTests({ random: () => 0 });
});
afterEach(async () => {
  realtime.resetRealtimeForTests();
  client.disconnect();
  await vi.advanceTimersByTimeAsync(100);
  vi.clearAllTimers();
  endWorld(world);
  vi.restoreAllMocks();
});

const notice = (n: number) => service.broadcast(TOPIC, "upd", { d: ulidToUuid(ids(n)), s: n });

/** Rings once after `trouble`, until the channel is live again; what the service was sent meanwhile. */
async function afterTrouble(trouble: () => Promise<void>) {
  realtime.reconcile();
  await vi.advanceTimersByTimeAsync(100);
  expect(realtime.useRealtime.getState().status).toBe("live");
  service.joins = [];
  await trouble();
  await vi.advanceTimersByTimeAsync(20_000);
  expect(realtime.useRealtime.getState().status).toBe("live");
  pulls.length = 0;
  notice(2);
  await vi.advanceTimersByTimeAsync(10);
  return { joins: service.joins.filter((topic) => topic === TOPIC).length, pulls };
}

describe("the live channel over a socket that goes down and comes back", () => {
  it.each([
    ["offline for 25 s", 1, 25_000],
    ["offline for 3 s, twice", 2, 3_000],
  ])("joins once per return and hears each notice once: %s", async (_name, times, offlineMs) => {
    const seen = await afterTrouble(async () => {
      for (let round = 0; round < times; round++) {
        service.cut();
        await vi.advanceTimersByTimeAsync(offlineMs);
        expect(realtime.useRealtime.getState().status).toBe("offline");
        service.up = true;
        await vi.advanceTimersByTimeAsync(20_000);
      }
    });
    expect(seen).toEqual({ joins: times, pulls: [[ids(2), 2]] });
  });

  it("a join refused for a moment is tried again once", async () => {
    const seen = await afterTrouble(async () => {
      service.refuseNextJoin = true;
      service.cut();
      service.up = true;
    });
    expect(seen).toEqual({ joins: 2, pulls: [[ids(2), 2]] });
  });
});
