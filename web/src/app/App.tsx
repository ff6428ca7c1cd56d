import { identity } from "../shell";

export function App() {
  return (
    <main className="boot">
      <h1>Nuvel</h1>
      <p>{identity() ? "Starting…" : "Open this page inside Nuvel."}</p>
    </main>
  );
}
