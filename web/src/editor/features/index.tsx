// The editor's behaviours beyond the content format: each group brings its own extensions and the
// layers it draws over the page, so the host stays one list.
import type { AnyExtension } from "@tiptap/core";
import type { FeatureContext, LayerProps } from "./context";
import { menuExtensions, MenuLayer } from "./menus";
import { blockExtensions, BlockLayer } from "./blocks";
import { panelExtensions, PanelLayer } from "./panels";

export function featureExtensions(context: FeatureContext): AnyExtension[] {
  return [...menuExtensions(context), ...blockExtensions(context), ...panelExtensions(context)];
}

export function FeatureLayers(props: LayerProps) {
  return (
    <>
      <MenuLayer {...props} />
      <BlockLayer {...props} />
      <PanelLayer {...props} />
    </>
  );
}
