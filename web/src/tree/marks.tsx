// The small marks a tree row carries: shared with others, kept offline.
import { CheckCircleIcon, ShareNetworkIcon } from "@phosphor-icons/react";
import { useSharedMark } from "../vault/cloudPort";

export function SharedMark({ page }: { page: string }) {
  return useSharedMark(page) ? <ShareNetworkIcon className="nuvel-shared-mark" weight="fill" aria-label="Shared" /> : null;
}

/** The check that marks a page kept offline. */
export function OfflineCheckGlyph({ size = 13 }: { size?: number }) {
  return <CheckCircleIcon size={size} weight="fill" className="storage-offline-check" aria-hidden />;
}

export function OfflineCheckMark() {
  return (
    <span className="storage-offline-mark" title="Available offline">
      <OfflineCheckGlyph />
    </span>
  );
}
