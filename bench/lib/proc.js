// The program's processes, read from /proc.
import { readdirSync, readFileSync } from "node:fs";

function children(pid) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

const descendants = (pid) => children(pid).flatMap((child) => [child, ...descendants(child)]);
const comm = (pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();

/** The program's web process: it runs under the sandbox's launcher, a few levels below the program. */
export function webProcessOf(program) {
  const web = descendants(program).find((pid) => comm(pid).startsWith("WebKitWebProces"));
  if (!web) throw new Error("the web process was not found");
  return web;
}
