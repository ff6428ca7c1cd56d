#pragma once
#include "commands/call.hpp"
#include "commands/invocation.hpp"

namespace nuvel::commands {

// Takes one call. Returns false, leaving the call unanswered, for any name outside the table;
// otherwise the call is answered exactly once: now for sync entries, from a worker for async ones.
bool dispatch(Call call);

// Runs one handler on this thread and gives back its answer; a throwing handler answers an error.
// (The dispatcher's own step, exposed for the adapter tests.)
Answer run_handler(Handler handler, Call& call);

}  // namespace nuvel::commands
