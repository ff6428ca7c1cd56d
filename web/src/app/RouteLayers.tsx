import type { ReactNode } from "react";
import { WorkspaceLoader } from "../frame/screens/Workspace";
import type { Route } from "../vault/status";

/**
 * The loading layer lies over the route's screen instead of taking its place: a form waiting on a
 * request keeps its step, fields and errors. While covered, the screen takes no input.
 */
export function RouteLayers({ route, covered, children }: { route: Route; covered: boolean; children: ReactNode }) {
  return (
    <>
      {covered ? (
        <div className="nuvel-loader-layer">
          <WorkspaceLoader />
        </div>
      ) : null}
      <div key={route} className="nuvel-route" inert={covered} aria-hidden={covered || undefined}>
        {route === "boot" ? <div className="nuvel-plain" /> : children}
      </div>
    </>
  );
}
