// The emoji picker: the catalogue in eight categories with search, skin tones and recent emoji, and
// (when the caller offers it) the page icon symbols in a colour. Loaded on demand.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import {
  AirplaneIcon, BasketballIcon, ClockCounterClockwiseIcon, FlagIcon, ForkKnifeIcon, GearSixIcon, HeartIcon, LeafIcon, LightbulbIcon,
  MagnifyingGlassIcon, SmileyIcon, TrashIcon, type Icon,
} from "@phosphor-icons/react";
import { Emoji } from "./Emoji";
import { DocSymbolGlyph } from "./DocIcon";
import { useDocIconWeight } from "./docIconWeight";
import { loadLastIconColour, peekLastIconColour, saveLastIconColour } from "./iconColour";
import { docIconLabel, paletteCss, PALETTE_COLORS, PALETTE_LABELS, searchDocIcons, type PaletteColor } from "./symbols";
import { Tip } from "../kit";
import {
  CATEGORIES, currentTone, loadRecent, rememberTone, saveRecent, searchEmoji, SKIN_TONES, toneText, withRecent, type EmojiEntry, type SkinTone,
} from "./emojiData";
import "./emojiPicker.css";

const TAB_ICONS: Record<string, Icon> = {
  people: SmileyIcon, nature: LeafIcon, foods: ForkKnifeIcon, activity: BasketballIcon,
  places: AirplaneIcon, objects: LightbulbIcon, symbols: HeartIcon, flags: FlagIcon,
};
const RECENT_ID = "recent";
const ICON_COLUMNS = 6;
const WAVE = { native: "👋", tones: ["👋🏻", "👋🏼", "👋🏽", "👋🏾", "👋🏿"] };

interface IconsOption {
  initialTab?: "icons" | "emojis";
  selected: { name: string; color: PaletteColor } | null;
  onSelect(symbol: { name: string; color: PaletteColor }): void;
  onOpenSettings(): void;
}

export function EmojiPicker({ onSelect, onRemove, icons }: { onSelect(emoji: string): void; onRemove?: () => void; icons?: IconsOption }) {
  const [kind, setKind] = useState<"icons" | "emojis">(icons ? (icons.initialTab ?? "emojis") : "emojis");
  const [query, setQuery] = useState("");
  const [tone, setTone] = useState<SkinTone>(currentTone);
  const [toneMenu, setToneMenu] = useState(false);
  const [recent, setRecent] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    void loadRecent().then((list) => live && setRecent(list));
    return () => {
      live = false;
    };
  }, []);

  const choose = (emoji: string) => {
    const next = withRecent(recent, emoji);
    setRecent(next);
    saveRecent(next);
    onSelect(emoji);
  };
  const pickTone = (next: SkinTone) => {
    rememberTone(next);
    setTone(next);
    setToneMenu(false);
  };
  const onIcons = kind === "icons" && icons;

  return (
    <div className="emoji-picker" data-testid="emoji-picker">
      <div className="emoji-picker-head">
        <label className="emoji-picker-search">
          <MagnifyingGlassIcon size={14} />
          <input
            autoFocus
            value={query}
            placeholder={onIcons ? "Filter icons…" : "Filter emoji…"}
            aria-label={onIcons ? "Search icons" : "Search emoji"}
            onChange={(event) => setQuery(event.target.value)}
          />
        </label>
        {onIcons ? (
          <Tip label="Icon style…">
            <button type="button" className="emoji-picker-tool" aria-label="Icon style settings" onClick={icons.onOpenSettings}>
              <GearSixIcon size={16} />
            </button>
          </Tip>
        ) : (
          <Tip label={`Skin tone — ${SKIN_TONES[tone]}`}>
            <button type="button" className="emoji-picker-tool" aria-label={`Skin tone — ${SKIN_TONES[tone]}`} aria-expanded={toneMenu} onClick={() => setToneMenu((open) => !open)}>
              <Emoji code={toneText(WAVE, tone)} size={18} />
            </button>
          </Tip>
        )}
        {onRemove ? (
          <Tip label="Remove icon">
            <button type="button" className="emoji-picker-tool" aria-label="Remove icon" data-testid="icon-picker-remove" onClick={onRemove}>
              <TrashIcon size={16} />
            </button>
          </Tip>
        ) : null}
        {toneMenu && !onIcons ? (
          <div className="emoji-picker-tones" role="menu" aria-label="Skin tone">
            {SKIN_TONES.map((label, index) => (
              <button key={label} type="button" role="menuitemradio" aria-checked={tone === index} aria-label={label} title={label} onClick={() => pickTone(index as SkinTone)}>
                <Emoji code={toneText(WAVE, index as SkinTone)} size={20} />
              </button>
            ))}
          </div>
        ) : null}
      </div>
      <div className="emoji-picker-kinds" role="tablist" aria-label="Pick a kind">
        {icons ? (
          <button type="button" role="tab" aria-selected={kind === "icons"} data-testid="icon-picker-tab-symbols" onClick={() => setKind("icons")}>
            Icons
          </button>
        ) : (
          <Tip label="Icons — coming later">
            <button type="button" role="tab" aria-selected={false} disabled>
              Icons
            </button>
          </Tip>
        )}
        <button type="button" role="tab" aria-selected={kind === "emojis"} data-testid="icon-picker-tab-emoji" onClick={() => setKind("emojis")}>
          Emojis
        </button>
      </div>
      {onIcons ? <IconsTab query={query} icons={icons} /> : <EmojiTab query={query} setQuery={setQuery} tone={tone} recent={recent} onChoose={choose} />}
    </div>
  );
}

