// The real channel library for tests, over a fake socket to a small service that keeps every join
// it is sent as a listener of its own (so a topic joined twice hears each notice twice), on a
// network that can be cut and restored. Driven by the fake timers.
import { RealtimeClient } from "@supabase/realtime-js";
import { vi } from "vitest";
import { attachRealtimeClient, type FakeCloud } from "./fakeCloud";

type Frame = [string | null, string | null, string, string, Record<string, unknown>];

/** The service and the network between: `cut` drops the open socket and refuses new ones. */
export class FakeService {
  up = true;
  sockets: FakeSocket[] = [];
  /** The next join of this channel name is refused (a passing failure on the service's side). */
  refuseNextJoin: string | null = null;
  /** Every join received, in order. */
  joins: string[] = [];

  /** The joins of one channel name since `since`. */
  joinsOf(name: string, since = 0): number {
    return this.joins.slice(since).filter((topic) => topic === `realtime:${name}`).length;
  }

  private listeners: { socket: FakeSocket; topic: string; joinRef: string | null }[] = [];

  received(socket: FakeSocket, [joinRef, ref, topic, event]: Frame): void {
    const reply = (response: Record<string, unknown> = {}) => socket.deliver([joinRef, ref, topic, "phx_reply", { status: "ok", response }]);
    if (event === "heartbeat") return reply();
    if (event === "phx_join") {
      this.joins.push(topic);
      if (topic === `realtime:${this.refuseNextJoin}`) {
        this.refuseNextJoin = null;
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

  broadcast(name: string, event: string, payload: unknown): void {
    const topic = `realtime:${name}`;
    for (const l of this.listeners) if (l.topic === topic) l.socket.deliver([null, null, topic, "broadcast", { type: "broadcast", event, payload }]);
  }

  closed(socket: FakeSocket): void {
    this.listeners = this.listeners.filter((l) => l.socket !== socket);
  }

  cut(): void {
    this.up = false;
    for (const socket of this.sockets) socket.drop();
  }

  restore(): void {
    this.up = true;
  }
}

let service: FakeService;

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

/** Puts the real channel library, over a fresh fake service, behind `fake`'s channel calls. */
export function liveService(fake: FakeCloud): { service: FakeService; client: RealtimeClient } {
  service = new FakeService();
  const client = new RealtimeClient("ws://cloud.example/realtime/v1", {
    params: { apikey: "key" },
    transport: FakeSocket as unknown as typeof WebSocket,
  });
  attachRealtimeClient(fake, client);
  return { service, client };
}

/**
 * The joins of `name` the service gets after the network drops for `offlineMs` and comes back, then
 * after it drops for a moment and the first join of `name` is refused; `settleMs` after each return
 * lets every retry run out.
 */
export async function joinsAfterTrouble(service: FakeService, name: string, settleMs: number, offlineMs = 30_000): Promise<{ back: number; refused: number }> {
  let since = service.joins.length;
  service.cut();
  await vi.advanceTimersByTimeAsync(offlineMs);
  service.restore();
  await vi.advanceTimersByTimeAsync(settleMs);
  const back = service.joinsOf(name, since);
  since = service.joins.length;
  service.refuseNextJoin = name;
  service.cut();
  service.restore();
  await vi.advanceTimersByTimeAsync(settleMs);
  return { back, refused: service.joinsOf(name, since) };
}
