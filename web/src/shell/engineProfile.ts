// CSS custom properties whose right values depend on the web engine.

export type Engine = "gecko" | "blink" | "webkit";

interface EngineValue {
  en: string;
  fa?: string;
}
type Profile = Record<string, Partial<Record<Engine, EngineValue>>>;

const MENTION_PILL: Profile = {
  "--mention-line-height": { webkit: { en: "1.5em" } },
  "--mention-valign": { webkit: { en: "1.5px", fa: "0.5px" } },
  "--mention-padding-start": { webkit: { en: "0.5em" } },
  "--mention-padding-end": { webkit: { en: "0.625em" } },
  "--mention-padding-top": { webkit: { en: "0em" } },
  "--mention-padding-bottom": { webkit: { en: "0em" } },
  "--mention-icon-translate-y": { webkit: { en: "0px" } },
  "--mention-text-translate-y": { webkit: { en: "1.3px", fa: "-0.2px" } },
  "--mention-icon-size": { webkit: { en: "1em" } },
  "--mention-radius": { webkit: { en: "1.25em" } },
  "--mention-icon-gap": { webkit: { en: "0.4em" } },
};

const OTHERS: Profile = {
  "--type-code-pad-block": { gecko: { en: "0.1em" } },
  "--highlight-pad-block": { gecko: { en: "0.03em" } },
  "--highlight-marker-trim-block": { gecko: { en: "0.5px" } },
  "--vdiff-trim-block": { gecko: { en: "0.5px" } },
  "--inline-emoji-art-size": { blink: { en: "86%" }, gecko: { en: "82%" } },
};

export const engineProfiles = { mentionPill: MENTION_PILL, others: OTHERS };
export const RTL_SELECTOR = ".mention-pill:dir(rtl)";

export function detectEngine(): Engine {
  if (typeof CSS !== "undefined" && CSS.supports?.("-moz-appearance", "none")) return "gecko";
  if (typeof navigator !== "undefined") {
    const withData = navigator as Navigator & { userAgentData?: unknown };
    if (withData.userAgentData !== undefined || navigator.vendor === "Google Inc.") return "blink";
  }
  return "webkit";
}

export function buildEngineProfileCss(engine: Engine): string {
  const root: string[] = [];
  const rtl: string[] = [];
  for (const [property, byEngine] of Object.entries({ ...MENTION_PILL, ...OTHERS })) {
    const value = byEngine[engine];
    if (value) root.push(`${property}: ${value.en};`);
  }
  for (const [property, byEngine] of Object.entries(MENTION_PILL)) {
    const value = byEngine[engine];
    if (value) rtl.push(`${property}: ${value.fa ?? value.en};`);
  }
  const rules: string[] = [];
  if (root.length) rules.push(`:root { ${root.join(" ")} }`);
  if (rtl.length) rules.push(`${RTL_SELECTOR} { ${rtl.join(" ")} }`);
  return rules.join("\n");
}

export function applyEngineProfile(engine: Engine): void {
  if (typeof document === "undefined") return;
  let style = document.getElementById("engine-profile");
  if (!style) {
    style = document.createElement("style");
    style.id = "engine-profile";
    document.head.appendChild(style);
  }
  style.textContent = buildEngineProfileCss(engine);
}