function EmojiTab({ query, setQuery, tone, recent, onChoose }: { query: string; setQuery(query: string): void; tone: SkinTone; recent: string[]; onChoose(emoji: string): void }) {
  const scroller = useRef<HTMLDivElement>(null);
  const [active, setActive] = useState<string | null>(recent.length ? RECENT_ID : CATEGORIES[0]!.id);
  const results = useMemo(() => searchEmoji(query), [query]);
  const searching = query.trim() !== "";
  const sections = [...(recent.length ? [{ id: RECENT_ID, name: "Most recent" }] : []), ...CATEGORIES];

  const onScroll = () => {
    const area = scroller.current;
    if (!area || searching) return;
    let current: string | null = null;
    for (const heading of area.querySelectorAll<HTMLElement>("[data-section]")) {
      if (heading.offsetTop <= area.scrollTop + 9) current = heading.dataset.section!;
    }
    setActive(current ?? sections[0]!.id);
  };
  const jump = (id: string) => {
    setQuery("");
    setActive(id);
    requestAnimationFrame(() => {
      const heading = scroller.current?.querySelector<HTMLElement>(`[data-section="${id}"]`);
      if (heading && scroller.current) scroller.current.scrollTop = Math.max(0, heading.offsetTop - 8);
    });
  };
  const cell = (entry: EmojiEntry) => {
    const text = toneText(entry, tone);
    return (
      // A plain title: a tooltip component per cell would weigh on 1,870 cells.
      <button key={entry.id} type="button" className="emoji-picker-cell" title={entry.name} aria-label={entry.name} data-testid="emoji-option" onClick={() => onChoose(text)}>
        <Emoji code={text} size={22} />
      </button>
    );
  };

  return (
    <>
      <div className="emoji-picker-categories" role="tablist" aria-label="Emoji categories">
        {sections.map((section) => {
          const TabIcon = section.id === RECENT_ID ? ClockCounterClockwiseIcon : TAB_ICONS[section.id]!;
          const on = !searching && active === section.id;
          return (
            <Tip key={section.id} label={section.id === RECENT_ID ? "Recent" : section.name}>
              <button type="button" role="tab" aria-selected={on} aria-label={section.id === RECENT_ID ? "Recent" : section.name} onClick={() => jump(section.id)}>
                <TabIcon size={16} weight={on ? "fill" : "regular"} />
              </button>
            </Tip>
          );
        })}
      </div>
      <div className="emoji-picker-scroll" ref={scroller} onScroll={onScroll}>
        {searching ? (
          results.length ? (
            <div className="emoji-picker-grid">{results.map(cell)}</div>
          ) : (
            <div className="emoji-picker-none">No emoji found</div>
          )
        ) : (
          sections.map((section) => (
            <section key={section.id}>
              <h3 className="emoji-picker-heading" data-section={section.id}>
                {section.name}
              </h3>
              <div className="emoji-picker-grid">
                {section.id === RECENT_ID
                  ? recent.map((emoji) => (
                      <button key={emoji} type="button" className="emoji-picker-cell" title={emoji} aria-label={emoji} onClick={() => onChoose(emoji)}>
                        <Emoji code={emoji} size={22} />
                      </button>
                    ))
                  : (section as (typeof CATEGORIES)[number]).emojis.map(cell)}
              </div>
            </section>
          ))
        )}
      </div>
    </>
  );
}

