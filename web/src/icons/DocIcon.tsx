import "./icons.css";
import { FileTextIcon } from "@phosphor-icons/react";
import { useDocIconWeight } from "./docIconWeight";
import type { DocIconWeight } from "../vault/settings";
import { Emoji } from "./Emoji";
import { DOC_ICON_GLYPHS } from "./glyphs";
import { paletteCss, resolveDocIcon, type DocIconName, type PaletteColor } from "./symbols";

export function DocSymbolGlyph({ name, weight, color, size, className }: {
  name: DocIconName;
  weight: DocIconWeight;
  color: PaletteColor;
  size: number | string;
  className?: string;
}) {
  const Glyph = DOC_ICON_GLYPHS[name];
  const css = paletteCss(color);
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
