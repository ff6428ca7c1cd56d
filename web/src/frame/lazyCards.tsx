// The getting-started and release-notes cards come with their animation library, which no first
// page needs: each is loaded when it is first to be shown.
import { lazy, Suspense, useState } from "react";
import { useGettingStarted } from "../vault/gettingStarted";
import { useWhatsNew } from "../releaseNotes";

const GettingStartedCard = lazy(() => import("./GettingStartedCard").then((module) => ({ default: module.GettingStartedCard })));
const WhatsNewCards = lazy(() => import("../releaseNotes/WhatsNewCard").then((module) => ({ default: module.WhatsNewHost })));

/** Shown only while the checklist is active. */
export function GettingStartedHost() {
  const checklist = useGettingStarted((state) => state.checklist);
  if (checklist?.status !== "active") return null;
  return (
    <Suspense fallback={null}>
      <GettingStartedCard checklist={checklist} />
    </Suspense>
  );
}

/** The release-notes cards; once loaded they stay mounted, so a closing card plays its way out. */
export function WhatsNewHost() {
  const showing = useWhatsNew((state) => state.showing.length > 0);
  const [loaded, setLoaded] = useState(false);
  if (showing && !loaded) setLoaded(true);
  if (!showing && !loaded) return null;
  return (
    <Suspense fallback={null}>
      <WhatsNewCards />
    </Suspense>
  );
}
