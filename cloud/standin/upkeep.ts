// The service's scheduled upkeep: search text built from each page's log, long logs folded into a
// snapshot, and the expiries of the plans (private.expire). One round at a time; a page that cannot be
// read is left for a later round and does not stop the others.
import * as Y from 'yjs';
import type pg from 'pg';
import { buildSearchText, type ContentNode } from '../../web/src/search/foldSearchText.js';
import { SEARCH_TEXT_VERSION } from '../../web/src/search/fold.js';

/** The fragment that holds a page's editor document. */
const FIELD = 'default';
const BATCH = 50;

export interface UpkeepSettings {
  /** Time between two rounds. */
  intervalMs: number;
  /** A page's log is folded once it holds more updates than this past its snapshot. */
  compactAfter: number;
}

interface PageLog {
  seq: number;
  parts: Uint8Array[];
}

async function readLog(db: pg.Pool, id: string): Promise<PageLog> {
  const snap = await db.query('select seq, body from public.document_snapshots where document_id = $1', [id]);
  let seq = snap.rows.length ? Number(snap.rows[0].seq) : 0;
  const parts: Uint8Array[] = snap.rows.length && snap.rows[0].body ? [new Uint8Array(snap.rows[0].body)] : [];
  const updates = await db.query(
    'select seq, body from public.document_updates where document_id = $1 and seq > $2 order by seq',
    [id, seq],
  );
  for (const row of updates.rows) {
    parts.push(new Uint8Array(row.body));
    seq = Number(row.seq);
  }
  return { seq, parts };
}

function contentOf(node: Y.XmlFragment | Y.XmlElement): ContentNode {
  const content: ContentNode[] = [];
  for (const child of node.toArray()) {
    if (child instanceof Y.XmlText) {
      for (const op of child.toDelta() as { insert: unknown }[]) if (typeof op.insert === 'string') content.push({ type: 'text', text: op.insert });
    } else if (child instanceof Y.XmlElement) {
      content.push(contentOf(child));
    }
  }
  return node instanceof Y.XmlElement ? { type: node.nodeName, attrs: node.getAttributes(), content } : { type: 'doc', content };
}

/** The search text of a page's merged log, as the app builds it from the same content. */
export function searchTextOf(parts: Uint8Array[]): string {
  const doc = new Y.Doc();
  try {
    for (const part of parts) Y.applyUpdate(doc, part);
    return buildSearchText(contentOf(doc.getXmlFragment(FIELD)));
  } finally {
    doc.destroy();
  }
}

export class Upkeep {
  private timer: NodeJS.Timeout | undefined;
  private running = false;
  // Pages whose log did not read, by the head they had: tried again only once the log moves on.
  private readonly unreadable = new Map<string, number>();

  constructor(
    private readonly db: pg.Pool,
    private readonly settings: UpkeepSettings,
  ) {}

  start(): void {
    if (this.timer || this.settings.intervalMs <= 0) return;
    this.timer = setInterval(() => void this.round(), this.settings.intervalMs);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = undefined;
  }

  async round(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      await this.texts();
      await this.compact();
      await this.db.query('select private.expire()');
    } catch (error) {
      console.error('[cloud stand-in] upkeep round failed:', (error as Error)?.message ?? error);
    } finally {
      this.running = false;
    }
  }

  private skip(id: string, head: number): boolean {
    return this.unreadable.get(id) === head;
  }

  private async texts(): Promise<void> {
    const due = await this.db.query('select document_id, log_seq from private.search_text_due($1)', [BATCH + this.unreadable.size]);
    for (const row of due.rows) {
      const id = row.document_id as string;
      const head = Number(row.log_seq);
      if (this.skip(id, head)) continue;
      try {
        const log = await readLog(this.db, id);
        const text = searchTextOf(log.parts);
        await this.db.query('select private.store_search_text($1, $2, $3, $4)', [id, text, SEARCH_TEXT_VERSION, log.seq]);
        this.unreadable.delete(id);
      } catch (error) {
        this.unreadable.set(id, head);
        console.error(`[cloud stand-in] no search text for ${id}:`, (error as Error)?.message ?? error);
      }
    }
  }

  private async compact(): Promise<void> {
    const due = await this.db.query('select document_id, log_seq from private.compaction_due($1, $2)', [this.settings.compactAfter, BATCH]);
    for (const row of due.rows) {
      const id = row.document_id as string;
      try {
        const log = await readLog(this.db, id);
        if (log.parts.length < 2) continue;
        const merged = Y.mergeUpdates(log.parts);
        await this.db.query('select private.store_snapshot($1, $2, $3)', [id, log.seq, Buffer.from(merged)]);
      } catch (error) {
        console.error(`[cloud stand-in] log of ${id} not folded:`, (error as Error)?.message ?? error);
      }
    }
  }
}
