// What the account owns in the settings dialog: the rows under the account pane and the password row.
export function AccountExtras() {
  return null;
}

export function PasswordRow() {
  return null;
}
