import { resolveEmoji } from "./emoji";

/** An emoji's picture as an inline square; an emoji without artwork draws a neutral shape. */
export function Emoji({ code, size = "1em", className = "" }: { code: string | null; size?: number | string; className?: string }) {
  const resolved = resolveEmoji(code);
  const box = { width: size, height: size };
  const classes = `nuvel-emoji ${className}`.trim();
  if (resolved.kind === "svg") {
    return (
      <span className={classes} style={box}>
        <img src={resolved.url} alt="" loading="lazy" decoding="async" draggable={false} />
      </span>
    );
  }
  return <span className={classes} style={box} data-fallback={resolved.kind === "fallback" ? "" : undefined} aria-hidden />;
}
