// The paste worker's script: converts long Markdown pastes, one request at a time.
import { lightPasteHtml } from "./pasteOffThread";

export interface PasteRequest {
  id: number;
  text: string;
}
export interface PasteAnswer {
  id: number;
  html: string | null;
}

const scope = globalThis as unknown as {
  onmessage: ((event: MessageEvent<PasteRequest>) => void) | null;
  postMessage(message: PasteAnswer): void;
};

scope.onmessage = (event) => {
  const { id, text } = event.data;
  let html: string | null = null;
  try {
    html = lightPasteHtml(text);
  } catch (error) {
    console.warn("paste worker: conversion failed; the page converts it", error);
  }
  scope.postMessage({ id, html });
};
