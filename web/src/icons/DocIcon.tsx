import "./icons.css";
import { useEffect, useSyncExternalStore } from "react";
import { FileTextIcon, type Icon } from "@phosphor-icons/react";
import { useDocIconWeight } from "./docIconWeight";
import type { DocIconWeight } from "../vault/settings";
import { Emoji } from "./Emoji";
import { paletteCss, resolveDocIcon, type DocIconName, type PaletteColor } from "./symbols";

// The hundred symbol glyphs are a third of the page's script: they load after the start, not in
// it, and a symbol keeps its place, empty, until they arrive.
let glyphs: Record<DocIconName, Icon> | null = null;
const glyphWaiters = new Set<() => void>();
let glyphsLoading: Promise<void> | null = null;

/** Loads the symbol glyphs; the start asks once its first page is drawn, the icon picker sooner. */
export function loadDocGlyphs(): Promise<void> {
  glyphsLoading ??= import("./glyphs").then(
    (module) => {
      glyphs = module.DOC_ICON_GLYPHS;
      for (const wake of glyphWaiters) wake();
    },
    (error: unknown) => {
      glyphsLoading = null;
      throw error;
    },
  );
  return glyphsLoading;
}
const waitForGlyphs = (wake: () => void) => {
  glyphWaiters.add(wake);
  return () => void glyphWaiters.delete(wake);
};
const useGlyphs = () => {
  const loaded = useSyncExternalStore(waitForGlyphs, () => glyphs);
  // Asked after the frame that shows the empty place, so no first frame waits for them.
  useEffect(() => {
    if (!loaded) loadDocGlyphs().catch((error) => console.warn("[icons] the symbol glyphs did not load:", error));
  }, [loaded]);
  return loaded;
};

export function DocSymbolGlyph({ name, weight, color, size, className }: {
  name: DocIconName;
  weight: DocIconWeight;
  color: PaletteColor;
  size: number | string;
  className?: string;
}) {
  const Glyph = useGlyphs()?.[name];
  const css = paletteCss(color);
  if (!Glyph) {
    return <span data-doc-icon={name} data-weight={weight} style={{ display: "inline-block", width: size, height: size }} />;
  }
  return (
    <Glyph
      size={size}
      weight={weight}
      data-doc-icon={name}
      data-weight={weight}
      style={css ? { color: css } : undefined}
      className={css ? undefined : className}
    />
  );
}

/** A page's icon at any size: its emoji, its symbol, or the default file glyph. */
export function DocIcon({ icon, iconSymbol, size = 14, className = "text-muted-foreground" }: {
  icon: string | null;
  iconSymbol: string | null;
  size?: number;
  className?: string;
}) {
  const weight = useDocIconWeight();
  const resolved = resolveDocIcon(icon, iconSymbol);
  return (
    <span className="nuvel-doc-icon" style={{ width: size, height: size }}>
      {resolved.kind === "emoji" ? (
        <Emoji code={resolved.code} size={size} />
      ) : resolved.kind === "symbol" ? (
        <DocSymbolGlyph {...resolved.symbol} weight={weight} size={size} className={className} />
      ) : (
        <FileTextIcon size={size} weight="bold" className={className} />
      )}
    </span>
  );
}
