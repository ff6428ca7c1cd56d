import type { AnyExtension } from "@tiptap/core";
import type { FeatureContext, LayerProps } from "..";
import { startFlushingEverything } from "../../saveRegistry";
import { BlockHandle } from "./BlockHandle";
import "./blocks.css";

export function blockExtensions(_context: FeatureContext): AnyExtension[] {
  return [];
}

export function BlockLayer({ editor, docId, readOnly, scroller }: LayerProps) {
  if (!editor || readOnly) return null;
  return <BlockHandle editor={editor} docId={docId} containerRef={scroller} flushSave={startFlushingEverything} />;
}
