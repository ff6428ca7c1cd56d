// What the store asks of the pictures, which sit above it: clearing the pictures of a page deleted
// for good, and finishing the picture metadata an earlier session left pending. The application
// root installs the pictures' answers with `installPicturePort`; until then pictures stay as they are.
export interface PicturePort {
  /** Removes the pictures of a purged page that no other page uses. */
  removePurgedPictures(workspaceFolder: string, workspaceId: string, pageId: string): Promise<void>;
  /** A workspace was opened; `reopen` is the page about to be shown again, left for its editor. */
  workspaceOpened(reopen: string | null): void;
}

const untouched: PicturePort = {
  removePurgedPictures: async () => {},
  workspaceOpened: () => {},
};

let port = untouched;

export function installPicturePort(next: PicturePort | null): void {
  port = next ?? untouched;
}

export const picturePort = (): PicturePort => port;
