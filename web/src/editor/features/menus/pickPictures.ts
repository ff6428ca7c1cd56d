// The picture file chooser behind the slash menu's "Image": the web view's own file input, whose
// choice is inserted where the caret is.
import type { Editor } from "@tiptap/core";
import { insertPictures } from "../../../pictures";

export function pickPictures(editor: Editor): void {
  const input = document.createElement("input");
  input.type = "file";
  input.accept = "image/*";
  input.multiple = true;
  input.addEventListener(
    "change",
    () => {
      const files = [...(input.files ?? [])];
      if (files.length > 0) void insertPictures(editor, files);
    },
    { once: true },
  );
  input.click();
}
