import "./app/startMark";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { IconContext } from "@phosphor-icons/react";
import "@fontsource-variable/sora";
import "@fontsource-variable/vazirmatn";
import "./frame/styles/tokens.css";
import "./frame/styles/kit.css";
import "./frame/styles/screens.css";
import { installEventShim } from "./shell";
import { applyTheme, getStoredTheme, getThemeMode, resolveThemeId, colorOf } from "./vault/theme";
import { applyEngineProfile, detectEngine } from "./shell/engineProfile";
import { AppCrashFallback, ErrorBoundary } from "./kit";
import { HighlightStyleProvider } from "./app/providers";
import { DocIconWeightProvider } from "./icons/docIconWeight";
import { App, MAC_STORE_GATE, startChain } from "./app/App";
import { askStartEarly } from "./vault/workspaces";
import { installCloudAnswers } from "./cloud/corePort";
import { installSharingAnswers } from "./sharing/cloudAnswers";
import { installPictureAnswers } from "./pictures/answers";

performance.mark("nuvel-start:modules");
installEventShim();
installCloudAnswers();
installSharingAnswers();
installPictureAnswers();
applyTheme(resolveThemeId(getThemeMode(), colorOf(getStoredTheme())));
applyEngineProfile(detectEngine());
// The store's first answers travel while React draws the first frame.
askStartEarly(MAC_STORE_GATE);
startChain();

const root = document.getElementById("root");
if (!root) throw new Error("index.html must contain an element with id root");
createRoot(root).render(
  <StrictMode>
    <IconContext.Provider value={{ weight: "fill" }}>
      <ErrorBoundary label="app" fallback={<AppCrashFallback />}>
        <HighlightStyleProvider>
          <DocIconWeightProvider>
            <App />
          </DocIconWeightProvider>
        </HighlightStyleProvider>
      </ErrorBoundary>
    </IconContext.Provider>
  </StrictMode>,
);
