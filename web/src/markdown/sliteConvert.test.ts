import { afterEach, describe, expect, it, vi } from "vitest";
import { yDocStateToJson } from "./docState";
import { convertNote, NoteConverter, type ConvertedNote, type ConvertRequest, type NoteInput } from "./sliteConvert";

const links = new Map([["/General/Plan.md", "01PLAN"]]);
const notes: NoteInput[] = [
  { id: "01A", sourceFolderAbs: "/tmp/b/channels/General", title: "Walk", body: "# Walk\n\nA **long** walk, see [the plan](/General/Plan.md).\n\n- [ ] tea\n" },
  { id: "01B", sourceFolderAbs: "/tmp/b/channels/General", title: "Trip", body: "Before\n\n![view](view.png)\n\nafter [notes](notes.pdf)\n" },
  { id: "01C", sourceFolderAbs: "/tmp/b/channels/General", title: "کتاب", body: "کتاب‌ها را خواندیم.\n\n```js\nconst a = 1;\n```\n" },
];

// What a page is made of, whichever side converted it (a state's client id is drawn at random).
const shape = (converted: ConvertedNote) => ({ ...converted, state: converted.state && yDocStateToJson(converted.state) });

/** Workers that answer through `respond`, all of a round at once and last first, as workers may. */
function fakeWorkers(respond: (worker: FakeWorker, request: Extract<ConvertRequest, { note: NoteInput }>) => void) {
  const made: FakeWorker[] = [];
  class FakeWorker extends EventTarget {
    linkMap = new Map<string, string>();
    pending: Extract<ConvertRequest, { note: NoteInput }>[] = [];
    terminated = false;
    constructor() {
      super();
      made.push(this);
    }
    postMessage(request: ConvertRequest) {
      if ("links" in request) this.linkMap = new Map(request.links);
      else if (this.pending.push(request) === 1) setTimeout(() => this.pending.splice(0).reverse().forEach((held) => respond(this, held)));
    }
    terminate() {
      this.terminated = true;
    }
  }
  vi.stubGlobal("Worker", FakeWorker);
  return made;
}

const answer = (worker: EventTarget, data: unknown) => worker.dispatchEvent(Object.assign(new Event("message"), { data }));

afterEach(() => vi.unstubAllGlobals());

describe("converting backup notes in workers", () => {
  const onPage = notes.map((note) => shape(convertNote(note, links)));

  it("reads links, pictures, files and text as the page does, keeps pictures' JSON for storing, and matches answers to their notes", async () => {
    expect(onPage[0]!.rewritten.resolved).toBe(1);
    expect(onPage[1]!.json).not.toBeNull();
    expect(onPage[1]!.state).toBeNull();
    expect(onPage[2]!.text?.bodyText).toContain("کتاب‌ها");
    fakeWorkers((worker, { id, note }) => answer(worker, { id, converted: convertNote(note, worker.linkMap) }));
    const converter = new NoteConverter(links);
    const converted = await Promise.all(notes.map((note) => converter.convert(note)));
    converter.close();
    expect(converted.map(shape)).toEqual(onPage);
  });

  it.each([
    ["a worker that could not convert a note", (worker: EventTarget, id: number) => answer(worker, { id, converted: null })],
    ["a worker that failed", (worker: EventTarget) => worker.dispatchEvent(Object.assign(new Event("error"), { message: "gone" }))],
  ])("converts on the page what %s left", async (_case, fail) => {
    const made = fakeWorkers((worker, { id }) => fail(worker, id));
    const converter = new NoteConverter(links);
    const converted = await Promise.all(notes.map((note) => converter.convert(note)));
    expect(converted.map(shape)).toEqual(onPage);
    converter.close();
    expect(made.every((worker) => worker.terminated)).toBe(true);
  });
});
