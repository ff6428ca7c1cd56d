// The stack of what's-new cards shown after an update: one card per version, one slide at a time.
import { useEffect, useRef, useState } from "react";
import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { XIcon } from "@phosphor-icons/react";
import { Button } from "../kit";
import { whatsNewEyebrow, type WhatsNewUpdate } from "./cards";
import { WhatsNewMedia } from "./WhatsNewMedia";
import { close, markShown, useWhatsNew } from "./store";
import "./whatsNew.css";

export const WHATS_NEW_MOVE_MS = 300;
export const WHATS_NEW_FADE_MS = 200;
export const WHATS_NEW_EASE = [0.2, 0.8, 0.2, 1] as const;
export const BEHIND = [
  { y: 0, scale: 1, opacity: 1 },
  { y: 12, scale: 0.95, opacity: 0.8 },
  { y: 24, scale: 0.9, opacity: 0.55 },
] as const;
const LEAVE = { y: -28, scale: 0.97, opacity: 0 };

/** Dark when the nearest themed ancestor's theme begins "dark"; follows the root's changes. */
function useNearestThemeDark(element: HTMLElement | null): boolean {
  const [, setVersion] = useState(0);
  useEffect(() => {
    const observer = new MutationObserver(() => setVersion((version) => version + 1));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    return () => observer.disconnect();
  }, []);
  const themed = element?.closest("[data-theme]") ?? document.documentElement;
  return (themed.getAttribute("data-theme") ?? "").startsWith("dark");
}