function IconsTab({ query, icons }: { query: string; icons: IconsOption }) {
  const weight = useDocIconWeight();
  const [colour, setColour] = useState<PaletteColor>(() => icons.selected?.color ?? peekLastIconColour() ?? "default");
  const picked = useRef(false);
  useEffect(() => {
    if (icons.selected || peekLastIconColour()) return;
    let live = true;
    void loadLastIconColour().then((loaded) => live && !picked.current && setColour(loaded));
    return () => {
      live = false;
    };
  }, [icons.selected]);
  const names = searchDocIcons(query);
  const grid = useRef<HTMLDivElement>(null);
  const selectedName = icons.selected?.name ?? null;
  const [quietFocus, setQuietFocus] = useState(false);

  useLayoutEffect(() => {
    const area = grid.current;
    const index = selectedName ? names.indexOf(selectedName as (typeof names)[number]) : -1;
    if (!area || index < 0) return;
    const button = area.querySelectorAll<HTMLButtonElement>("button")[index];
    if (!button) return;
    const row = Math.floor(index / ICON_COLUMNS);
    area.scrollTop = Math.max(0, (row - 2) * button.offsetHeight);
    setQuietFocus(true);
    button.focus({ preventScroll: true });
    // Only the first draw focuses the selected icon.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onKey = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -ICON_COLUMNS, ArrowDown: ICON_COLUMNS }[event.key];
    if (!step) return;
    const buttons = [...(grid.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = buttons[at < 0 ? 0 : at + step];
    if (!next) return;
    event.preventDefault();
    setQuietFocus(false);
    next.focus();
  };

  return (
    <>
      <div className="emoji-picker-colours" role="radiogroup" aria-label="Icon colour">
        {PALETTE_COLORS.map((name) => (
          <button
            key={name}
            type="button"
            role="radio"
            aria-checked={colour === name}
            aria-label={PALETTE_LABELS[name]}
            title={PALETTE_LABELS[name]}
            style={{ color: paletteCss(name) ?? "var(--foreground)" }}
            onClick={() => {
              picked.current = true;
              setColour(name);
              saveLastIconColour(name);
            }}
          />
        ))}
      </div>
      <div className="emoji-picker-scroll emoji-picker-icons" ref={grid} onKeyDown={onKey} data-quiet-focus={quietFocus ? "" : undefined}>
        {names.length === 0 ? <div className="emoji-picker-none">No icons found</div> : null}
        {names.map((name) => (
          <Tip key={name} label={docIconLabel(name)}>
            <button
              type="button"
              className="emoji-picker-icon"
              aria-label={docIconLabel(name)}
              aria-pressed={selectedName === name && icons.selected?.color === colour}
              onClick={() => icons.onSelect({ name, color: colour })}
            >
              <DocSymbolGlyph name={name} weight={weight} color={colour} size={22} />
            </button>
          </Tip>
        ))}
      </div>
    </>
  );
}
