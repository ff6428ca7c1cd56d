// The page's place when its share has ended: drawn at start for such a page, so it stays out of the
// chunk of the share dialogs.
import { LockSimpleIcon } from "@phosphor-icons/react";
import type { AccessEnded } from "../cloud/access";
import { NO_ACCESS_TITLE, noAccessBody } from "./wording";
import "./sharing.css";

export function NoAccessState({ ended }: { ended: AccessEnded }) {
  return (
    <div className="nuvel-status-block" role="status">
      <LockSimpleIcon aria-hidden="true" size={32} />
      <h2>{NO_ACCESS_TITLE}</h2>
      <p>{noAccessBody(ended.reason, ended.ownerName, ended.title)}</p>
    </div>
  );
}