export function WhatsNewCard({ updates, onShown, onClose }: {
  updates: WhatsNewUpdate[];
  onShown(version: string): void;
  onClose(): void;
}) {
  const reduce = useReducedMotion() ?? false;
  const [updateIndex, setUpdateIndex] = useState(0);
  const [slideIndex, setSlideIndex] = useState(0);
  const [leaving, setLeaving] = useState(false);
  const [entered, setEntered] = useState(false);
  const [closing, setClosing] = useState(false);
  const busy = useRef(false);
  const [card, setCard] = useState<HTMLDivElement | null>(null);
  const primary = useRef<HTMLDivElement>(null);
  const dark = useNearestThemeDark(card);

  const count = updates.length;
  const update = updates[Math.min(updateIndex, count - 1)]!;
  const slides = update.slides;
  const slide = Math.min(slideIndex, slides.length - 1);
  const remaining = count - updateIndex;
  const lastSlide = slide === slides.length - 1;
  const moveMs = reduce ? WHATS_NEW_FADE_MS : WHATS_NEW_MOVE_MS;
  const seconds = moveMs / 1000;

  useEffect(() => onShown(update.version), [update.version, onShown]);
  useEffect(() => primary.current?.querySelector<HTMLButtonElement>("[data-primary]")?.focus({ preventScroll: true }), []);

  const closeAll = () => {
    if (busy.current) return;
    busy.current = true;
    setClosing(true);
    onClose();
  };
  const nextUpdate = () => {
    if (busy.current) return;
    if (updateIndex + 1 >= count) {
      closeAll();
      return;
    }
    busy.current = true;
    setLeaving(true);
    setTimeout(() => {
      setUpdateIndex((index) => index + 1);
      setSlideIndex(0);
      setLeaving(false);
      setEntered(true);
      busy.current = false;
    }, moveMs);
  };
  const onPrimary = () => {
    if (busy.current) return;
    if (lastSlide) nextUpdate();
    else setSlideIndex(slide + 1);
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      closeAll();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const behind = Math.min(2, remaining - 1);
  const behindAfterMove = leaving ? Math.min(2, remaining - 2) : behind;
  const label = lastSlide ? (updateIndex + 1 < count ? "Next update" : "Got it") : "Next";
  const hasMedia = slides.some((candidate) => candidate.media);
  const transition = { duration: seconds, ease: WHATS_NEW_EASE };
  const place = (level: number) => (reduce ? { opacity: BEHIND[level]!.opacity } : BEHIND[level]!);

  return (
    <motion.div
      className="nuvel-whats-new-layer"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.2 }}
    >
      <div className="nuvel-whats-new-scrim" onClick={closeAll} data-testid="whats-new-scrim" />
      <div className="nuvel-whats-new-stack">
        {Array.from({ length: behind }, (_, k) => k + 1)
          .reverse()
          .map((level) => (
            <motion.div
              key={`behind-${updateIndex + level}`}
              className="nuvel-whats-new-card nuvel-whats-new-behind"
              data-level={level}
              initial={false}
              animate={place(leaving ? level - 1 : level)}
              transition={transition}
              aria-hidden="true"
            />
          ))}
        <motion.div
          key={`front-${updateIndex}`}
          ref={setCard}
          role="dialog"
          aria-modal="true"
          aria-labelledby={`whats-new-title-${slide}`}
          className="nuvel-whats-new-card"
          initial={entered ? false : reduce ? { opacity: 0 } : { opacity: 0, y: 12, scale: 0.98 }}
          animate={leaving ? (reduce ? { opacity: 0 } : LEAVE) : closing ? { opacity: 0 } : place(0)}
          transition={transition}
        >
          <Button variant="overlay" size="icon-sm" className="nuvel-whats-new-close" aria-label="Close" onClick={nextUpdate}>
            <XIcon size={16} weight="bold" />
          </Button>
          <motion.div
            className="nuvel-whats-new-content"
            initial={entered && !reduce ? { opacity: 0, y: 6 } : false}
            animate={{ opacity: 1, y: 0 }}
            transition={{ opacity: { duration: 0.22 }, y: { duration: 0.26, ease: WHATS_NEW_EASE } }}
          >
            {hasMedia ? (
              <div className="nuvel-whats-new-media">
                <AnimatePresence initial={false}>
                  <motion.div
                    key={slide}
                    className="nuvel-whats-new-media-slide"
                    initial={{ opacity: 0 }}
                    animate={{ opacity: 1 }}
                    exit={{ opacity: 0 }}
                    transition={{ duration: 0.2 }}
                  >
                    {slides[slide]!.media ? (
                      <WhatsNewMedia key={dark ? "dark" : "light"} media={slides[slide]!.media!} dark={dark} reduce={reduce} />
                    ) : null}
                  </motion.div>
                </AnimatePresence>
              </div>
            ) : null}
            <div className="nuvel-whats-new-body">
              <div className="nuvel-whats-new-eyebrow">{whatsNewEyebrow({ version: update.version, index: updateIndex, count })}</div>
              <div className="nuvel-whats-new-texts">
                {slides.map((candidate, index) => (
                  <div
                    key={index}
                    className="nuvel-whats-new-text"
                    data-current={index === slide ? "" : undefined}
                    aria-hidden={index !== slide}
                    inert={index !== slide}
                  >
                    <h2 id={`whats-new-title-${index}`} className="nuvel-whats-new-title">{candidate.title}</h2>
                    <p className="nuvel-whats-new-line">{candidate.text}</p>
                  </div>
                ))}
              </div>
              <div className="nuvel-whats-new-footer">
                {slides.length > 1 ? (
                  <div className="nuvel-whats-new-dots" role="group" aria-label="Slides">
                    {slides.map((_, index) => (
                      <button
                        key={index}
                        type="button"
                        className="nuvel-whats-new-dot"
                        aria-label={`Slide ${index + 1}`}
                        aria-current={index === slide ? "step" : undefined}
                        data-current={index === slide ? "" : undefined}
                        onClick={() => !busy.current && setSlideIndex(index)}
                      />
                    ))}
                  </div>
                ) : (
                  <span />
                )}
                <div className="nuvel-whats-new-buttons" ref={primary}>
                  {slide > 0 ? (
                    <Button variant="ghost" size="default" onClick={() => !busy.current && setSlideIndex(slide - 1)}>Back</Button>
                  ) : null}
                  <Button size="default" data-primary="" onClick={onPrimary}>{label}</Button>
                </div>
              </div>
            </div>
          </motion.div>
        </motion.div>
        {remaining > 1 ? (
          <motion.div
            className="nuvel-whats-new-close-all"
            initial={false}
            animate={{ y: 12 * behindAfterMove + 8 }}
            transition={transition}
          >
            <Button variant="secondary" size="compact" onClick={closeAll}>Close all {remaining} updates</Button>
          </motion.div>
        ) : null}
      </div>
    </motion.div>
  );
}

/** Shows the store's cards while there are any. */
export function WhatsNewHost() {
  const showing = useWhatsNew((state) => state.showing);
  return (
    <AnimatePresence>
      {showing.length > 0 ? (
        <WhatsNewCard key={showing.map((update) => update.version).join(",")} updates={showing} onShown={markShown} onClose={close} />
      ) : null}
    </AnimatePresence>
  );
}
