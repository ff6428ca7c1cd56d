// The development mailbox: every e-mail the service would send becomes one JSON file in a folder.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

export interface Mail {
  to: string;
  subject: string;
  text: string;
}

let counter = 0;

export async function deliver(mailbox: string, mail: Mail): Promise<void> {
  await mkdir(mailbox, { recursive: true });
  counter += 1;
  const name = `${Date.now()}-${String(counter).padStart(6, '0')}.json`;
  await writeFile(path.join(mailbox, name), JSON.stringify({ ...mail, sentAt: new Date().toISOString() }, null, 2));
}
