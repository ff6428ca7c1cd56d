import type { AnyExtension } from "@tiptap/core";
import type { FeatureContext, LayerProps } from "../context";
import { startFlushingEverything } from "../../../vault/saveRegistry";
import { BlockHandle } from "./BlockHandle";
import { AskFirstCard } from "./mentions/AskFirstCard";
import { MentionBehaviour } from "./mentions/extension";
import "./blocks.css";
import { laterAfterStart } from "../../../kit";

const MentionPicker = laterAfterStart(() => import("./mentions/MentionPicker").then((module) => module.MentionPicker));

export function blockExtensions(_context: FeatureContext): AnyExtension[] {
  return [MentionBehaviour];
}

export function BlockLayer({ editor, docId, readOnly, scroller }: LayerProps) {
  if (!editor) return null;
  return (
    <>
      {readOnly ? null : <BlockHandle editor={editor} docId={docId} containerRef={scroller} flushSave={startFlushingEverything} />}
      {readOnly ? null : <MentionPicker editor={editor} docId={docId} />}
      <AskFirstCard />
    </>
  );
}
