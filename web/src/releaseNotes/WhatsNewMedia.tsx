// The card's player: a picture or a looping video in the theme's light or dark version, falling
// back source by source, then to the poster, then to nothing.
import { useEffect, useRef, useState } from "react";
import type { MediaSource, SlideMedia } from "./cards";

export const LOAD_LIMIT_MS = 4_000;
export const FIRST_FRAME_LIMIT_MS = 500;
export const QUICK_MS = 100;
const FADE = "opacity 300ms ease-out";

export function canPlay(type: string): boolean {
  if (typeof document === "undefined") return false;
  return document.createElement("video").canPlayType(type) !== "";
}

/** Appears when loaded: at once when that was quick or motion is reduced, else with a fade. */
function useAppear(reduce: boolean) {
  const started = useRef(0);
  const [style, setStyle] = useState<React.CSSProperties>({ opacity: 0 });
  useEffect(() => {
    started.current = performance.now();
  }, []);
  const shown = () => {
    const quick = performance.now() - started.current < QUICK_MS;
    setStyle(quick || reduce ? { opacity: 1 } : { opacity: 1, transition: FADE });
  };
  return { style, shown };
}

export function Picture({ src, reduce, onFail }: { src: string; reduce: boolean; onFail?: () => void }) {
  const { style, shown } = useAppear(reduce);
  return (
    <img
      className="nuvel-whats-new-fill"
      src={src}
      alt=""
      draggable={false}
      style={style}
      onLoad={shown}
      onError={onFail}
    />
  );
}

export function Video({ sources, reduce, onFail }: { sources: MediaSource[]; reduce: boolean; onFail(): void }) {
  const { style, shown } = useAppear(reduce);
  const failed = useRef(false);
  const delivered = useRef(false);
  const fail = () => {
    if (failed.current) return;
    failed.current = true;
    onFail();
  };
  useEffect(() => {
    const timer = setTimeout(() => {
      if (!delivered.current) fail();
    }, LOAD_LIMIT_MS);
    return () => clearTimeout(timer);
    // Once per mounted source; the parent remounts for the next one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const source = sources[0]!;
  return (
    <video
      className="nuvel-whats-new-fill"
      muted
      playsInline
      loop
      preload="auto"
      autoPlay={!reduce}
      disablePictureInPicture
      style={style}
      onLoadedData={() => {
        delivered.current = true;
        shown();
      }}
      onError={fail}
    >
      <source src={source.url} type={source.type} onError={fail} />
    </video>
  );
}

/** Draws one still frame of a picture into a canvas covering the box. */
export function FirstFrame({ src, onDone }: { src: string; onDone(loaded: boolean): void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const done = useRef(onDone);
  useEffect(() => {
    done.current = onDone;
  });
  useEffect(() => {
    let live = true;
    const image = new Image();
    image.onload = () => {
      const element = canvas.current;
      if (!live || !element) return;
      const ratio = window.devicePixelRatio || 1;
      const width = Math.max(1, Math.round(element.clientWidth * ratio));
      const height = Math.max(1, Math.round(element.clientHeight * ratio));
      element.width = width;
      element.height = height;
      const scale = Math.max(width / image.naturalWidth, height / image.naturalHeight);
      const w = image.naturalWidth * scale;
      const h = image.naturalHeight * scale;
      element.getContext("2d")?.drawImage(image, (width - w) / 2, (height - h) / 2, w, h);
      done.current(true);
    };
    image.onerror = () => live && done.current(false);
    image.src = src;
    return () => {
      live = false;
    };
  }, [src]);
  return <canvas ref={canvas} className="nuvel-whats-new-fill" aria-hidden="true" />;
}

export function VideoSlide({ sources, poster, firstFrame, reduce }: {
  sources: MediaSource[];
  poster: string | null;
  firstFrame: string | null;
  reduce: boolean;
}) {
  const [index, setIndex] = useState(0);
  const [videoMounted, setVideoMounted] = useState(firstFrame === null);
  useEffect(() => {
    if (videoMounted) return;
    const timer = setTimeout(() => setVideoMounted(true), FIRST_FRAME_LIMIT_MS);
    return () => clearTimeout(timer);
  }, [videoMounted]);
  const source = sources[index];
  if (!source) return poster ? <Picture src={poster} reduce={reduce} /> : <div className="nuvel-whats-new-fill" />;
  return (
    <>
      {firstFrame ? <FirstFrame src={firstFrame} onDone={() => setVideoMounted(true)} /> : null}
      {videoMounted ? <Video key={source.url} sources={[source]} reduce={reduce} onFail={() => setIndex((at) => at + 1)} /> : null}
    </>
  );
}

/** One slide's media in the light or dark version. */
export function WhatsNewMedia({ media, dark, reduce }: { media: SlideMedia; dark: boolean; reduce: boolean }) {
  const mode = dark ? "dark" : "light";
  const poster = media.poster?.[mode] ?? null;
  const [index, setIndex] = useState(0);
  const all = dark ? media.dark : media.light;

  if (media.kind === "video") {
    const playable = all.filter((source) => canPlay(source.type));
    if (reduce && poster) return <Picture src={poster} reduce />;
    if (!reduce) {
      const firstFrame = media.firstFrame?.[mode] ?? null;
      return <VideoSlide key={mode} sources={playable} poster={poster} firstFrame={firstFrame} reduce={false} />;
    }
    if (playable[0]) return <Video key={playable[0].url} sources={playable} reduce onFail={() => {}} />;
    return <div className="nuvel-whats-new-fill" />;
  }

  const source = all[index];
  if (reduce) {
    if (poster) return <Picture src={poster} reduce />;
    if (source) return <FirstFrame key={source.url} src={source.url} onDone={(loaded) => !loaded && setIndex((at) => at + 1)} />;
  } else if (source) {
    return <Picture key={source.url} src={source.url} reduce={false} onFail={() => setIndex((at) => at + 1)} />;
  }
  return poster ? <Picture src={poster} reduce={reduce} /> : <div className="nuvel-whats-new-fill" />;
}
