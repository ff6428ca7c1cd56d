// Round trip of a small command and of a 1 MiB raw body, measured inside the page.
import { withApp } from "../e2e/driver.js";

const N = 200;
await withApp({}, async (app) => {
  const result = await app.asyncScript(
    `const [n, done] = arguments;
     const key = window.__NUVEL_IPC__.key;
     const call = (name, body, type, headers = {}) => fetch("nuvel://localhost/__ipc/" + name, {
       method: "POST", headers: {"x-nuvel-invoke-key": key, "content-type": type, ...headers}, body});
     const stats = (xs) => { xs.sort((a, b) => a - b); return {p50: xs[xs.length >> 1], p95: xs[Math.floor(xs.length * 0.95)]}; };
     (async () => {
       const small = [], big = [];
       const mib = new Uint8Array(1 << 20).map((_, i) => i & 255);
       for (let i = 0; i < n; i++) {
         let t = performance.now();
         await (await call("take_pending_open_files", "{}", "application/json")).json();
         small.push(performance.now() - t);
       }
       for (let i = 0; i < Math.max(10, n / 10); i++) {
         const t = performance.now();
         await (await call("update_log_append", mib, "application/octet-stream", {"x-nuvel-doc": "bench"})).text();
         big.push(performance.now() - t);
       }
       done({small: stats(small), big: stats(big)});
     })();`,
    N,
  );
  console.log(`ipc small command round trip: p50 ${result.small.p50.toFixed(3)} ms, p95 ${result.small.p95.toFixed(3)} ms`);
  console.log(`ipc 1 MiB raw body round trip: p50 ${result.big.p50.toFixed(3)} ms, p95 ${result.big.p95.toFixed(3)} ms`);
});
