// What the host tells every feature group about the page it draws, in a file of its own so the
// groups and the list that gathers them do not import each other.
import type { Editor } from "@tiptap/core";
import type { RefObject } from "react";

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
