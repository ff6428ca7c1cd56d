// Copied content leaves the program: its page links become web addresses that work anywhere, and
// a paste back into a page turns them into pills again.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { DOMSerializer, type Fragment, type Schema } from "@tiptap/pm/model";
import { NUVEL_DOC, sharedHref, WEB_APP_ORIGIN } from "./links";

export interface CopiedLinksOptions {
  origin: string;
}

/** Rewrites the page links inside copied markup to web addresses on `origin`. */
export function shareCopiedLinks(root: ParentNode, origin: string = WEB_APP_ORIGIN): void {
  for (const anchor of Array.from(root.querySelectorAll("a[href]"))) {
    const href = anchor.getAttribute("href")!;
    if (!href.startsWith(NUVEL_DOC)) continue;
    const shared = sharedHref(href);
    if (shared === href) continue;
    anchor.setAttribute("href", origin === WEB_APP_ORIGIN ? shared : origin + shared.slice(WEB_APP_ORIGIN.length));
  }
}

function copySerializer(schema: Schema, origin: string): DOMSerializer {
  const base = DOMSerializer.fromSchema(schema);
  const serializer = new DOMSerializer(base.nodes, base.marks);
  const serializeFragment = serializer.serializeFragment.bind(serializer);
  serializer.serializeFragment = (fragment: Fragment, options?: { document?: Document }, target?: HTMLElement | DocumentFragment) => {
    const out = serializeFragment(fragment, options, target);
    shareCopiedLinks(out, origin);
    return out;
  };
  return serializer;
}

export const CopiedLinks = Extension.create<CopiedLinksOptions>({
  name: "copiedLinks",
  addOptions: () => ({ origin: WEB_APP_ORIGIN }),
  addProseMirrorPlugins() {
    return [new Plugin({ key: new PluginKey("copiedLinks"), props: { clipboardSerializer: copySerializer(this.editor.schema, this.options.origin) } })];
  },
});
