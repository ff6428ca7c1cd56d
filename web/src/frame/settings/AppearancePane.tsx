import { useLayoutEffect, useRef, type ReactNode } from "react";
import { CheckIcon, HighlighterIcon, PaintRollerIcon } from "@phosphor-icons/react";
import { Switch, SettingRow } from "../../kit";
import { useWorkspaces } from "../../vault/workspaces";
import { DocSymbolGlyph } from "../../icons/DocIcon";
import type { DocIconName, PaletteColor } from "../../icons/symbols";
import { DOC_ICON_WEIGHTS, type DocIconWeight, type HighlightStyle, type SidebarDensity } from "../../vault/settings";
import { colorOf, NEUTRAL_ACCENTS, neutralAccentColor, resolveThemeId, THEMES, THEME_MODES, type ThemeMode } from "../../vault/theme";
import { useSettingsModal } from "../../kit/settingsOpener";

export const HIGHLIGHT_STYLES: readonly HighlightStyle[] = ["flat", "marker"];
export const HIGHLIGHT_STYLE_LABELS: Record<HighlightStyle, string> = { flat: "Flat", marker: "Marker" };
export const HIGHLIGHT_STYLE_ICON = { flat: PaintRollerIcon, marker: HighlighterIcon } as const;
export const HIGHLIGHT_STYLE_ATTRIBUTE = "data-highlight-style";
export const DOC_ICON_WEIGHT_LABELS: Record<DocIconWeight, string> = { fill: "Fill", duotone: "Duotone", regular: "Regular" };
export const DOC_ICON_STYLE_SAMPLES: readonly { name: DocIconName; color: PaletteColor }[] = [
  { name: "book-open", color: "purple" },
  { name: "leaf", color: "green" },
  { name: "heart", color: "red" },
];
const MODE_LABELS: Record<ThemeMode, string> = { light: "Light", dark: "Dark", system: "System" };

export function OptionCard({ label, icon, surface = "sidebar", selected, onPick, children }: {
  label: string;
  icon?: ReactNode;
  surface?: "sidebar" | "paper";
  selected: boolean;
  onPick(): void;
  children: ReactNode;
}) {
  return (
    <button type="button" className="nuvel-option-card" aria-pressed={selected} data-selected={selected ? "" : undefined} onClick={onPick}>
      <span className="nuvel-option-preview" data-surface={surface}>{children}</span>
      <span className="nuvel-option-label">
        {icon}
        <span>{label}</span>
        {selected ? <CheckIcon size={13} weight="bold" className="nuvel-option-check" /> : null}
      </span>
    </button>
  );
}

export function DensityCard({ id, label, selected, onPick }: { id: SidebarDensity; label: string; selected: boolean; onPick(): void }) {
  const widths = id === "compact" ? [70, 52, 62, 44] : [70, 52, 62];
  return (
    <OptionCard label={label} selected={selected} onPick={onPick}>
      <span className="nuvel-density-rows" data-density={id}>
        {widths.map((width, index) => (
          <span key={index} className="nuvel-density-row" data-first={index === 0 ? "" : undefined} style={{ width: `${width}%` }} />
        ))}
      </span>
    </OptionCard>
  );
}

export function HighlightSample({ style }: { style: HighlightStyle }) {
  return (
    <span className="nuvel-highlight-sample" {...{ [HIGHLIGHT_STYLE_ATTRIBUTE]: style }}>
      Decide the <mark data-color="yellow">appetite</mark> first.
    </span>
  );
}

function Section({ id, title, text, children }: { id?: string; title: string; text?: string; children: ReactNode }) {
  return (
    <section className="nuvel-settings-section" data-section={id}>
      <h3 className="nuvel-settings-heading">{title}</h3>
      {text ? <p className="nuvel-settings-text">{text}</p> : null}
      {children}
    </section>
  );
}

