// What the sync engine asks of sharing, which sits above it: settling a view-only page's local
// changes, asking again when the cloud refused a shared page, and reading the user's own shares at
// sign-in. Sharing installs its answers at start with `installSharingPort`; until then the engine
// leaves shared pages as they are.
export interface SharingPort {
  /** The cloud refused a write to a page shared with the user: their role is asked again. */
  sharedRefused(page: string): Promise<void>;
  /** A view-only page had local changes: they are dropped. */
  dropViewChange(page: string): Promise<void>;
  /** A view-only page had nothing to drop: it is marked settled. */
  settleView(page: string): Promise<void>;
  ownerSharesSignedIn(userId: string): Promise<void>;
}

const untouched: SharingPort = {
  sharedRefused: async () => {},
  dropViewChange: async () => {},
  settleView: async () => {},
  ownerSharesSignedIn: async () => {},
};

let port = untouched;

export function installSharingPort(next: SharingPort | null): void {
  port = next ?? untouched;
}

export const sharingPort = (): SharingPort => port;
