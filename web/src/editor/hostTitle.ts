import { DEFAULT_TITLE } from "../vault/vault";

/** Line breaks never enter a title: each CR LF, CR or LF becomes a space. */
export const flattenTitle = (text: string) => text.replace(/\r\n|\r|\n/g, " ");
export const storedTitle = (text: string) => (text.trim() ? text : DEFAULT_TITLE);
