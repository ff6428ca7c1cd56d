// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { later, laterAfterStart, loadLaterParts, useStartSettled } from "./later";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const Part = ({ label }: { label: string }) => <p data-part="">{label}</p>;

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  useStartSettled.setState({ settled: false });
  host = document.createElement("div");
  root = createRoot(host);
});
afterEach(() => act(() => root.unmount()));

/** A chunk that answers when told to, counting the times it was asked for. */
function chunk(answers: ("ok" | "fail")[] = []) {
  const asked = { count: 0 };
  const load = () => {
    asked.count++;
    return answers.shift() === "fail" ? Promise.reject(new Error("chunk not served")) : Promise.resolve(Part);
  };
  return { load, asked };
}

describe("later parts", () => {
  it("draws a part asked for before it is fetched once its chunk is in, the fallback until then", async () => {
    const { load } = chunk();
    const Later = later(load, ({ label }) => <i>{label} waiting</i>);
    act(() => root.render(<Later label="trash" />));
    expect(host.innerHTML).toBe("<i>trash waiting</i>");
    await act(async () => {});
    expect(host.textContent).toBe("trash");
  });

  it("draws a fetched part in the very commit that asks for it", async () => {
    const { load, asked } = chunk();
    const Later = later(load, () => <i>waiting</i>);
    await loadLaterParts();
    act(() => root.render(<Later label="search" />));
    expect(host.innerHTML).toBe('<p data-part="">search</p>');
    expect(asked.count).toBe(1);
  });

  it("fetches again on first use when the early fetch failed", async () => {
    const { load, asked } = chunk(["fail", "ok"]);
    const Later = later(load);
    await loadLaterParts();
    await act(async () => root.render(<Later label="menu" />));
    expect(host.textContent).toBe("menu");
    expect(asked.count).toBe(2);
  });

  it("keeps a host that waits for the start unfetched and drawn as its fallback until the start settles", async () => {
    const { load, asked } = chunk();
    const Host = laterAfterStart(load, ({ label }) => <b>{label}</b>);
    act(() => root.render(<Host label="page menu" />));
    await act(async () => {});
    expect(host.innerHTML).toBe("<b>page menu</b>");
    expect(asked.count).toBe(0);
    await act(async () => useStartSettled.setState({ settled: true }));
    expect(host.innerHTML).toBe('<p data-part="">page menu</p>');
  });
});
