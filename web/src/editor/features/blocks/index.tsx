import type { AnyExtension } from "@tiptap/core";
import type { FeatureContext, LayerProps } from "..";

export function blockExtensions(_context: FeatureContext): AnyExtension[] {
  return [];
}

export function BlockLayer(_props: LayerProps) {
  return null;
}
