// The getting-started and release-notes cards come with their animation library, which no first
// page needs: each is loaded when it is first to be shown, once the start has settled.
import { lazy, Suspense, useState } from "react";
import { useGettingStarted } from "../vault/gettingStarted";
import { useWhatsNew } from "../releaseNotes";
import { useStartSettled } from "./startSettled";

const GettingStartedCard = lazy(() => import("./GettingStartedCard").then((module) => ({ default: module.GettingStartedCard })));
const WhatsNewCards = lazy(() => import("../releaseNotes/WhatsNewCard").then((module) => ({ default: module.WhatsNewHost })));

/** Shown only while the checklist is active. */
export function GettingStartedHost() {
  const checklist = useGettingStarted((state) => state.checklist);
  const settled = useStartSettled((state) => state.settled);
  if (checklist?.status !== "active" || !settled) return null;
  return (
    <Suspense fallback={null}>
      <GettingStartedCard checklist={checklist} />
    </Suspense>
  );
}

/** The release-notes cards; once loaded they stay mounted, so a closing card plays its way out. */
export function WhatsNewHost() {
  const showing = useWhatsNew((state) => state.showing.length > 0);
  const settled = useStartSettled((state) => state.settled);
  const [loaded, setLoaded] = useState(false);
  if (showing && settled && !loaded) setLoaded(true);
  if (!loaded) return null;
  return (
    <Suspense fallback={null}>
      <WhatsNewCards />
    </Suspense>
  );
}
