import { afterEach, describe, expect, it } from "vitest";
import { createFakeBackend } from "../shell/fakeBackend";
import {
  NOT_A_PICTURE,
  NOT_AN_SVG,
  base64ByteLength,
  bytesToBase64,
  convertPicture,
  imageFilesFrom,
  processImage,
  saveImage,
  setPictureKit,
  storedPicture,
  type PictureKit,
} from "./pipeline";

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const JPEG = [0xff, 0xd8, 0xff, 0xe0];
const GIF = [0x47, 0x49, 0x46, 0x38, 0x39, 0x61];
const HEIC = [0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70, 0x68, 0x65, 0x69, 0x63];
const options = { maxWidth: 2000, jpegQuality: 0.9 };

interface Drawn {
  width: number;
  height: number;
  type?: string;
  quality?: number;
}

/** A browser stand-in: pictures decode to the size given, encoding answers a marker of what was made. */
function fakeKit(size: { width: number; height: number } | null, { alpha = 255, context = true, encodes = true } = {}) {
  const log: Drawn[] = [];
  let released = 0;
  const kit: PictureKit = {
    decode: async () => (size ? { ...size, release: () => void released++ } : null),
    draw: (_picture, width, height) => {
      if (!context) return null;
      const entry: Drawn = { width, height };
      log.push(entry);
      return {
        pixels: () => new Uint8ClampedArray([0, 0, 0, 255, 0, 0, 0, alpha]),
        encode: async (type, quality) => {
          Object.assign(entry, { type, quality });
          if (!encodes) return null;
          return new Uint8Array(type === "image/png" ? [...PNG, 1] : [...JPEG, 2]);
        },
      };
    },
  };
  setPictureKit(kit);
  return { log, released: () => released };
}

const file = (bytes: number[], type: string) => new File([new Uint8Array(bytes)], "x", { type });
const bytesOf = async (out: { bytes: Uint8Array }) => [...out.bytes];

afterEach(() => setPictureKit(null));

describe("processImage", () => {
  it.each([
    ["PNG within the width", [...PNG, 7], "image/png", { width: 1999, height: 10 }, "png", null],
    ["JPEG-typed PNG bytes within the width", [...PNG, 7], "image/jpeg", { width: 1000, height: 10 }, "jpg", null],
    ["wide PNG", [...PNG, 7], "image/png", { width: 4000, height: 3000 }, "png", { width: 2000, height: 1500, type: "image/png" }],
    ["wide JPEG", [...JPEG, 7], "image/jpeg", { width: 4000, height: 3000 }, "jpg", { width: 2000, height: 1500, type: "image/jpeg", quality: 0.9 }],
    ["wide animated GIF becomes a still PNG", [...GIF, 7], "image/gif", { width: 4000, height: 1 }, "png", { width: 2000, height: 1, type: "image/png" }],
  ])("%s", async (_name, bytes, type, size, ext, drawn) => {
    const kit = fakeKit(size);
    const out = await processImage(file(bytes, type), options);
    expect(out.ext).toBe(ext);
    if (drawn) expect(kit.log).toEqual([drawn]);
    else {
      expect(kit.log).toEqual([]);
      expect(await bytesOf(out)).toEqual(bytes);
    }
    expect(kit.released()).toBe(1);
  });

  it.each([
    ["no drawing context", { context: false }],
    ["no encoded result", { encodes: false }],
  ])("falls back to the file's own bytes with %s", async (_name, flags) => {
    fakeKit({ width: 5000, height: 100 }, flags);
    const out = await processImage(file([...JPEG, 9], "image/jpeg"), options);
    expect(out.ext).toBe("jpg");
    expect(await bytesOf(out)).toEqual([...JPEG, 9]);
  });

  it("keeps a real SVG as it is and refuses an SVG-typed file without <svg", async () => {
    fakeKit(null);
    const svg = [...new TextEncoder().encode('<?xml version="1.0"?><svg/>')];
    expect(await processImage(file(svg, "image/svg+xml"), options)).toMatchObject({ ext: "svg" });
    await expect(processImage(file([1, 2, 3], "image/svg+xml"), options)).rejects.toThrow(NOT_AN_SVG);
  });

  it("refuses what the browser cannot decode", async () => {
    fakeKit(null);
    await expect(processImage(file(PNG, "image/png"), options)).rejects.toThrow(NOT_A_PICTURE);
  });
});

