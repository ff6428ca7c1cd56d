// The page area: the open page's icon, title and editor, and the states around them.
import "../editor/host.css";
import { pictureNode } from "../pictures";
import { forwardRef, useCallback, useEffect, useId, useImperativeHandle, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { EditorContent, useEditor } from "@tiptap/react";
import type { Editor as TiptapEditor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { WarningIcon } from "@phosphor-icons/react";
import type * as Y from "yjs";
import { Button } from "../kit";
import { IconPicker } from "../icons/IconPicker";
import { docOf, useDocReadOnly, useVault, type LoadedDoc, DEFAULT_TITLE } from "../vault/vault";
import { debounce } from "../vault/debounce";
import { DISK_FULL_BODY, isDiskFull, whenSpaceReturns } from "../vault/diskFull";
import { errorText } from "../shell";
import { buildEditorExtensions } from "../editor/schema";
import { CalloutWithView } from "../editor/calloutView";
import { drawYDoc } from "../editor/schemaCollab";
import { caretToEnd, EDITOR_EXIT_HINT, focusEmptyLastLine, isBelowText, isEditKey, isEmptySpaceClick } from "../editor/keys";
import { editorKeyDown, scrollHeadIntoView } from "../markdown/hostKeys";
import { InlineEmoji } from "../editor/inlineEmoji";
import { useShares, useViewOnly } from "../cloud/access";
import { NoAccessState } from "../sharing/NoAccessState";
import { VIEW_ONLY_NUDGE } from "../sharing/wording";
import { appendImages, choosePictures } from "../pictures/chooser";
import { pasteExtensions } from "../markdown/pasteExtension";
import { imageFilesFrom } from "../pictures/pipeline";
import { onEmptyLastLineRequest } from "../vault/gettingStarted";
import { pulseBlock } from "../editor/blockIds";
import { trackSave } from "../vault/saveRegistry";
import { afterPaint } from "../vault/updateLog";
import { useLiveDoc } from "../editor/hostDoc";
import { flattenTitle, storedTitle } from "../editor/hostTitle";
import { HistoryDialogHost, editorHandleOf } from "../versions/historyDialog";
import type { HistoryEditorHandle } from "../versions/HistoryView";
import { useVersionCapture } from "../versions/capture";
import { FeatureLayers, featureExtensions } from "../editor/features";
import { jumpBehavior } from "../editor/features/panels/scrollerBox";
import { useFixedScrollerSize } from "../editor/scrollerSize";

export const CLICK_SLOP_PX = 4;
export const TITLE_DELAY_MS = 500;
export const SAVE_DELAY_MS = 500;
export const PAPER_SCROLL_CLASS = "nuvel-paper-scroll";

export interface EditorHandle {
  focus(): void;
  focusEnd(): void;
  editor(): TiptapEditor | null;
}

interface EditorProps {
  docId: string;
  ydoc: Y.Doc;
  readOnly: boolean;
  onSave(): void;
  onEditor?(editor: TiptapEditor | null): void;
}

function draw(editor: TiptapEditor): void {
  try {
    drawYDoc(editor);
  } catch (error) {
    console.error("[editor] the page could not be drawn:", errorText(error));
  }
}

// The content host adds a plugin for phone keyboards' Enter, which does nothing on a desktop, and
// adding a plugin rebuilds every plugin view of the page being opened; it is left out.
const PHONE_ENTER_PLUGIN = "reactMobileEnter$";

function keepPluginViews(editor: TiptapEditor): void {
  const register = editor.registerPlugin.bind(editor);
  editor.registerPlugin = (plugin, handlePlugins) =>
    (plugin as { key?: unknown }).key === PHONE_ENTER_PLUGIN ? editor.state : register(plugin, handlePlugins);
}

/** The rich-text editor bound to the page's Yjs document; keyed by page id. */
export const Editor = forwardRef<EditorHandle, EditorProps>(function Editor({ docId, ydoc, readOnly, onSave, onEditor }, ref) {
  const saveLater = useRef(debounce(() => {}, SAVE_DELAY_MS));
  const latestSave = useRef(onSave);
  useEffect(() => {
    latestSave.current = onSave;
  });
  useEffect(() => {
    const save = debounce(() => latestSave.current(), SAVE_DELAY_MS);
    saveLater.current = save;
    return () => save.flush();
  }, []);

  const editor = useEditor(
    {
      // Made while the page renders, so it is in the page and drawn in the same commit instead of
      // after an effect and a second render.
      immediatelyRender: true,
      shouldRerenderOnTransaction: false,
      editable: !readOnly,
      extensions: [
        ...buildEditorExtensions({ ydoc, drawYDocOnMount: true, calloutNode: CalloutWithView, pictureNode: pictureNode() }),
        // Only a page on screen paints emoji; the shared schema stays free of the artwork table.
        InlineEmoji,
        ...featureExtensions({ docId, readOnly, choosePictures }),
        ...pasteExtensions({ docId, readOnly }),
      ],
      editorProps: {
        attributes: { class: "nuvel-editor", spellcheck: "true", "data-testid": "editor-content", "data-doc-id": docId },
        handleKeyDown: editorKeyDown,
        handleScrollToSelection: scrollHeadIntoView,
      },
      onBeforeCreate: ({ editor: created }) => keepPluginViews(created),
      onCreate: ({ editor: created }) => draw(created),
      onUpdate: () => saveLater.current(),
    },
    [docId, ydoc],
  );

  // Drawn as soon as the editor's content is in the page, not a task later: the browser would
  // first lay out and paint an empty page.
  useLayoutEffect(() => {
    if (editor && !editor.isDestroyed && editor.view.dom.isConnected) draw(editor);
  }, [editor]);

  useEffect(() => {
    editor?.setEditable(!readOnly);
  }, [editor, readOnly]);

  // The page's menus and panels get the editor once the page is painted: typing needs none of
  // them, and building them in the same task would hold back the page's first frame.
  useEffect(() => {
    if (!editor) return;
    let live = true;
    afterPaint(() => {
      if (live) onEditor?.(editor);
    });
    return () => {
      live = false;
      onEditor?.(null);
    };
  }, [editor, onEditor]);

  useImperativeHandle(
    ref,
    () => ({
      focus() {
        if (!editor || editor.isDestroyed) return;
        editor.view.dispatch(editor.state.tr.setSelection(TextSelection.atStart(editor.state.doc)));
        editor.view.focus();
      },
      focusEnd() {
        if (!readOnly) caretToEnd(editor);
      },
      editor: () => editor,
    }),
    [editor, readOnly],
  );

  return <EditorContent editor={editor} className="nuvel-editor-host" />;
});

export function DocTitleInput({ docId, title, readOnly, onEnter, autoFocus }: {
  docId: string;
  title: string;
  readOnly: boolean;
  onEnter(): void;
  autoFocus: boolean;
}) {
  const field = useRef<HTMLTextAreaElement>(null);
  const [text, setText] = useState(title);
  const [focused, setFocused] = useState(false);
  const save = useRef(
    debounce((value: string) => {
      trackSave(`title:${docId}`, () => useVault.getState().saveTitle(docId, storedTitle(value)));
    }, TITLE_DELAY_MS),
  );
  useEffect(() => {
    const pending = save.current;
    return () => pending.flush();
  }, []);

  // The field follows the stored title unless the user is typing in it.
  const [shownTitle, setShownTitle] = useState(title);
  if (!focused && title !== shownTitle) {
    setShownTitle(title);
    setText(title);
  }

  const grow = useCallback(() => {
    const element = field.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${element.scrollHeight}px`;
  }, []);
  useLayoutEffect(grow, [text, grow]);
  useEffect(() => {
    const element = field.current;
    if (!element) return;
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(grow) : null;
    observer?.observe(element);
    void document.fonts?.ready.then(grow);
    return () => observer?.disconnect();
  }, [grow]);

  useEffect(() => {
    if (autoFocus) field.current?.focus();
  }, [autoFocus]);

  const change = (value: string) => {
    setText(value);
    save.current(value);
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (event.shiftKey || event.metaKey) return;
    save.current.flush();
    onEnter();
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = event.clipboardData.getData("text/plain");
    if (!/[\r\n]/.test(pasted)) return;
    event.preventDefault();
    const element = event.currentTarget;
    const flat = flattenTitle(pasted);
    const next = text.slice(0, element.selectionStart) + flat + text.slice(element.selectionEnd);
    const caret = element.selectionStart + flat.length;
    change(next);
    requestAnimationFrame(() => element.setSelectionRange(caret, caret));
  };

  return (
    <textarea
      ref={field}
      className="nuvel-title"
      data-testid="page-title"
      rows={1}
      dir="auto"
      placeholder={DEFAULT_TITLE}
      aria-label="Title"
      readOnly={readOnly}
      value={text}
      onFocus={() => {
        setFocused(true);
        if (text === DEFAULT_TITLE) setText("");
      }}
      onBlur={() => {
        setFocused(false);
        save.current.flush();
        // What was just written shows until the stored title follows.
        if (!text.trim()) setText(DEFAULT_TITLE);
      }}
      onChange={(event) => {
        const element = event.target;
        const raw = element.value;
        if (!/[\r\n]/.test(raw)) return change(raw);
        const caret = element.selectionStart;
        change(flattenTitle(raw));
        requestAnimationFrame(() => element.setSelectionRange(caret, caret));
      }}
      onKeyDown={onKeyDown}
      onPaste={onPaste}
    />
  );
}

export function PageIconRow({ docId, icon, iconSymbol, inert }: {
  docId: string;
  icon: string | null;
  iconSymbol: string | null;
  inert: boolean;
}) {
  const vault = useVault.getState;
  return (
    <div className="nuvel-page-icon-row" data-inert={inert ? "" : undefined}>
      <IconPicker
        icon={icon}
        iconSymbol={iconSymbol}
        disabled={inert}
        titleSize={44}
        onSelect={(emoji) => void vault().setDocIcon(docId, emoji)}
        onSelectSymbol={(symbol) => void vault().setDocSymbol(docId, symbol)}
        onRemove={() => void vault().setDocIcon(docId, null)}
      />
    </div>
  );
}

/** One open page: the live document, its title and its editor. */
function OpenPage({ loaded }: { loaded: LoadedDoc }) {
  const id = loaded.meta.id;
  const ydoc = useLiveDoc(loaded);
  const editorRef = useRef<EditorHandle>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const scrollerSize = useFixedScrollerSize(scroller);
  const pointerAt = useRef<{ x: number; y: number } | null>(null);
  const meta = useVault((state) => docOf(state, id)) ?? loaded.meta;
  const titleFocusFor = useVault((state) => state.titleFocusFor);
  const readOnly = useDocReadOnly(id);
  const docGone = useVault((state) => state.goneOpenDocId === id);
  const externallyDeleted = useVault((state) => state.externallyDeletedId === id);
  const workspaceGone = useVault((state) => state.goneWorkspaceId !== null && state.goneWorkspaceId === state.activeWorkspaceId);
  // Only a page shared for viewing says so; a page removed elsewhere shows its callout instead.
  const viewOnly = useViewOnly(id) && !docGone && !workspaceGone;
  const pendingAnchor = useVault((state) => state.pendingAnchor);
  // A page opened by going back or forward fades in.
  const [fadeIn] = useState(() => useVault.getState().navOpen === id);
  const [editor, setEditor] = useState<TiptapEditor | null>(null);
  const focusTitle = titleFocusFor === id;
  const historyEditor = useRef<HistoryEditorHandle | null>(null);
  useVersionCapture(id, ydoc);
  useEffect(() => {
    historyEditor.current = editorHandleOf(editor);
  }, [editor]);

  useEffect(() => {
    if (focusTitle) useVault.getState().focusTitleOnOpen(null);
  }, [focusTitle]);

  useEffect(() => (editor && !readOnly ? onEmptyLastLineRequest(() => focusEmptyLastLine(editor)) : undefined), [editor, readOnly]);

  useEffect(() => {
    if (!pendingAnchor || !editor) return;
    const frame = requestAnimationFrame(() => {
      let found: number | null = null;
      editor.state.doc.descendants((node, pos) => {
        if (found !== null) return false;
        if (node.attrs.blockId === pendingAnchor) found = pos;
      });
      if (found !== null) {
        const dom = editor.view.nodeDOM(found);
        if (dom instanceof HTMLElement) dom.scrollIntoView({ block: "center", behavior: jumpBehavior() });
        pulseBlock(editor.view, found);
      } else {
        useVault.getState().showToast({ title: "That block no longer exists.", status: "info" });
      }
      useVault.getState().clearPendingAnchor();
    });
    return () => cancelAnimationFrame(frame);
  }, [pendingAnchor, editor]);

  const onSave = useCallback(() => useVault.getState().noteRecentDoc(id), [id]);

  // Read out as a field named after the page, many lines long, its headings and lists kept.
  const hintId = useId();
  useEffect(() => {
    const element = editor?.view.dom;
    if (!element) return;
    element.setAttribute("aria-label", meta.title || DEFAULT_TITLE);
    element.setAttribute("aria-multiline", "true");
    element.setAttribute("aria-describedby", hintId);
  }, [editor, meta.title, hintId]);

  useEffect(() => {
    if (!viewOnly) return;
    const onKey = (event: KeyboardEvent) => {
      const target = event.target;
      if (!(target instanceof Element) || !isEditKey(event)) return;
      if (target !== document.body && !scroller.current?.contains(target)) return;
      if (target.closest("input, textarea, [role='dialog']")) return;
      showViewOnlyNotice();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [viewOnly]);

  const dropsPictures = !readOnly;

  return (
    <div
      ref={scroller}
      className={PAPER_SCROLL_CLASS}
      style={scrollerSize}
      data-fade={fadeIn ? "" : undefined}
      onPointerDown={(event) => (pointerAt.current = { x: event.clientX, y: event.clientY })}
      onClick={(event) => {
        const start = pointerAt.current;
        if (start && Math.hypot(event.clientX - start.x, event.clientY - start.y) > CLICK_SLOP_PX) return;
        if (!scroller.current) return;
        if (viewOnly) {
          if (isEmptySpaceClick(event.target, event.clientX, event.clientY, scroller.current)) showViewOnlyNotice();
          return;
        }
        const element = editor?.view.dom;
        if (element instanceof HTMLElement && isBelowText(event.target, event.clientY, scroller.current, element)) {
          caretToEnd(editor);
        }
      }}
      onDragOver={(event) => {
        if (dropsPictures && !inEditor(editor, event.target) && event.dataTransfer.types.includes("Files")) event.preventDefault();
      }}
      onDrop={(event) => {
        // Drops on the text are the editor's own: they land where the pointer is.
        if (!dropsPictures || event.defaultPrevented || inEditor(editor, event.target)) return;
        const files = imageFilesFrom(event.dataTransfer);
        if (files.length === 0) return;
        event.preventDefault();
        void appendImages(editor, files);
      }}
    >
      {/* The page header's slot: the outline's bar button is drawn into it. */}
      <div className="nuvel-page-bar" data-page-bar="" style={{ position: "sticky", top: 0, height: 0, zIndex: 15 }} />
      <article className="nuvel-page">
        {externallyDeleted ? (
          <div className="nuvel-error-banner" role="status" data-testid="deleted-elsewhere-bar">
            <WarningIcon size={16} />
            <span className="nuvel-error-banner-text">This document was deleted on another device.</span>
            <Button
              variant="ghost"
              size="sm"
              onClick={() => {
                void useVault.getState().restoreDoc(id);
                useVault.getState().setExternallyDeleted(null);
              }}
            >
              Restore
            </Button>
            <Button variant="ghost" size="sm" onClick={() => useVault.getState().setExternallyDeleted(null)}>
              Dismiss
            </Button>
          </div>
        ) : null}
        {docGone || workspaceGone ? (
          <Callout>{workspaceGone ? "This workspace was deleted on another device." : "This page was deleted on another device."}</Callout>
        ) : null}
        <header className="nuvel-page-head">
          <PageIconRow docId={id} icon={meta.icon} iconSymbol={meta.iconSymbol} inert={readOnly} />
          <DocTitleInput
            key={id}
            docId={id}
            title={meta.title}
            readOnly={readOnly}
            autoFocus={focusTitle}
            onEnter={() => editorRef.current?.focus()}
          />
        </header>
        <Editor ref={editorRef} docId={id} ydoc={ydoc} readOnly={readOnly} onSave={onSave} onEditor={setEditor} />
        <span id={hintId} hidden>
          {EDITOR_EXIT_HINT}
        </span>
      </article>
      <FeatureLayers editor={editor} docId={id} readOnly={readOnly} scroller={scroller} />
      <HistoryDialogHost editorRef={historyEditor} />
    </div>
  );
}

function showViewOnlyNotice(): void {
  useVault.getState().showToast(VIEW_ONLY_NUDGE, undefined, { steady: true });
}

const inEditor = (editor: TiptapEditor | null, target: EventTarget | null): boolean =>
  !!editor && !editor.isDestroyed && target instanceof Node && editor.view.dom.contains(target);

function Callout({ children }: { children: string }) {
  return (
    <div className="nuvel-page-callout" role="status">
      <WarningIcon size={16} />
      {children}
    </div>
  );
}

function PendingPage() {
  const pending = useVault((state) => state.pendingDownload);
  const fetchStatus = useVault((state) => state.fetchStatus);
  if (!pending) return null;
  let message = "This document isn't downloaded yet.";
  if (fetchStatus?.phase === "paused") message = "This document will download after Nuvel updates.";
  else if (fetchStatus?.phase === "error") {
    message = fetchStatus.transient ? "Couldn't reach the cloud — check your connection." : "This document's content couldn't be loaded.";
  }
  return (
    <div className={PAPER_SCROLL_CLASS}>
      <article className="nuvel-page">
        <header className="nuvel-page-head">
          <PageIconRow docId={pending.id} icon={pending.icon} iconSymbol={pending.iconSymbol} inert />
          <h1 className="nuvel-title nuvel-title-text" dir="auto">{pending.title || DEFAULT_TITLE}</h1>
        </header>
        {fetchStatus?.phase === "gone" ? (
          <Callout>This workspace was deleted on another device.</Callout>
        ) : fetchStatus?.phase === "fetching" ? (
          <div className="nuvel-skeleton" aria-label="Downloading document">
            {[100, 94, 97, 68].map((width, index) => <div key={index} style={{ width: `${width}%` }} />)}
            <br />
            {[100, 88, 96, 72, 58].map((width, index) => <div key={`second-${index}`} style={{ width: `${width}%` }} />)}
          </div>
        ) : (
          <>
            <p className="nuvel-page-note">{message}</p>
            {fetchStatus?.phase === "error" ? (
              <Button variant="outline" size="sm" onClick={() => void useVault.getState().retryFetch()}>
                Retry
              </Button>
            ) : null}
          </>
        )}
      </article>
    </div>
  );
}

export function ErrorBanner() {
  const error = useVault((state) => state.error);
  const diskFull = !!error && isDiskFull(error);
  useEffect(() => {
    if (!diskFull) return;
    // A refusal for space stands only while the disk is full.
    let live = true;
    void whenSpaceReturns().then(() => {
      if (live && useVault.getState().error === error) useVault.setState({ error: null });
    });
    return () => {
      live = false;
    };
  }, [diskFull, error]);
  if (!error) return null;
  return (
    <div className="nuvel-error-banner" role="alert" data-testid="error-banner" data-failure={diskFull ? "disk-full" : undefined}>
      <WarningIcon size={16} />
      <span className="nuvel-error-banner-text">{diskFull ? DISK_FULL_BODY : error}</span>
      <Button variant="ghost" size="sm" onClick={() => useVault.setState({ error: null })}>
        Dismiss
      </Button>
    </div>
  );
}

/** The host: whatever the selected page needs shown. */
export function EditorPlaceholder() {
  const loaded = useVault((state) => state.loadedDoc);
  const selectedId = useVault((state) => state.selectedId);
  const pending = useVault((state) => state.pendingDownload);
  const empty = useVault((state) => state.documents.length === 0);
  const workspaceGone = useVault((state) => state.goneWorkspaceId !== null && state.goneWorkspaceId === state.activeWorkspaceId);
  const ended = useShares((state) => state.accessEnded);

  if (loaded && loaded.meta.id === selectedId) return <OpenPage key={loaded.meta.id} loaded={loaded} />;
  if (pending) return <PendingPage />;
  // Leaving a page was the user's own choice: nothing to explain.
  if (ended && ended.reason !== "left" && (selectedId === null || selectedId === ended.docId)) {
    return (
      <div className="nuvel-paper-empty" data-testid="editor-no-access">
        <NoAccessState ended={ended} />
      </div>
    );
  }
  if (selectedId) return <div className={PAPER_SCROLL_CLASS} aria-busy="true" />;
  return (
    <div className="nuvel-paper-empty" data-testid="editor-empty">
      {workspaceGone ? (
        <Callout>This workspace was deleted on another device.</Callout>
      ) : (
        <p>{empty ? "Your workspace is empty" : "Select a document from the sidebar, or create a new one."}</p>
      )}
    </div>
  );
}
