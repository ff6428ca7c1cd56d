// Settings of the stand-in, all from the environment. Secrets are never built in.

export interface Config {
  host: string;
  port: number;
  pgHost: string;
  pgDatabase: string;
  jwtSecret: Uint8Array;
  publishableKeys: string[];
  jwtExpirySeconds: number;
  mailbox: string;
  emailIntervalSeconds: number;
  upkeepMs: number;
  compactAfter: number;
  sqlDir: string;
}

function need(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`setting ${name} is missing`);
  return value;
}

export function loadConfig(sqlDir: string): Config {
  const secret = need('NUVEL_CLOUD_JWT_SECRET');
  if (secret.length < 32) throw new Error('setting NUVEL_CLOUD_JWT_SECRET must be at least 32 characters');
  return {
    host: process.env.NUVEL_CLOUD_HOST ?? '127.0.0.1',
    port: Number(process.env.NUVEL_CLOUD_PORT ?? '54321'),
    pgHost: need('NUVEL_CLOUD_PGHOST'),
    pgDatabase: process.env.NUVEL_CLOUD_PGDATABASE ?? 'postgres',
    jwtSecret: new TextEncoder().encode(secret),
    publishableKeys: need('NUVEL_CLOUD_PUBLISHABLE_KEY').split(',').map((k) => k.trim()).filter(Boolean),
    jwtExpirySeconds: Number(process.env.NUVEL_CLOUD_JWT_EXPIRY ?? '3600'),
    mailbox: need('NUVEL_CLOUD_MAILBOX'),
    emailIntervalSeconds: Number(process.env.NUVEL_CLOUD_EMAIL_INTERVAL ?? '60'),
    upkeepMs: Number(process.env.NUVEL_CLOUD_UPKEEP_MS ?? '2000'),
    compactAfter: Number(process.env.NUVEL_CLOUD_COMPACT_AFTER ?? '500'),
    sqlDir,
  };
}

// Under the debug switch the stand-in tells every request and every realtime step on its error output.
export const trace: (...parts: unknown[]) => void = process.env.NUVEL_DEBUG
  ? (...parts) => console.error(`[cloud stand-in ${new Date().toISOString()}]`, ...parts)
  : () => {};
