#pragma once
// Whether an application runs, asked on the session bus: a running GApplication owns the bus
// name equal to its identifier.
#include <memory>

#include "store/legacy_move.hpp"

namespace nuvel::platform {

std::shared_ptr<store::AppProbe> dbus_app_probe();

}  // namespace nuvel::platform
