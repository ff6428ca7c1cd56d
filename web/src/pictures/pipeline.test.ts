import { afterEach, describe, expect, it } from "vitest";
import type { ImageMetadata } from "../commands/records";
import { createFakeBackend, FakeRefusal } from "../shell/fakeBackend";
import {
  NOT_A_PICTURE,
  NOT_AN_SVG,
  base64ByteLength,
  base64ToBytes,
  bytesToBase64,
  convertPicture,
  encodedSize,
  imageFilesFrom,
  isRealImage,
  processImage,
  saveImage,
  sealBytes,
  shownSize,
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

const be32 = (value: number) => [value >>> 24, (value >>> 16) & 255, (value >>> 8) & 255, value & 255];
const le16 = (value: number) => [value & 255, value >>> 8];
const pngHeader = (width: number, height: number) => [...PNG, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, ...be32(width), ...be32(height), 8, 6, 0, 0, 0];
/** A JPEG as far as its frame, with an EXIF orientation when given (little- or big-endian). */
function jpegHeader(width: number, height: number, orientation = 0, little = true) {
  const exif: number[] = [];
  if (orientation) {
    const u16 = (value: number) => (little ? le16(value) : le16(value).reverse());
    const u32 = (value: number) => (little ? be32(value).reverse() : be32(value));
    const tiff = [...(little ? [0x49, 0x49] : [0x4d, 0x4d]), ...u16(42), ...u32(8), ...u16(1), ...u16(0x0112), ...u16(3), ...u32(1), ...u16(orientation), 0, 0, ...u32(0)];
    exif.push(0xff, 0xe1, ...le16(tiff.length + 8).reverse(), 0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff);
  }
  return [0xff, 0xd8, ...exif, 0xff, 0xc0, 0, 11, 8, ...le16(height).reverse(), ...le16(width).reverse(), 1, 1, 0x11, 0];
}
const gifHeader = (width: number, height: number) => [...GIF, ...le16(width), ...le16(height), 0, 0, 0];
const riff = (chunk: string, body: number[]) => [...ascii("RIFF"), 0, 0, 0, 0, ...ascii("WEBP"), ...ascii(chunk), body.length, 0, 0, 0, ...body];
const ascii = (text: string) => [...text].map((char) => char.charCodeAt(0));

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


describe("shownSize", () => {
  it.each([
    ["png", pngHeader(4000, 30), { width: 4000, height: 30 }],
    ["png cut inside its header", pngHeader(4000, 30).slice(0, 20), null],
    ["jpeg", jpegHeader(640, 480), { width: 640, height: 480 }],
    ["jpeg turned a quarter by its EXIF orientation", jpegHeader(640, 480, 6), { width: 480, height: 640 }],
    ["jpeg turned, big-endian EXIF", jpegHeader(640, 480, 8, false), { width: 480, height: 640 }],
    ["jpeg upside down keeps its sides", jpegHeader(640, 480, 3), { width: 640, height: 480 }],
    ["jpeg cut before its frame", jpegHeader(640, 480, 6).slice(0, 20), null],
    ["gif", gifHeader(300, 200), { width: 300, height: 200 }],
    ["webp, extended", riff("VP8X", [0, 0, 0, 0, ...le16(2999), 0, ...le16(1999), 0]), { width: 3000, height: 2000 }],
    ["webp, lossless", riff("VP8L", [0x2f, 0xff, 0xcf, 0xff, 0x07, 0, 0, 0, 0, 0]), { width: 4096, height: 8192 }],
    ["webp, lossy", riff("VP8 ", [0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(5000), ...le16(100)]), { width: 5000, height: 100 }],
  ])("%s", (_name, bytes, size) => {
    expect(shownSize(new Uint8Array(bytes))).toEqual(size);
  });
});

describe("processImage", () => {
  it.each([
    ["PNG within the width", pngHeader(1999, 10), "image/png", "png"],
    ["JPEG-typed PNG bytes within the width", pngHeader(1000, 10), "image/jpeg", "jpg"],
    ["JPEG wider than the width until its EXIF orientation turns it", jpegHeader(3000, 1500, 6), "image/jpeg", "jpg"],
    ["GIF exactly the width", gifHeader(2000, 10), "image/gif", "gif"],
  ])("keeps a %s byte for byte, once the web view has read it", async (_name, bytes, type, ext) => {
    const kit = fakeKit({ width: 1, height: 1 });
    const backend = createFakeBackend().install();
    try {
      const out = await processImage(file(bytes, type), options);
      expect(out.ext).toBe(ext);
      expect(await bytesOf(out)).toEqual(bytes);
      expect(kit.released()).toBe(1);
      expect(backend.calls).toEqual([]);
    } finally {
      backend.uninstall();
    }
  });

  it.each([
    ["wide PNG", pngHeader(4000, 3000), "image/png", pngHeader(2000, 1500), "png"],
    ["wide JPEG", jpegHeader(8000, 8000), "image/jpeg", jpegHeader(2000, 2000), "jpg"],
    ["JPEG its EXIF orientation makes wide", jpegHeader(1500, 3000, 6), "image/jpeg", jpegHeader(2000, 1000), "jpg"],
    ["wide animated GIF, which comes back a still PNG", gifHeader(4000, 1), "image/gif", pngHeader(2000, 1), "png"],
    ["PNG whose header does not say its size", [...PNG, 7], "image/png", pngHeader(3, 2), "png"],
  ])("narrows a %s in the back end without decoding it here", async (_name, bytes, type, converted, ext) => {
    const kit = fakeKit({ width: 8000, height: 8000 });
    const { backend, sealed } = convertingBackend(converted);
    try {
      const out = await processImage(file(bytes, type), options);
      expect(out).toEqual({ bytes: new Uint8Array(converted), ext });
      expect(kit.released()).toBe(0);
      expect(kit.log).toEqual([]);
      const write = backend.calls.find((call) => call.command === "write_attachment_bytes")!;
      expect(write.headers).toMatchObject({ "x-nuvel-convert-width": "2000", "x-nuvel-convert-quality": "90" });
      expect([...write.body!]).toEqual(bytes);
      expect(sealed.size).toBe(0);
    } finally {
      backend.uninstall();
    }
  });

  it("refuses a wide picture the back end cannot read", async () => {
    fakeKit({ width: 8000, height: 8000 });
    const { backend } = convertingBackend(new FakeRefusal(NOT_A_PICTURE));
    try {
      await expect(processImage(file(jpegHeader(8000, 10), "image/jpeg"), options)).rejects.toThrow(NOT_A_PICTURE);
    } finally {
      backend.uninstall();
    }
  });

  it("keeps a real SVG as it is and refuses an SVG-typed file without <svg", async () => {
    fakeKit(null);
    const svg = [...new TextEncoder().encode('<?xml version="1.0"?><svg/>')];
    expect(await processImage(file(svg, "image/svg+xml"), options)).toMatchObject({ ext: "svg" });
    await expect(processImage(file([1, 2, 3], "image/svg+xml"), options)).rejects.toThrow(NOT_AN_SVG);
  });

  it("refuses what the browser cannot decode", async () => {
    fakeKit(null);
    await expect(processImage(file(pngHeader(10, 10), "image/png"), options)).rejects.toThrow(NOT_A_PICTURE);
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
  it("seals a picture narrow enough byte for byte and checks it in the back end, decoding nothing in the page", async () => {
    let decoded = 0;
    setPictureKit({
      decode: async () => {
        decoded++;
        return null;
      },
      draw: () => null,
    });
    const meta: ImageMetadata = { hash: "f".repeat(64), w: 10, h: 10, blurhash: "L00000fQfQfQfQfQfQfQfQfQfQfQ", bytes: 33 };
    const backend = createFakeBackend().install();
    backend.handle("write_attachment_bytes", () => "f".repeat(64));
    backend.handle("image_metadata", () => meta);
    const png = pngHeader(10, 10);
    try {
      const saved = await saveImage("/data/ws 1/", "PAGE1", file(png, "image/png"));
      expect(saved).toMatchObject({ hash: "f".repeat(64), bytes: 33, ext: "png", meta });
      expect(saved.relPath).toMatch(/^attachments\/PAGE1\/img-[0-9A-Z]{26}\.png$/);
      expect(backend.calls.map((call) => call.command)).toEqual(["write_attachment_bytes", "image_metadata"]);
      const call = backend.calls[0]!;
      expect(decodeURIComponent(call.headers["x-nuvel-path"]!)).toBe("/data/ws 1/" + saved.relPath);
      expect(call.headers["x-nuvel-convert-width"]).toBeUndefined();
      expect([...call.body!]).toEqual(png);
      expect(decoded).toBe(0);
    } finally {
      backend.uninstall();
    }
  });
});

describe("saveImage of a wide picture", () => {
  const meta: ImageMetadata = { hash: "a".repeat(64), w: 2000, h: 1000, blurhash: "L00000fQfQfQfQfQfQfQfQfQfQfQ", bytes: 1234 };
  /** A back end that seals what it is sent and answers `read` for its metadata. */
  function sealingBackend(read: ImageMetadata | FakeRefusal) {
    const backend = createFakeBackend().install();
    const deleted: string[] = [];
    backend.handle("write_attachment_bytes", () => "b".repeat(64));
    backend.handle("image_metadata", () => {
      if (read instanceof FakeRefusal) throw read;
      return read;
    });
    backend.handle("delete_file", ({ args }) => void deleted.push(args!.path as string));
    return { backend, deleted };
  }

  it.each([
    ["JPEG", jpegHeader(8000, 4000), "image/jpeg", "jpg"],
    ["GIF, which comes back a PNG", gifHeader(4000, 10), "image/gif", "png"],
    ["PNG whose header does not say its size", [...PNG, 7], "image/png", "png"],
  ])("seals a %s narrowed straight into the page's folder, its metadata known", async (_name, bytes, type, ext) => {
    const kit = fakeKit({ width: 8000, height: 8000 });
    const { backend } = sealingBackend(meta);
    try {
      const saved = await saveImage("/data/ws", "PAGE1", file(bytes, type));
      expect(saved).toEqual({ relPath: expect.stringMatching(new RegExp(`^attachments/PAGE1/img-[0-9A-Z]{26}\\.${ext}$`)), hash: "b".repeat(64), bytes: 1234, ext, meta });
      expect(backend.calls.map((call) => call.command)).toEqual(["write_attachment_bytes", "image_metadata"]);
      const write = backend.calls[0]!;
      expect(decodeURIComponent(write.headers["x-nuvel-path"]!)).toBe("/data/ws/" + saved.relPath);
      expect(write.headers).toMatchObject({ "x-nuvel-convert-width": "2000" });
      expect([...write.body!]).toEqual(bytes);
      expect(kit.log).toEqual([]);
    } finally {
      backend.uninstall();
    }
  });

  it.each([
    ["its metadata cannot be read", new FakeRefusal("That file isn't a readable image.")],
    ["it does not decode after narrowing", { ...meta, w: null, h: null }],
  ])("removes the sealed file, wide or not, when %s", async (_name, read) => {
    fakeKit(null);
    for (const width of [8000, 100]) {
      const { backend, deleted } = sealingBackend(read);
      try {
        await expect(saveImage("/data/ws", "PAGE1", file(jpegHeader(width, 10), "image/jpeg"))).rejects.toThrow(NOT_A_PICTURE);
        expect(deleted).toEqual([decodeURIComponent(backend.calls[0]!.headers["x-nuvel-path"]!)]);
      } finally {
        backend.uninstall();
      }
    }
  });
});

describe("sealBytes of a big picture", () => {
  const PART = 16;
  const big = new Uint8Array(2 * PART + 5).map((_, i) => (i * 7) % 251);

  it.each([
    ["bytes", () => big],
    ["a file", () => new File([big], "x.png", { type: "image/png" })],
  ])("hands %s over in parts, then seals the whole under the upload", async (_name, source) => {
    const backend = createFakeBackend().install();
    backend.handle("write_attachment_bytes", ({ headers }) => (headers["x-nuvel-upload-at"] ? null : "c".repeat(64)));
    try {
      expect(await sealBytes("/data/ws/a.png", source(), options, PART)).toBe("c".repeat(64));
      const parts = backend.calls.filter((call) => call.headers["x-nuvel-upload-at"]);
      const seal = backend.calls.at(-1)!;
      expect(parts.map((call) => Number(call.headers["x-nuvel-upload-at"])).sort((a, b) => a - b)).toEqual([0, PART, 2 * PART]);
      expect(parts.every((call) => call.body!.length <= PART && call.headers["x-nuvel-upload-size"] === String(big.length))).toBe(true);
      // The back end converts as the parts arrive, so each says how.
      expect(parts.every((call) => call.headers["x-nuvel-convert-width"] === "2000" && call.headers["x-nuvel-convert-quality"] === "90")).toBe(true);
      const whole = new Uint8Array(big.length);
      for (const call of parts) whole.set(call.body!, Number(call.headers["x-nuvel-upload-at"]));
      expect(whole).toEqual(big);
      expect(seal.body!.length).toBe(0);
      expect(seal.headers).toMatchObject({ "x-nuvel-upload": parts[0]!.headers["x-nuvel-upload"], "x-nuvel-convert-width": "2000" });
      expect(seal.headers["x-nuvel-upload-at"]).toBeUndefined();
    } finally {
      backend.uninstall();
    }
  });

  it("sends no part further ahead of the conversion than a few parts", async () => {
    const backend = createFakeBackend().install();
    const long = new Uint8Array(12 * PART);
    // A slow conversion: it has read one part more each time it is asked.
    let read = 0;
    const aheadAtSend: number[] = [];
    backend.handle("write_attachment_bytes", ({ headers, body }) => {
      if (!headers["x-nuvel-upload-at"]) return "c".repeat(64);
      if (body!.length > 0) aheadAtSend.push(Number(headers["x-nuvel-upload-at"]) - read);
      else read = Math.min(long.length, read + PART);
      return read;
    });
    try {
      await sealBytes("/data/ws/a.png", long, options, PART);
      expect(aheadAtSend.length).toBe(12);
      expect(Math.max(...aheadAtSend)).toBeLessThan(4 * PART);
      expect(backend.calls.some((call) => call.body!.length === 0 && call.headers["x-nuvel-upload-at"] === "0")).toBe(true);
    } finally {
      backend.uninstall();
    }
  });

  it("seals nothing when a part is refused, and lets the back end drop the rest", async () => {
    const backend = createFakeBackend().install();
    backend.handle("write_attachment_bytes", ({ headers }) => {
      if (headers["x-nuvel-upload-at"] === String(PART)) throw new FakeRefusal("No space left on device");
      return headers["x-nuvel-upload-at"] ? null : "c".repeat(64);
    });
    try {
      await expect(sealBytes("/data/ws/a.png", big, options, PART)).rejects.toBe("No space left on device");
      const last = backend.calls.at(-1)!;
      expect(last.headers["x-nuvel-upload-at"]).toBeUndefined();
      expect(last.headers["x-nuvel-convert-width"]).toBeUndefined();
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
    expect(base64ToBytes(text)).toEqual(bytes);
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
