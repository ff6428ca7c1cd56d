import { useEffect, useRef } from "react";
import { markFrame } from "./nuvelMark";

const reducedMotion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

export function NuvelMark({ animated = false, width = 64, className = "" }: {
  animated?: boolean;
  width?: number;
  className?: string;
}) {
  const svg = useRef<SVGSVGElement>(null);
  const moving = animated && !reducedMotion();
  const still = markFrame(0);

  useEffect(() => {
    if (!moving) return;
    const polygons = svg.current ? [...svg.current.querySelectorAll("polygon")] : [];
    const start = performance.now();
    let frame = requestAnimationFrame(function tick(now) {
      markFrame(now - start).forEach((points, index) => polygons[index]?.setAttribute("points", points));
      frame = requestAnimationFrame(tick);
    });
    return () => {
      cancelAnimationFrame(frame);
      markFrame(0).forEach((points, index) => polygons[index]?.setAttribute("points", points));
    };
  }, [moving]);

  return (
    <svg
      ref={svg}
      viewBox="0 0 5 2"
      width={width}
      height={(width * 2) / 5}
      fill="currentColor"
      className={className}
      data-nuvel-mark={moving ? "animated" : "still"}
      aria-hidden="true"
    >
      <defs>
        <clipPath id="nuvel-mark-clip">
          <rect x="0" y="-1" width="5" height="4" />
        </clipPath>
      </defs>
      <g clipPath="url(#nuvel-mark-clip)">
        {still.map((points, index) => (
          <polygon key={index} points={points} />
        ))}
      </g>
    </svg>
  );
}
