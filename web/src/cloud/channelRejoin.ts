// Whether a channel's own library is bringing it back, so a retry should wait instead of making a
// new one. The library joins an errored channel again once its socket is back, and reports each
// attempt to the channel's status callback. A channel made meanwhile only queues a join of its own,
// and a closed channel's queued join is still sent when the socket opens: the topic would be joined,
// and each notice heard, once per retry.
import type { RealtimeChannel } from "@supabase/supabase-js";

export function rejoinsOnItsOwn(channel: RealtimeChannel | null | undefined): boolean {
  if (!channel) return false;
  return channel.state === "joining" || (channel.state === "errored" && !channel.socket.isConnected());
}
