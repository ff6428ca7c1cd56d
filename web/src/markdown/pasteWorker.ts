// The paste worker's script: converts long Markdown pastes, one request at a time.
import type { JSONContent } from "@tiptap/core";
import { lightPasteHtml, lightPasteJson } from "./pasteOffThread";

export interface PasteRequest {
  id: number;
  text: string;
  /** Whether the blocks may come as the editor's JSON. */
  json: boolean;
}
export interface PasteAnswer {
  id: number;
  html: string | null;
  json?: JSONContent[] | null;
}

const scope = globalThis as unknown as {
  onmessage: ((event: MessageEvent<PasteRequest>) => void) | null;
  postMessage(message: PasteAnswer): void;
};

scope.onmessage = (event) => {
  const { id, text, json } = event.data;
  try {
    const content = json ? lightPasteJson(text) : null;
    scope.postMessage(content ? { id, html: null, json: content } : { id, html: lightPasteHtml(text) });
  } catch (error) {
    console.warn("paste worker: conversion failed; the page converts it", error);
    scope.postMessage({ id, html: null });
  }
};
