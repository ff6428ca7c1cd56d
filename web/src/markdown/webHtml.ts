// Pasted web pages say a code block's language and carry inline pictures in ways the page's schema
// does not read: the language is moved to where the code block looks for it, and inline pictures
// are taken out as files so that they are stored like any other picture.

const LANGUAGE = /^[A-Za-z0-9#+_.-]{1,32}$/;
const CLASS_PREFIXES = ["language-", "lang-", "highlight-source-", "brush:"];

/** The language a web page gives a code block, or null. */
export function codeLanguageOf(pre: Element): string | null {
  const code = pre.firstElementChild?.tagName === "CODE" ? pre.firstElementChild : null;
  const holders = [code, pre, pre.parentElement].filter((element): element is Element => element !== null);
  for (const holder of holders) {
    const words = (holder.getAttribute("class") ?? "").split(/\s+/);
    for (const [index, word] of words.entries()) {
      for (const prefix of CLASS_PREFIXES) {
        if (!word.toLowerCase().startsWith(prefix)) continue;
        const name = word.slice(prefix.length) || (prefix === "brush:" ? (words[index + 1] ?? "").replace(/;$/, "") : "");
        if (LANGUAGE.test(name)) return name.toLowerCase();
      }
    }
    for (const attribute of ["data-language", "data-lang", "lang"]) {
      const value = holder.getAttribute(attribute)?.trim() ?? "";
      if (holder !== pre.parentElement && LANGUAGE.test(value)) return value.toLowerCase();
    }
  }
  return null;
}

// Elements that take a line of their own where a web page lays out code.
const LINE_ELEMENTS = new Set(["DIV", "P", "LI", "TR", "PRE", "CODE", "H1", "H2", "H3", "H4", "H5", "H6"]);

/** The text of a code block as the page showed it: breaks and line-wide elements end lines. */
function codeText(pre: Element): string {
  let text = "";
  let lineEnded = false;
  const put = (piece: string) => {
    if (lineEnded && text !== "" && !text.endsWith("\n")) text += "\n";
    lineEnded = false;
    text += piece;
  };
  const walk = (node: Node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === 3) put(child.nodeValue ?? "");
      else if (child.nodeType !== 1) continue;
      else if ((child as Element).tagName === "BR") put("\n");
      else {
        const line = LINE_ELEMENTS.has((child as Element).tagName);
        if (line) lineEnded = true;
        walk(child);
        if (line) lineEnded = true;
      }
    }
  };
  walk(pre);
  return text;
}

const DATA_PICTURE = /^data:(image\/(?:png|jpeg|gif|webp|avif|bmp|svg\+xml));base64,([A-Za-z0-9+/=\s]+)$/i;
const EXTENSION: Record<string, string> = { "image/png": "png", "image/jpeg": "jpg", "image/gif": "gif", "image/webp": "webp", "image/avif": "avif", "image/bmp": "bmp", "image/svg+xml": "svg" };

/** A picture written into the page's HTML as a data address, as a file; null when it is not one. */
export function dataPictureFile(src: string, index: number): File | null {
  const match = DATA_PICTURE.exec(src.trim());
  if (!match) return null;
  try {
    const text = atob(match[2]!.replace(/\s+/g, ""));
    const bytes = new Uint8Array(text.length);
    for (let at = 0; at < text.length; at++) bytes[at] = text.charCodeAt(at);
    const type = match[1]!.toLowerCase();
    return new File([bytes], `pasted-${index + 1}.${EXTENSION[type]}`, { type });
  } catch {
    return null;
  }
}

export interface WebHtml {
  html: string;
  /** Inline pictures taken out of the HTML, to be stored and inserted as files. */
  pictures: File[];
  /** Inline pictures that could not be read. */
  unreadable: number;
}

/** Puts code languages where the schema reads them and takes inline pictures out of pasted HTML. */
export function treatWebHtml(html: string): WebHtml {
  if (!/<pre[\s>]|data:image\//i.test(html)) return { html, pictures: [], unreadable: 0 };
  const template = document.createElement("template");
  template.innerHTML = html;
  for (const pre of template.content.querySelectorAll("pre")) {
    const language = codeLanguageOf(pre);
    if (!language) continue;
    let code = pre.firstElementChild?.tagName === "CODE" ? pre.firstElementChild : null;
    if (!code) {
      code = document.createElement("code");
      code.textContent = codeText(pre);
      pre.replaceChildren(code);
    }
    code.className = `language-${language}`;
  }
  const pictures: File[] = [];
  let unreadable = 0;
  for (const image of template.content.querySelectorAll("img")) {
    const src = image.getAttribute("src") ?? "";
    if (!/^\s*data:/i.test(src)) continue;
    const file = dataPictureFile(src, pictures.length);
    if (file) pictures.push(file);
    else unreadable++;
    image.remove();
  }
  return { html: template.innerHTML, pictures, unreadable };
}