describe("convertPicture", () => {
  it.each([
    ["opaque and wide → JPEG, capped", { width: 4001, height: 3001 }, 255, { width: 2000, height: 1500, type: "image/jpeg", quality: 0.9 }],
    ["see-through → PNG", { width: 800, height: 600 }, 254, { width: 800, height: 600, type: "image/png" }],
    ["small is never enlarged", { width: 3, height: 1 }, 255, { width: 3, height: 1, type: "image/jpeg", quality: 0.9 }],
    ["a sliver keeps one pixel", { width: 40000, height: 1 }, 255, { width: 2000, height: 1, type: "image/jpeg", quality: 0.9 }],
  ])("%s", async (_name, size, alpha, drawn) => {
    const kit = fakeKit(size, { alpha });
    const out = await convertPicture(file(HEIC, "image/heic"), options);
    expect(kit.log).toEqual([drawn]);
    expect(out).toMatchObject({ width: drawn.width, height: drawn.height });
  });

  it.each([
    ["undecodable", null, {}],
    ["no context", { width: 10, height: 10 }, { context: false }],
    ["no encoding", { width: 10, height: 10 }, { encodes: false }],
  ])("fails as not a picture when %s", async (_name, size, flags) => {
    fakeKit(size, flags);
    await expect(convertPicture(file(HEIC, "image/heic"), options)).rejects.toThrow(NOT_A_PICTURE);
  });
});

describe("storedPicture", () => {
  it("converts unrecognised bytes and names them by what came out", async () => {
    fakeKit({ width: 10, height: 10 }, { alpha: 0 });
    expect((await storedPicture(file(HEIC, "image/heic"), options)).ext).toBe("png");
    fakeKit({ width: 10, height: 10 });
    expect((await storedPicture(file(HEIC, "image/heic"), options)).ext).toBe("jpg");
  });
});

describe("saveImage", () => {
  it("writes the stored bytes under the page's folder and answers the hash", async () => {
    fakeKit({ width: 10, height: 10 });
    const backend = createFakeBackend().install();
    backend.handle("write_attachment_bytes", () => "f".repeat(64));
    try {
      const saved = await saveImage("/data/ws 1/", "PAGE1", file([...PNG, 1, 2], "image/png"));
      expect(saved).toMatchObject({ hash: "f".repeat(64), bytes: 10, ext: "png" });
      expect(saved.relPath).toMatch(/^attachments\/PAGE1\/img-[0-9A-Z]{26}\.png$/);
      const call = backend.calls[0]!;
      expect(decodeURIComponent(call.headers["x-nuvel-path"]!)).toBe("/data/ws 1/" + saved.relPath);
      expect([...call.body!]).toEqual([...PNG, 1, 2]);
    } finally {
      backend.uninstall();
    }
  });
});

describe("encoding", () => {
  it.each([[0], [1], [2], [3], [33_000]])("base64 of %d bytes decodes to that length", (length) => {
    const bytes = new Uint8Array(length).map((_, i) => i % 251);
    const text = bytesToBase64(bytes);
    expect(base64ByteLength(text)).toBe(length);
    expect(Uint8Array.from(atob(text), (c) => c.charCodeAt(0))).toEqual(bytes);
  });
});

describe("imageFilesFrom", () => {
  const png = new File([new Uint8Array(PNG)], "a.png", { type: "image/png" });
  const text = new File(["x"], "a.txt", { type: "text/plain" });
  const transfer = (files: File[], items: { kind: string; file: File | null }[] = []) =>
    ({ files, items: items.map((item) => ({ kind: item.kind, getAsFile: () => item.file })) }) as unknown as DataTransfer;

  it.each([
    ["nothing", null, []],
    ["a picture given as a file and as an item, once", transfer([png, png], [{ kind: "file", file: png }]), [png]],
    ["pictures among other files", transfer([text, png]), [png]],
    ["items when no file is a picture", transfer([text], [{ kind: "string", file: null }, { kind: "file", file: png }, { kind: "file", file: text }]), [png]],
  ])("%s", (_name, data, expected) => {
    expect(imageFilesFrom(data)).toEqual(expected);
  });
});
