#include "core/start_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.hpp"

namespace nuvel::start_trace {

namespace {

double boottime_ms() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The process's start on the boot clock: field 22 of /proc/self/stat, in clock ticks. The command
// name (field 2) may hold spaces and parentheses, so counting starts after its last ')'.
double process_start_ms() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return boottime_ms();
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
  long hz = sysconf(_SC_CLK_TCK);
  if (ticks == 0 || hz <= 0) return boottime_ms();
  return double(ticks) * 1000.0 / double(hz);
}

struct Origin {
  bool on;
  double start = 0;
  Origin() : on(std::getenv("NUVEL_START_TRACE") && *std::getenv("NUVEL_START_TRACE")) {
    if (on) start = process_start_ms();
  }
};

const Origin& origin() {
  static const Origin o;
  return o;
}

}  // namespace

bool enabled() { return origin().on; }

void mark(std::string_view what) {
  const Origin& o = origin();
  if (!o.on) return;
  char head[64];
  std::snprintf(head, sizeof head, "[nuvel] start +%.1f ms: ", boottime_ms() - o.start);
  log::line(std::string(head) + std::string(what));
}

}  // namespace nuvel::start_trace
