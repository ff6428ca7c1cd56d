/// <reference types="node" />
// The file calls of the shared table (src/files/contract.json, also run against the native commands)
// against the page's file stand-in.
import { afterEach, describe, expect, it } from "vitest";
import { call } from "../commands/call";
import { fakeFiles, type FakeFiles } from "./fakeFiles";
import tableText from "../../../src/files/contract.json?raw";

type Content = string | { picture: string };
interface Step {
  call: string;
  args: Record<string, string | string[]>;
  expect: { answer?: unknown; ok?: true; error?: true; entries?: { name: string; isDir: boolean }[] };
}
interface Case {
  name: string;
  files: Record<string, Content>;
  steps: Step[];
}

const table = JSON.parse(tableText) as { cases: Case[] };
const place = (text: string) => text.replaceAll("$D", "/data").replaceAll("$O", "/outside");
const byName = (a: { name: string }, b: { name: string }) => (a.name < b.name ? -1 : 1);

let fake: FakeFiles | null = null;
afterEach(() => fake?.uninstall());

describe("the file stand-in answers as the back end does", () => {
  it.each(table.cases.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    const tree = Object.fromEntries(Object.entries(c.files).map(([path, content]) => [place(path), typeof content === "string" ? content : `KIND:${content.picture}`]));
    fake = fakeFiles(tree, { dataDir: "/data/" });
    for (const step of c.steps) {
      const args = Object.fromEntries(Object.entries(step.args).map(([key, value]) => [key, Array.isArray(value) ? value.map(place) : place(value)]));
      const seen = await call<unknown>(step.call, args).then(
        (answer) => ({ answer }),
        (error: unknown) => ({ error: String(error) }),
      );
      const label = `${step.call} ${JSON.stringify(step.args)}`;
      if (step.expect.error) {
        expect("error" in seen, label).toBe(true);
        continue;
      }
      expect(seen, label).not.toHaveProperty("error");
      const answer = (seen as { answer: unknown }).answer;
      if ("answer" in step.expect) expect(answer, label).toEqual(step.expect.answer);
      if (step.expect.entries) expect([...(answer as { name: string }[])].sort(byName), label).toEqual([...step.expect.entries].sort(byName));
    }
  });
});
