// The id forms the back end accepts. A page id is a ULID: 26 characters of upper-case Crockford
// base 32, the first at most "7". A workspace id is a safe folder name.
const PAGE_ID = /^[0-7][0-9A-HJKMNP-TV-Z]{25}$/;
const WORKSPACE_ID = /^[A-Za-z0-9_-]{1,64}$/;

export const isPageId = (id: string): boolean => PAGE_ID.test(id);
export const isWorkspaceId = (id: string): boolean => WORKSPACE_ID.test(id);

export class RefusedIdError extends Error {
  constructor(readonly id: string, what: "page" | "workspace") {
    super(`The ${what} id “${id}” isn’t one Nuvel can store, so this ${what} can’t be changed.`);
  }
}
