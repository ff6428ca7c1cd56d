// What the page-side benchmarks share to fill a large store: page ids in the store's form and the
// state of an empty page.
import * as Y from "../../web/node_modules/yjs/dist/yjs.mjs";

const CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
export const pageId = (n) => "01J" + n.toString(32).toUpperCase().padStart(23, "0").replace(/[A-V]/g, (c) => CROCKFORD[parseInt(c, 32)]);
export const EMPTY_STATE = Buffer.from(Y.encodeStateAsUpdate(new Y.Doc())).toString("base64");
