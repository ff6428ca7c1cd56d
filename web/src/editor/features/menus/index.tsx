import type { AnyExtension } from "@tiptap/core";
import type { FeatureContext, LayerProps } from "..";

export function menuExtensions(_context: FeatureContext): AnyExtension[] {
  return [];
}

export function MenuLayer(_props: LayerProps) {
  return null;
}
