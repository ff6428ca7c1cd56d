// The editor's floating menus: the "/" block menu, the bubble over a selection with its turn-into
// and highlight panels, the link form, link clicks and the table controls.
import "./menus.css";
import { useSyncExternalStore } from "react";
import type { AnyExtension, Editor } from "@tiptap/core";
import type { FeatureContext, LayerProps } from "../context";
import { SlashCommand, menuBridgeOf } from "./slashCommand";
import { bubbleElementOf, bubbleMenuExtension } from "./bubbleMenu";
import { useLinkClicks } from "./linkClicks";
import { TableLayout } from "./tableLayout";
import type { MenuBridge } from "./bridge";
import { later, laterAfterStart } from "../../../kit";
import { TableControls } from "./TableControls";

// The menus themselves show only when asked for; the bubble is mounted with the page, so it waits
// for the start to settle. The table controls answer the pointer's first hover: a part mounted
// after it would miss it, so they come with the page.
const SlashMenu = later(() => import("./SlashMenu").then((module) => module.SlashMenu));
const EditorBubbleMenu = laterAfterStart(() => import("./EditorBubbleMenu").then((module) => module.EditorBubbleMenu));
const LinkEditor = later(() => import("./LinkEditor").then((module) => module.LinkEditor));

export function menuExtensions(context: FeatureContext): AnyExtension[] {
  const slash = context.choosePictures ? SlashCommand.configure({ onRequestImage: context.choosePictures }) : SlashCommand;
  return [slash, bubbleMenuExtension(document.createElement("div")), TableLayout];
}

/** Opens the link form for the selection, with its text and current address. */
export function requestLinkForSelection(editor: Editor, bridge: MenuBridge): void {
  const { from, to } = editor.state.selection;
  const href = editor.getAttributes("link").href as string | undefined;
  bridge.update({ link: { from, to, initialText: editor.state.doc.textBetween(from, to, " "), initialHref: href ?? null } });
}

export function MenuLayer({ editor, docId, readOnly }: LayerProps) {
  const bridge = menuBridgeOf(editor);
  if (!editor || !bridge) return null;
  return <Menus editor={editor} bridge={bridge} docId={docId} readOnly={readOnly} />;
}

function Menus({ editor, bridge, docId, readOnly }: { editor: Editor; bridge: MenuBridge; docId: string; readOnly: boolean }) {
  useSyncExternalStore(bridge.subscribe, bridge.snapshot);
  const bubble = bubbleElementOf(editor);
  const { slash, link } = bridge;
  const leaving = useLinkClicks(editor, docId);
  return (
    <>
      {leaving}
      {slash && !readOnly ? <SlashMenu key={slash.from} editor={editor} bridge={bridge} session={slash} /> : null}
      {bubble && !readOnly ? <EditorBubbleMenu editor={editor} element={bubble} onEditLink={() => requestLinkForSelection(editor, bridge)} /> : null}
      {link && !readOnly ? (
        <LinkEditor key={`${link.from}:${link.to}`} editor={editor} {...link} onClose={() => bridge.update({ link: null })} />
      ) : null}
      <TableControls editor={editor} docId={docId} readOnly={readOnly} />
    </>
  );
}
