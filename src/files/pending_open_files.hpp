#pragma once
// Files the system asked the app to open, one batch per event, until the page takes them.
#include <string>
#include <vector>

#include "core/guarded.hpp"

namespace nuvel::files {

struct PendingOpenFiles {
  Guarded<std::vector<std::vector<std::string>>> batches;
};

}  // namespace nuvel::files
