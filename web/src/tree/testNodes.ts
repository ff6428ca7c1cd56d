// Tree rows for tests: a page of the given id and parent, titled by its id, with content here.
import type { DocNode } from "../vault/pageTree";

export const docNode = (id: string, parent: string | null, extra: Partial<DocNode> = {}): DocNode => ({
  id,
  title: id,
  icon: null,
  iconSymbol: null,
  parent_id: parent,
  order: 0,
  onlineOnly: false,
  offlineAvailable: false,
  ...extra,
});
