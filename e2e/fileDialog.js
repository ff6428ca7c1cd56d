// Answers the program's own file dialog as a person would: the path typed, then Enter.
import { execFileSync } from "node:child_process";

export function chooseInFileDialog(title, path) {
  // The window can be found before it is shown on a slow machine, and focusing it then fails: wait
  // for a visible one and try again.
  for (let attempt = 1; ; attempt++) {
    try {
      execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", title, "windowfocus", "--sync", "sleep", "1", "key", "ctrl+l", "sleep", "0.5"], {
        timeout: 20000,
        stdio: "pipe",
      });
      break;
    } catch (error) {
      if (attempt >= 5) throw error;
      execFileSync("sleep", ["1"]);
    }
  }
  execFileSync("xdotool", ["type", "--delay", "20", path]);
  execFileSync("xdotool", ["sleep", "0.5", "key", "Return"]);
}
