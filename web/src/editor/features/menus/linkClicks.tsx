// A click on a link in the page: page addresses open inside the program, web addresses in the
// default browser, after the leave question when the user keeps it on.
import { useEffect, useState, type ReactNode } from "react";
import type { Editor } from "@tiptap/core";
import { errorText } from "../../../shell";
import { openUrl } from "../../../shell/plugins";
import { useVault } from "../../../vault/vault";
import { NUVEL_DOC, parseDocLink, type DocLink } from "../../links";
import { cardShower, openNuvelLink, useAskFirst } from "../blocks/mentions/open";
import { LeaveLinkDialog } from "./LeaveLinkDialog";

export type LinkClick = { kind: "page"; link: DocLink } | { kind: "web"; href: string } | { kind: "none" };

/** What a click on a link with this address does. */
export function linkClickAction(href: string | null): LinkClick {
  const address = href?.trim() ?? "";
  if (!address) return { kind: "none" };
  const link = parseDocLink(address);
  if (link) return { kind: "page", link };
  // A malformed page address must never reach the browser.
  if (address.toLowerCase().startsWith(NUVEL_DOC)) return { kind: "none" };
  return { kind: "web", href: address };
}

/** Opens an address in the default browser; a failure becomes the vault's error text. */
export async function openInBrowser(href: string): Promise<void> {
  try {
    await openUrl(href);
  } catch (error) {
    useVault.setState({ error: errorText(error) });
  }
}

const closeCard = () => {
  if (useAskFirst.getState().card) useAskFirst.setState({ card: null });
};

/** Takes link clicks from the editor element and draws the leave dialog when one is asked. */
export function useLinkClicks(editor: Editor | null, pageId: string): ReactNode {
  const [leaving, setLeaving] = useState<string | null>(null);

  useEffect(() => {
    const element = editor?.view.dom;
    if (!editor || !element) return;
    const onClick = (event: MouseEvent) => {
      const anchor = event.target instanceof Element ? event.target.closest("a") : null;
      if (!anchor || !element.contains(anchor)) return;
      event.preventDefault();
      event.stopPropagation();
      const action = linkClickAction(anchor.getAttribute("href"));
      if (action.kind === "page") {
        const { docId, blockId } = action.link;
        void openNuvelLink(docId, blockId, cardShower(() => (anchor.isConnected ? anchor.getBoundingClientRect() : null), blockId));
      } else if (action.kind === "web") {
        if (useVault.getState().confirmExternalLinks) setLeaving(action.href);
        else void openInBrowser(action.href);
      }
    };
    const onUpdate = ({ transaction }: { transaction: { docChanged: boolean } }) => {
      if (transaction.docChanged) closeCard();
    };
    element.addEventListener("click", onClick, true);
    editor.on("transaction", onUpdate);
    return () => {
      element.removeEventListener("click", onClick, true);
      editor.off("transaction", onUpdate);
    };
  }, [editor]);

  // Another page: the card and the question belonged to the one before.
  useEffect(() => () => {
    closeCard();
    setLeaving(null);
  }, [pageId]);

  if (!leaving) return null;
  return (
    <LeaveLinkDialog
      href={leaving}
      onCancel={() => setLeaving(null)}
      onConfirm={(remember) => {
        setLeaving(null);
        if (remember) useVault.getState().setConfirmExternalLinks(false);
        void openInBrowser(leaving);
      }}
    />
  );
}
