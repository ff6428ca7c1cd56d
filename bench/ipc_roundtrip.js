// Round trip of a small command and of a 1 MiB raw body, measured inside the page, against the
// same scheme serving the page's own index.html (the transport alone). Goals: a small command
// within 2x that and 1 ms; the 1 MiB body within 20 ms (50 MB/s and more).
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
       const small = [], big = [], plain = [];
       const mib = new Uint8Array(1 << 20).map((_, i) => i & 255);
       for (let i = 0; i < n; i++) {
         let t = performance.now();
         await (await call("take_pending_open_files", "{}", "application/json")).json();
         small.push(performance.now() - t);
         t = performance.now();
         await (await fetch("nuvel://localhost/index.html")).text();
         plain.push(performance.now() - t);
       }
       for (let i = 0; i < Math.max(10, n / 10); i++) {
         const t = performance.now();
         await (await call("update_log_append", mib, "application/octet-stream", {"x-nuvel-doc": "bench"})).text();
         big.push(performance.now() - t);
       }
       done({small: stats(small), big: stats(big), plain: stats(plain)});
     })();`,
    N,
  );
  const { small, big, plain } = result;
  const verdict = (met) => (met ? "met" : "MISSED");
  console.log(
    `row: ipc small command round trip, p95: figure ${small.p95.toFixed(2)} ms, anchor ${plain.p95.toFixed(2)} ms (index.html over the scheme), ` +
      `ratio ${(small.p95 / plain.p95).toFixed(2)}; goal \u2264 2\u00D7 + 1 ms: ${verdict(small.p95 <= 2 * plain.p95 + 1)}`,
  );
  console.log(
    `row: ipc 1 MiB raw body round trip, p95: figure ${big.p95.toFixed(2)} ms, anchor ${plain.p95.toFixed(2)} ms (index.html over the scheme), ` +
      `ratio ${(big.p95 / plain.p95).toFixed(2)}; goal \u2264 20 ms: ${verdict(big.p95 <= 20)}`,
  );
});
