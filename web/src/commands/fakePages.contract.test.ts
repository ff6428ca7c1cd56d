/// <reference types="node" />
// The page calls of the shared table (src/pages/contract.json, also run against the native
// commands) against the page's stand-in.
import { afterEach, describe, expect, it } from "vitest";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { call } from "./call";
import { fakePages } from "./fakePages";
import tableText from "../../../src/pages/contract.json?raw";

interface Step {
  call: string;
  args: Record<string, unknown>;
  expect: { answer?: unknown; error?: true };
}

const table = JSON.parse(tableText) as { cases: { name: string; steps: Step[] }[] };
// Listings promise no order: both sides are compared by id.
const byId = (value: unknown) => (Array.isArray(value) ? [...(value as { id: string }[])].sort((a, b) => (a.id < b.id ? -1 : 1)) : value);

let backend: FakeBackend | null = null;
afterEach(() => backend?.uninstall());

describe("the page stand-in answers as the back end does", () => {
  it.each(table.cases.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    backend = fakePages().serve(createFakeBackend().install());
    for (const step of c.steps) {
      const label = `${step.call} ${JSON.stringify(step.args)}`;
      const seen = await call<unknown>(step.call, step.args as Record<string, string>).then(
        (answer) => ({ answer }),
        (error: unknown) => ({ error: String(error) }),
      );
      if (step.expect.error) {
        expect("error" in seen, label).toBe(true);
        continue;
      }
      expect(seen, label).not.toHaveProperty("error");
      expect(byId((seen as { answer: unknown }).answer), label).toEqual(byId(step.expect.answer));
    }
  });
});
