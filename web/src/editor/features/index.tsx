// The editor's behaviours beyond the content format: each group brings its own extensions and the
// layers it draws over the page, so the host stays one list.
import type { AnyExtension, Editor } from "@tiptap/core";
import type { RefObject } from "react";
import { menuExtensions, MenuLayer } from "./menus";
import { blockExtensions, BlockLayer } from "./blocks";
import { panelExtensions, PanelLayer } from "./panels";

export interface FeatureContext {
  docId: string;
  readOnly: boolean;
  /** Opens the file chooser for pictures, as the slash menu's "Image" does; the pictures above fill it. */
  choosePictures?(editor: Editor | null): void;
}

export interface LayerProps extends FeatureContext {
  editor: Editor | null;
  /** The page's scrolling element: overlays position themselves against it. */
  scroller: RefObject<HTMLDivElement | null>;
}

export function featureExtensions(context: FeatureContext): AnyExtension[] {
  return [...menuExtensions(context), ...blockExtensions(context), ...panelExtensions(context)];
}

export function FeatureLayers(props: LayerProps) {
  return (
    <>
      <MenuLayer {...props} />
      <BlockLayer {...props} />
      <PanelLayer {...props} />
    </>
  );
}
