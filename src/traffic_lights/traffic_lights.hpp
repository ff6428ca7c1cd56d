#pragma once
// The title-bar button shadow the page wishes for (on for light themes). The wish is kept and
// answered; Linux window decorations are the desktop's own, so there is nothing to draw.
#include <atomic>

namespace nuvel::traffic_lights {

// ON: the last wish, false at start; the last write wins.
std::atomic<bool>& ON();

}  // namespace nuvel::traffic_lights
