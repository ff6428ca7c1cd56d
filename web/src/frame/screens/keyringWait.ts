// Whether opening the store waits on the system's keyring, as the back end announces it (again every
// second while it lasts, so a screen mounted meanwhile learns it too).
import { useEffect, useState } from "react";
import { listen } from "../../shell";

export const KEYRING_WAIT_EVENT = "keyring-waiting";

export function useKeyringWaiting(): boolean {
  const [waiting, setWaiting] = useState(false);
  useEffect(() => listen<{ waiting?: unknown }>(KEYRING_WAIT_EVENT, (payload) => setWaiting(payload?.waiting === true)), []);
  return waiting;
}
