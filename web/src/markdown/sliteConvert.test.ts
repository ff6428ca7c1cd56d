import { describe, expect, it } from "vitest";
import { yDocStateToJson } from "./docState";
import { convertNote, NoteConverter, type ConvertedNote, type NoteInput } from "./sliteConvert";

const links = new Map([["/General/Plan.md", "01PLAN"]]);
const notes: NoteInput[] = [
  { id: "01A", sourceFolderAbs: "/tmp/b/channels/General", title: "Walk", body: "# Walk\n\nA **long** walk, see [the plan](/General/Plan.md).\n\n- [ ] tea\n" },
  { id: "01B", sourceFolderAbs: "/tmp/b/channels/General", title: "Trip", body: "Before\n\n![view](view.png)\n\nafter [notes](notes.pdf)\n" },
  { id: "01C", sourceFolderAbs: "/tmp/b/channels/General", title: "کتاب", body: "کتاب‌ها را خواندیم.\n\n```js\nconst a = 1;\n```\n" },
];

// A state's client id is drawn at random: states are compared by what they hold.
const shape = (converted: ConvertedNote) => ({ ...converted, state: converted.state && yDocStateToJson(converted.state) });

describe("converting backup notes", () => {
  it("reads links, files and text, keeps a page with pictures as JSON for storing them, and answers each note with its own page", async () => {
    const direct = notes.map((note) => convertNote(note, links));
    expect(direct[0]!.rewritten.resolved).toBe(1);
    expect(direct[0]!.text?.bodyText).toContain("long walk");
    expect([direct[1]!.json !== null, direct[1]!.state]).toEqual([true, null]);
    expect(direct[1]!.rewritten.media.map((item) => item.kind)).toEqual(["image", "file"]);
    expect(direct[2]!.text?.bodyText).toContain("کتاب‌ها");
    const converter = new NoteConverter(links);
    const converted = await Promise.all(notes.map((note) => converter.convert(note)));
    expect(converted.map(shape)).toEqual(direct.map(shape));
  });

  it("lets the event loop turn during a long run of notes, and a closed converter answers what is left with an error", async () => {
    const converter = new NoteConverter(links);
    const many = Array.from({ length: 400 }, (_, n) => converter.convert({ ...notes[n % 3]!, id: `N${n}` }));
    let turned = false;
    setTimeout(() => (turned = true), 0);
    await many[many.length - 1];
    expect(turned).toBe(true);
    const late = [converter.convert(notes[0]!), converter.convert(notes[1]!)];
    converter.close();
    for (const answer of late) await expect(answer).rejects.toThrow("closed");
  });
});
