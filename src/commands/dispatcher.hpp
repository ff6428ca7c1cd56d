#pragma once
#include "commands/call.hpp"

namespace nuvel::commands {

// Takes one call. Returns false, leaving the call unanswered, for any name outside the table;
// otherwise the call is answered exactly once: now for sync entries, from a worker for async ones.
bool dispatch(Call call);

}  // namespace nuvel::commands
