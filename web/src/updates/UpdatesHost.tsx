// The update dialogs that live above every screen.
export function UpdatesHost() {
  return null;
}
