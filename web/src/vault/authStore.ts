// The account session as the page sees it. Kept apart from the session logic so that the cloud
// client and every track can read it without importing sign-in.
import { create } from "zustand";

export type AuthStatus = "loading" | "signedIn" | "signedOut";

export interface CloudUser {
  id: string;
  email: string | null;
  name: string | null;
}

export interface CloudSession {
  accessToken: string;
  refreshToken: string;
  user: CloudUser;
}

export interface AuthState {
  status: AuthStatus;
  user: CloudUser | null;
  session: CloudSession | null;
}

export const useAuthState = create<AuthState>()(() => ({ status: "signedOut", user: null, session: null }));

export const currentUserId = (): string | null => useAuthState.getState().user?.id ?? null;
export const isSignedIn = (): boolean => useAuthState.getState().status === "signedIn";

let versionAuthor: string | null = null;
export const setVersionAuthor = (uid: string | null): void => {
  versionAuthor = uid;
};
export const getVersionAuthor = (): string | null => versionAuthor;

// A session ended elsewhere is announced on the live channels, which sit below sign-in: sign-in
// registers what to do about it here.
let sessionEndedHandler: (() => void) | null = null;
export const onSessionEndedElsewhere = (handler: (() => void) | null): void => {
  sessionEndedHandler = handler;
};
export const sessionEndedElsewhere = (): void => sessionEndedHandler?.();
