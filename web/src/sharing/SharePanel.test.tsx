// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { signIn } from "../cloud/testSetup";
import { setCloudConfigForTests } from "../cloud/config";
import { usePeople, resetPeopleForTests, type PersonEntry } from "./people";
import { SharePanelBody } from "./SharePanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const PAGE = "01HPAGE000000000000000000A";
const person = (kind: PersonEntry["kind"], n: number, fields: Partial<PersonEntry> = {}): PersonEntry => ({
  kind,
  rootId: PAGE,
  userId: kind === "invite" ? null : `u${n}`,
  inviteId: kind === "invite" ? `i${n}` : null,
  name: `P${n}`,
  email: `p${n}@example.com`,
  role: kind === "owner" ? "owner" : "view",
  status: kind === "invite" ? "pending" : "accepted",
  isYou: kind === "owner",
  ...fields,
});

let root: Root;
let host: HTMLElement;
beforeEach(() => signIn());
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  resetPeopleForTests();
  setCloudConfigForTests(null);
});

function render(people: PersonEntry[]): HTMLElement {
  usePeople.setState({ byPage: { [PAGE]: { status: "ready", people, loaded: true, cap: null } } });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(<SharePanelBody page={PAGE} title="Plans" onSignIn={() => {}} />));
  return host;
}

describe("share panel", () => {
  it("shows an owner alone only the invitation and the shared-too line", () => {
    const panel = render([person("owner", 0)]);
    expect(panel.querySelector("input[placeholder='Email']")).not.toBeNull();
    expect(panel.textContent).toContain("Pages inside it are shared too.");
    expect(panel.textContent).not.toContain("Owner");
  });

  it("locks inviting at five people with no cap from the service", () => {
    const panel = render([person("owner", 0), ...[1, 2, 3].map((n) => person("person", n)), person("invite", 4), person("invite", 5), person("invite", 6, { status: "expired" })]);
    expect(panel.textContent).toContain("This page is shared with 5 people, the most on the Free plan.");
    expect((panel.querySelector("input") as HTMLInputElement).disabled).toBe(true);
    expect(panel.textContent).toContain("Invite expired");
  });
});
