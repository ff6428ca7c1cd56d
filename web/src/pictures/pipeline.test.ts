import { afterEach, describe, expect, it } from "vitest";
import { createFakeBackend, FakeRefusal } from "../shell/fakeBackend";
import {
  NOT_A_PICTURE,
  NOT_AN_SVG,
  base64ByteLength,
  bytesToBase64,
  convertPicture,
  encodedSize,
  imageFilesFrom,
  isRealImage,
  processImage,
  saveImage,
  setPictureKit,
  storedPicture,
  type PictureKit,
} from "./pipeline";

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const JPEG = [0xff, 0xd8, 0xff, 0xe0];
const GIF = [0x47, 0x49, 0x46, 0x38, 0x39, 0x61];
const HEIC = [0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70, 0x68, 0x65, 0x69, 0x63, 0, 0, 0, 0];
const AVIF = [0, 0, 0, 0x14, 0x66, 0x74, 0x79, 0x70, 0x61, 0x76, 0x69, 0x66, 0, 0, 0, 0];
const TIFF = [0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8];
const BMP = [0x42, 0x4d, ...new Array<number>(12).fill(0), 40, 0, 0, 0];
// A kind no recogniser knows, which only the browser may decode (an icon file's header).
const ICON = [0, 0, 1, 0, 1, 0, 16, 16];
// The headers of a 3 x 2 PNG and a 5 x 4 JPEG, as far as the size.
const PNG_3x2 = [...PNG, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 0, 3, 0, 0, 0, 2, 8, 6, 0, 0, 0];
const JPEG_5x4 = [0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xff, 0xc2, 0, 11, 8, 0, 4, 0, 5, 1, 1, 0x11, 0];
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
    const out = await convertPicture(file(ICON, "image/x-icon"), options);
    expect(kit.log).toEqual([drawn]);
    expect(out).toMatchObject({ width: drawn.width, height: drawn.height });
  });

  it.each([
    ["undecodable", null, {}],
    ["no context", { width: 10, height: 10 }, { context: false }],
    ["no encoding", { width: 10, height: 10 }, { encodes: false }],
  ])("fails as not a picture when %s", async (_name, size, flags) => {
    fakeKit(size, flags);
    await expect(convertPicture(file(ICON, "image/x-icon"), options)).rejects.toThrow(NOT_A_PICTURE);
  });

  describe("the kinds the web view may not decode go to the back end", () => {
    /** A back end whose conversion answers `converted`, and the sealed files it holds meanwhile. */
    function convertingBackend(converted: number[] | FakeRefusal) {
      const sealed = new Map<string, Uint8Array>();
      const backend = createFakeBackend().install();
      backend.handle("app_data_dir", () => "/data/");
      backend.handle("write_attachment_bytes", (call) => {
        if (converted instanceof FakeRefusal) throw converted;
        sealed.set(decodeURIComponent(call.headers["x-nuvel-path"]!), new Uint8Array(converted));
        return "f".repeat(64);
      });
      backend.handle("read_binary_file", ({ args }) => bytesToBase64(sealed.get(args!.path as string)!));
      backend.handle("delete_file", ({ args }) => {
        sealed.delete(args!.path as string);
        return null;
      });
      return { backend, sealed };
    }

    it.each([
      ["tiff", TIFF, PNG_3x2, { width: 3, height: 2 }],
      ["bmp", BMP, JPEG_5x4, { width: 5, height: 4 }],
      ["avif", AVIF, PNG_3x2, { width: 3, height: 2 }],
      ["heic", HEIC, JPEG_5x4, { width: 5, height: 4 }],
    ])("%s", async (_kind, bytes, converted, size) => {
      const kit = fakeKit({ width: 10, height: 10 });
      const { backend, sealed } = convertingBackend(converted);
      try {
        const out = await convertPicture(file(bytes, "image/x"), { maxWidth: 1600.4, jpegQuality: 0.85 });
        expect(out).toEqual({ bytes: new Uint8Array(converted), ...size });
        expect(kit.log).toEqual([]);
        const write = backend.calls.find((call) => call.command === "write_attachment_bytes")!;
        expect(decodeURIComponent(write.headers["x-nuvel-path"]!)).toMatch(/^\/data\/picture-convert\/[0-9A-Z]{26}$/);
        expect(write.headers).toMatchObject({ "x-nuvel-convert-width": "1600", "x-nuvel-convert-quality": "85" });
        expect([...write.body!]).toEqual(bytes);
        expect(sealed.size).toBe(0);
      } finally {
        backend.uninstall();
      }
    });

    it("a picture the back end cannot read fails as not a picture, and leaves no scratch file", async () => {
      const { backend, sealed } = convertingBackend(new FakeRefusal(NOT_A_PICTURE));
      try {
        await expect(convertPicture(file(TIFF, "image/tiff"), options)).rejects.toThrow(NOT_A_PICTURE);
        expect(backend.calls.map((call) => call.command)).toContain("delete_file");
        expect(sealed.size).toBe(0);
      } finally {
        backend.uninstall();
      }
    });
  });
});

describe("isRealImage", () => {
  it.each([
    ["a signature", PNG, null, true],
    ["a kind the back end converts, though the browser cannot decode it", TIFF, null, true],
    ["unknown bytes the browser decodes", ICON, { width: 16, height: 16 }, true],
    ["unknown bytes the browser cannot decode", ICON, null, false],
  ])("%s", async (_name, bytes, decoded, real) => {
    fakeKit(decoded);
    expect(await isRealImage(new Uint8Array(bytes))).toBe(real);
  });
});

describe("encodedSize", () => {
  it.each([
    ["png", PNG_3x2, { width: 3, height: 2 }],
    ["jpeg, size after other segments and fill bytes", JPEG_5x4, { width: 5, height: 4 }],
    ["jpeg cut before its frame", JPEG_5x4.slice(0, 12), null],
    ["png cut inside its header", PNG_3x2.slice(0, 20), null],
    ["neither", GIF, null],
  ])("%s", (_name, bytes, size) => {
    expect(encodedSize(new Uint8Array(bytes))).toEqual(size);
  });
});

describe("storedPicture", () => {
  it("converts unrecognised bytes and names them by what came out", async () => {
    fakeKit({ width: 10, height: 10 }, { alpha: 0 });
    expect((await storedPicture(file(ICON, "image/x-icon"), options)).ext).toBe("png");
    fakeKit({ width: 10, height: 10 });
    expect((await storedPicture(file(ICON, "image/x-icon"), options)).ext).toBe("jpg");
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
