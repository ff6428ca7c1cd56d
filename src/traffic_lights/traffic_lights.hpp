#pragma once
// The title-bar button shadow the page wishes for (on for light themes). The wish is kept and
// answered; Linux window decorations are the desktop's own, so there is nothing to draw.
#include <atomic>
#include <functional>

namespace nuvel::traffic_lights {

// ON: the last wish, false at start; the last write wins.
std::atomic<bool>& ON();

// Called on the main thread after each wish, with it; the desktop shell draws the window in the
// page's mode with it (on = a light theme). Set once at start-up; empty: nothing to do.
std::function<void(bool on)>& ON_WISH();

}  // namespace nuvel::traffic_lights
