import { XIcon } from "@phosphor-icons/react";
import { Button } from "./";

/** The header band's close button. */
export function ModalHeaderClose({ onClose, disabled = false }: { onClose(): void; disabled?: boolean }) {
  return (
    <Button variant="ghost" size="icon-lg" aria-label="Close" disabled={disabled} onClick={onClose}>
      <XIcon size={20} weight="bold" />
    </Button>
  );
}
