import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource-variable/sora";
import "@fontsource-variable/vazirmatn";
import "./app/app.css";
import { installEventShim } from "./shell";
import { App } from "./app/App";

installEventShim();

const root = document.getElementById("root");
if (!root) throw new Error("index.html must contain an element with id root");
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
