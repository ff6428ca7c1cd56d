// The import workers' script: converts backup notes, one request at a time.
import { convertNote, type ConvertAnswer, type ConvertRequest } from "./sliteConvert";

const scope = globalThis as unknown as {
  onmessage: ((event: MessageEvent<ConvertRequest>) => void) | null;
  postMessage(message: ConvertAnswer, transfer?: Transferable[]): void;
};

let linkMap = new Map<string, string>();

scope.onmessage = (event) => {
  const request = event.data;
  if ("links" in request) {
    linkMap = new Map(request.links);
    return;
  }
  let converted: ConvertAnswer["converted"] = null;
  try {
    converted = convertNote(request.note, linkMap);
  } catch (error) {
    console.warn("import worker: conversion failed; the page converts it", error);
  }
  // A state that views part of a larger buffer is copied out, so only its own bytes travel.
  const state = converted?.state;
  if (converted && state && (state.byteOffset !== 0 || state.byteLength !== state.buffer.byteLength)) converted.state = state.slice();
  scope.postMessage({ id: request.id, converted }, converted?.state ? [converted.state.buffer] : []);
};
