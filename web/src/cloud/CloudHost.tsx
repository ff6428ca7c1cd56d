// The cloud's dialogs and covers that live above every screen.
export function CloudHost() {
  return null;
}
