// Pictures chosen in the file chooser (the slash menu's "Image") and pictures the host appends.
import type { Editor } from "@tiptap/core";
import { insertPictures } from "./insert";

/** Inserts the chosen picture files at the selection; the input is cleared for the next choice. */
export async function takeChosenPictures(editor: Editor | null, input: HTMLInputElement): Promise<void> {
  const files = Array.from(input.files ?? []).filter((file) => file.type.startsWith("image/"));
  input.value = "";
  if (files.length > 0) await insertPictures(editor, files);
}

/** Opens the file chooser for pictures; the input lives only while the chooser does. */
export function choosePictures(editor: Editor | null): void {
  const input = document.createElement("input");
  input.type = "file";
  input.accept = "image/*";
  input.multiple = true;
  input.hidden = true;
  input.addEventListener("change", () => void takeChosenPictures(editor, input).finally(() => input.remove()), { once: true });
  input.addEventListener("cancel", () => input.remove(), { once: true });
  document.body.append(input);
  input.click();
}

/** The host's way to add pictures at the end of the page. */
export const appendImages = (editor: Editor | null, files: File[]): Promise<void> =>
  insertPictures(editor, files, editor && !editor.isDestroyed ? editor.state.doc.content.size : undefined);
