// The web view's own storage, which the page's first script reads before the store answers: small
// copies of settings the first frame and the first questions need. Absent outside the app.
export function localCopy(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}
