// What the editor's menu extensions share with the layer that draws them: the open slash query,
// the pending link form and the keys the drawn slash list takes before the editor.
export interface SlashSession {
  /** The typed "/" and query. */
  from: number;
  to: number;
  query: string;
}

export interface LinkRequest {
  from: number;
  to: number;
  initialText: string;
  initialHref: string | null;
}

export class MenuBridge {
  slash: SlashSession | null = null;
  link: LinkRequest | null = null;
  /** Set by the drawn slash list; answers whether it took the key. */
  slashKeys: ((event: KeyboardEvent) => boolean) | null = null;
  private version = 0;

  /** Lends the slash list's key handler to the editor until the returned function takes it back. */
  takeSlashKeys(handler: (event: KeyboardEvent) => boolean): () => void {
    this.slashKeys = handler;
    return () => {
      if (this.slashKeys === handler) this.slashKeys = null;
    };
  }
  private readonly listeners = new Set<() => void>();

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): number => this.version;

  update(patch: Partial<Pick<MenuBridge, "slash" | "link">>): void {
    let changed = false;
    for (const [key, value] of Object.entries(patch) as [keyof typeof patch, unknown][]) {
      if (JSON.stringify(this[key]) === JSON.stringify(value)) continue;
      (this as Record<string, unknown>)[key] = value;
      changed = true;
    }
    if (!changed) return;
    this.version++;
    for (const listener of this.listeners) listener();
  }
}
