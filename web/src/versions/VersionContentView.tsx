// A version shown read-only in the page's own schema, with what changed since marked.
import "./diff.css";
import { useEffect, useMemo } from "react";
import { EditorContent, useEditor } from "@tiptap/react";
import { getSchema, type AnyExtension, type JSONContent } from "@tiptap/core";
import type { Schema } from "@tiptap/pm/model";
import { yXmlFragmentToProseMirrorRootNode } from "@tiptap/y-tiptap";
import type * as Y from "yjs";
import { buildEditorExtensions } from "../editor/schema";
import { NuvelImage } from "../pictures/node";
import { YJS_FIELD } from "../vault/liveDocs";
import { tryReconstructDoc } from "./capture";
import { diffVersions } from "./diff";
import { VersionDiffDecoration } from "./diffDecoration";

export const NOT_READABLE = "This version couldn't be displayed \u2014 its saved data couldn't be read.";
export const NO_CHANGES = "No changes from the current version.";

let previewExtensions: AnyExtension[] | null = null;
let previewSchema: Schema | null = null;

/** The page's extensions without requests of pictures or links, plus the change marks. */
export function versionPreviewExtensions(): AnyExtension[] {
  previewExtensions ??= [...buildEditorExtensions({ ydoc: null, onRequestImage: () => {}, onRequestLink: () => {}, pictureNode: NuvelImage }), VersionDiffDecoration];
  return previewExtensions;
}

export function versionSchema(): Schema {
  previewSchema ??= getSchema(versionPreviewExtensions());
  return previewSchema;
}

/** The editor JSON of a page document's fragment. */
export function editorJSONOf(doc: Y.Doc, schema: Schema = versionSchema()): JSONContent {
  return yXmlFragmentToProseMirrorRootNode(doc.getXmlFragment(YJS_FIELD), schema).toJSON() as JSONContent;
}

function readVersion(baseline: Uint8Array, delta: Uint8Array | null): JSONContent | null {
  const doc = tryReconstructDoc(baseline, delta);
  if (!doc) return null;
  try {
    return editorJSONOf(doc);
  } catch {
    return null;
  } finally {
    doc.destroy();
  }
}

export function VersionContentView({ baselinePayload, deltaPayload, currentJSON = null, diffEnabled = true, title }: {
  baselinePayload: Uint8Array;
  deltaPayload: Uint8Array | null;
  currentJSON?: JSONContent | null;
  diffEnabled?: boolean;
  title: string;
}) {
  const content = useMemo(() => readVersion(baselinePayload, deltaPayload), [baselinePayload, deltaPayload]);
  if (!content) return <div className="vdiff-unreadable" role="alert">{NOT_READABLE}</div>;
  return <VersionEditor content={content} currentJSON={currentJSON} diffEnabled={diffEnabled} title={title} />;
}

function VersionEditor({ content, currentJSON, diffEnabled, title }: {
  content: JSONContent;
  currentJSON: JSONContent | null;
  diffEnabled: boolean;
  title: string;
}) {
  // Compared in the schema's own nodes: the editor's document is built from the same JSON.
  const diff = useMemo(() => {
    if (!currentJSON) return null;
    try {
      const schema = versionSchema();
      const current = schema.nodeFromJSON(currentJSON);
      return { diff: diffVersions(schema.nodeFromJSON(content), current), currentDoc: current };
    } catch (error) {
      console.warn("[versions] the present page could not be compared:", error);
      return null;
    }
  }, [content, currentJSON]);
  const unchanged = diff !== null && !diff.diff.hasChanges;
  const editor = useEditor(
    {
      immediatelyRender: false,
      editable: false,
      extensions: versionPreviewExtensions(),
      content,
      editorProps: { attributes: { class: "nuvel-editor nuvel-version-editor" } },
    },
    [content],
  );

  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    editor.commands.setVersionDiff(diff);
  }, [editor, diff]);

  return (
    <div className={`vdiff-view${diffEnabled ? "" : " vdiff-off"}`}>
      {unchanged && diffEnabled ? <div className="vdiff-note">{NO_CHANGES}</div> : null}
      <h1 className="vdiff-title" dir="auto">{title}</h1>
      <EditorContent editor={editor} className="nuvel-editor-host" />
    </div>
  );
}
