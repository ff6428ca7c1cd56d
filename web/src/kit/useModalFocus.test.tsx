// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { act, useRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useFocusTrap } from "./useModalFocus";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Dialog({ label }: { label: string }) {
  const card = useRef<HTMLDivElement>(null);
  useFocusTrap(card);
  return (
    <div ref={card} role="dialog" aria-label={label} tabIndex={-1}>
      <button>{label} one</button>
      <button>{label} two</button>
    </div>
  );
}

// An opener button, a menu whose item opens the dialog (and goes away), and the dialog.
function Page({ nested = false }: { nested?: boolean }) {
  const [menu, setMenu] = useState(false);
  const [open, setOpen] = useState(false);
  return (
    <>
      <button id="opener" onClick={() => setMenu(true)}>
        open
      </button>
      {menu ? (
        <div role="menu">
          <button
            id="item"
            onClick={() => {
              setMenu(false);
              setOpen(true);
            }}
          >
            item
          </button>
        </div>
      ) : null}
      {open ? (
        <>
          <Dialog label="outer" />
          {nested ? <Dialog label="inner" /> : null}
          <button id="close" onClick={() => setOpen(false)}>
            close
          </button>
        </>
      ) : null}
    </>
  );
}

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

const active = () => document.activeElement as HTMLElement;
// Shift+Tab as the web view on GTK sends it: the left tab key, named "Unidentified".
const tab = (shiftKey = false) => {
  const event = new KeyboardEvent("keydown", { key: shiftKey ? "Unidentified" : "Tab", keyCode: 9, shiftKey, bubbles: true, cancelable: true });
  active().dispatchEvent(event);
};

async function openFromMenu(nested = false) {
  const host = document.body.appendChild(document.createElement("div"));
  host.id = "root";
  root = createRoot(host);
  await act(async () => root!.render(<Page nested={nested} />));
  const opener = document.getElementById("opener")!;
  opener.focus();
  await act(async () => opener.click());
  document.getElementById("item")!.focus();
  await act(async () => document.getElementById("item")!.click());
}

describe("a dialog's focus", () => {
  it("moves in, cycles inside on Tab and Shift+Tab, and goes back to what opened the menu", async () => {
    await openFromMenu();
    expect(active().getAttribute("aria-label")).toBe("outer");
    tab();
    expect(active().textContent).toBe("outer one");
    tab();
    expect(active().textContent).toBe("outer two");
    tab();
    expect(active().textContent).toBe("outer one");
    tab(true);
    expect(active().textContent).toBe("outer two");
    // Focus that strays behind the dialog comes back in.
    document.getElementById("close")!.focus();
    expect(active().closest("[role=dialog]")?.getAttribute("aria-label")).toBe("outer");
    await act(async () => document.getElementById("close")!.click());
    expect(active().id).toBe("opener");
  });

  it("belongs to the innermost of two open dialogs", async () => {
    await openFromMenu(true);
    expect(active().getAttribute("aria-label")).toBe("inner");
    tab();
    expect(active().textContent).toBe("inner one");
    tab();
    tab();
    expect(active().textContent).toBe("inner one");
  });
});
