// The page's panels and page-wide behaviours: find in page, the outline, the information card,
// and the writing-direction decorations.
import "./panels.css";
import type { AnyExtension } from "@tiptap/core";
import type { FeatureContext, LayerProps } from "../context";
import { SearchHighlight } from "./find/searchHighlight";
import { EmptyLineDirection } from "./direction/emptyLineDirection";
import { CodeBlockDirection } from "./direction/codeBlockDirection";
import { InlineCodeGap } from "./direction/inlineCodeGap";
import { CodeJoinBreak } from "./direction/codeJoinBreak";
import { FindLayer } from "./find/FindLayer";
import { DocOutline } from "./outline/DocOutline";
import { laterAfterStart } from "../../../kit";

const InfoLayer = laterAfterStart(() => import("./info/InformationPanel").then((module) => module.InfoLayer));

export function panelExtensions(_context: FeatureContext): AnyExtension[] {
  return [EmptyLineDirection, CodeBlockDirection, InlineCodeGap, CodeJoinBreak, SearchHighlight];
}

export function PanelLayer({ editor, docId, scroller }: LayerProps) {
  return (
    <>
      <FindLayer editor={editor} scroller={scroller} />
      <InfoLayer docId={docId} />
      <DocOutline editor={editor} scroller={scroller} />
    </>
  );
}
