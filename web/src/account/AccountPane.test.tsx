// @vitest-environment happy-dom
import { afterEach, expect, it } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { setCloudConfigForTests } from "../cloud/config";
import { AccountPane } from "./SignInForm";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => setCloudConfigForTests(null));

it("with the cloud off, says how to turn it on", async () => {
  setCloudConfigForTests({ url: "", key: "", configured: false, mismatch: false });
  const host = document.body.appendChild(document.createElement("div"));
  const root = createRoot(host);
  await act(async () => root.render(<AccountPane />));
  expect(host.textContent).toMatch(/NUVEL_CLOUD_URL and NUVEL_CLOUD_KEY/);
  expect(host.textContent).not.toMatch(/not configured in this build/);
  act(() => root.unmount());
  host.remove();
});
