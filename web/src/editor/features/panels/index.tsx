import type { AnyExtension } from "@tiptap/core";
import type { FeatureContext, LayerProps } from "..";

export function panelExtensions(_context: FeatureContext): AnyExtension[] {
  return [];
}

export function PanelLayer(_props: LayerProps) {
  return null;
}