export function AppearancePane() {
  const theme = useWorkspaces((state) => state.theme);
  const prefs = useWorkspaces((state) => state.prefs);
  const section = useSettingsModal((state) => state.section);
  const root = useRef<HTMLDivElement>(null);
  const mode = prefs.themeMode;
  const color = colorOf(theme);
  const store = useWorkspaces.getState;

  useLayoutEffect(() => {
    if (section !== "highlights" && section !== "document-icons") return;
    const target = root.current?.querySelector<HTMLElement>(`[data-section="${section}"]`);
    const area = root.current?.closest<HTMLElement>(".nuvel-settings-scroll");
    if (target && area) {
      const padding = parseFloat(getComputedStyle(area).paddingTop) || 0;
      area.scrollTop += target.getBoundingClientRect().top - area.getBoundingClientRect().top - padding;
    }
    useSettingsModal.getState().sectionShown();
  }, [section]);

  const colours = THEMES.filter((candidate) => candidate.group === "Dark").map((candidate) => ({ color: colorOf(candidate.id), label: candidate.label }));
  const colourCard = ({ color: cardColor, label }: { color: string; label: string }) => (
    <button
      key={cardColor}
      type="button"
      className="nuvel-colour-card"
      data-testid={`theme-option-${cardColor}`}
      aria-pressed={cardColor === color}
      data-selected={cardColor === color ? "" : undefined}
      onClick={() => store().setTheme(resolveThemeId(mode, cardColor))}
    >
      <span className="nuvel-colour-preview" data-theme={resolveThemeId(mode, cardColor)}>
        <span className="nuvel-colour-sidebar" />
        <span className="nuvel-colour-page">
          <span className="nuvel-colour-bar" style={{ width: "75%" }} />
          <span className="nuvel-colour-bar" style={{ width: "50%" }} />
        </span>
      </span>
      <span className="nuvel-option-label">
        <span>{label}</span>
        {cardColor === color ? <CheckIcon size={13} weight="bold" className="nuvel-option-check" /> : null}
      </span>
    </button>
  );

  return (
    <div ref={root} className="nuvel-settings-pane">
      <Section title="Mode">
        <div className="nuvel-segmented" role="group" aria-label="Mode">
          {THEME_MODES.map((id) => (
            <button
              key={id}
              type="button"
              data-testid={`theme-option-${id}`}
              aria-pressed={mode === id}
              data-selected={mode === id ? "" : undefined}
              onClick={() => {
                store().setThemeMode(id);
                store().setTheme(resolveThemeId(id, colorOf(store().theme)));
              }}
            >
              {MODE_LABELS[id]}
            </button>
          ))}
        </div>
      </Section>
      <Section title="Gray" text="Neutral, no colour tint.">
        <div className="nuvel-card-grid" data-columns="2">{colours.filter((entry) => entry.color === "neutral").map(colourCard)}</div>
        {color === "neutral" ? (
          <div className="nuvel-accent-block">
            <p className="nuvel-settings-text">Gray has no colour of its own — pick a prominent accent for toggles and checkboxes.</p>
            <div className="nuvel-accent-swatches">
              {NEUTRAL_ACCENTS.map((accent) => (
                <button
                  key={accent.id}
                  type="button"
                  className="nuvel-accent-swatch"
                  aria-label={accent.label}
                  title={accent.label}
                  aria-pressed={prefs.neutralAccent === accent.id}
                  style={{ background: neutralAccentColor(accent.id) }}
                  onClick={() => store().setNeutralAccent(accent.id)}
                >
                  {prefs.neutralAccent === accent.id ? <CheckIcon size={14} weight="bold" color="white" /> : null}
                </button>
              ))}
            </div>
          </div>
        ) : null}
      </Section>
      <Section title="Duotone" text="A subtle colour tint over the gray base.">
        <div className="nuvel-card-grid" data-columns="2">{colours.filter((entry) => entry.color !== "neutral").map(colourCard)}</div>
      </Section>
      <Section title="Sidebar density" text="How tightly the document list is packed.">
        <div className="nuvel-card-grid" data-columns="2">
          {(["normal", "compact"] as const).map((id) => (
            <DensityCard key={id} id={id} label={id === "normal" ? "Normal" : "Compact"} selected={prefs.sidebarDensity === id} onPick={() => store().setPref("sidebarDensity", id)} />
          ))}
        </div>
      </Section>
      <Section id="highlights" title="Highlights" text="How highlighted text is drawn. The bubble’s Highlight button takes the icon shown here.">
        <div className="nuvel-card-grid" data-columns="2">
          {HIGHLIGHT_STYLES.map((style) => {
            const Icon = HIGHLIGHT_STYLE_ICON[style];
            return (
              <OptionCard
                key={style}
                label={HIGHLIGHT_STYLE_LABELS[style]}
                icon={<Icon size={14} />}
                surface="paper"
                selected={prefs.highlightStyle === style}
                onPick={() => store().setPref("highlightStyle", style)}
              >
                <HighlightSample style={style} />
              </OptionCard>
            );
          })}
        </div>
      </Section>
      <Section id="document-icons" title="Document icons" text="The style of the icons you pick for documents. Emoji stay as they are.">
        <div className="nuvel-card-grid" data-columns="3">
          {DOC_ICON_WEIGHTS.map((weight) => (
            <OptionCard key={weight} label={DOC_ICON_WEIGHT_LABELS[weight]} selected={prefs.docIconWeight === weight} onPick={() => store().setPref("docIconWeight", weight)}>
              <span className="nuvel-icon-samples">
                {DOC_ICON_STYLE_SAMPLES.map((sample) => (
                  <DocSymbolGlyph key={sample.name} name={sample.name} color={sample.color} weight={weight} size={22} />
                ))}
              </span>
            </OptionCard>
          ))}
        </div>
      </Section>
      <SettingRow
        title="Show breadcrumb"
        helper="The document path at the top of the window. Back and forward stay either way."
        control={<Switch label="Show breadcrumb" checked={prefs.showBreadcrumb} onChange={(on) => store().setPref("showBreadcrumb", on)} />}
      />
    </div>
  );
}
