/*
 * Finds a command by name and runs its handler, on the caller's thread for Sync and InDispatcher
 * entries and on the worker pool for the rest. Handler results, exceptions and a refused
 * submission all become an Answer sent through the call's responder, if it has one. An unknown
 * name returns false before anything is run.
 */
#include "commands/dispatcher.hpp"

#include <exception>
#include <memory>

#include "commands/table.hpp"
#include "core/worker_pool.hpp"

namespace nuvel::commands {

Answer run_handler(Handler handler, Call& call) {
  if (!handler) return Answer::fail(call.name + " is not built yet");
  // An exception is a bug inside the command: answer it, and let any lock it held mark itself poisoned.
  try {
    Invocation in(call);
    return handler(in);
  } catch (const std::exception& e) {
    return Answer::fail(call.name + " failed unexpectedly: " + e.what());
  } catch (...) {
    return Answer::fail(call.name + " failed unexpectedly");
  }
}

namespace {

void answer(Handler handler, Call& call) {
  Answer a = run_handler(handler, call);
  if (call.responder) call.responder->respond(std::move(a));
}

}  // namespace

bool dispatch(Call call) {
  auto position = find_command(call.name);
  if (!position) return false;
  const Entry& entry = table()[*position];
  Handler handler = handler_at(*position);
  if (entry.mode == Mode::Sync || entry.mode == Mode::InDispatcher) {
    answer(handler, call);
    return true;
  }
  // Shared ownership keeps the call alive after dispatch returns, and still gives this function
  // its responder when the pool refuses the task.
  auto shared = std::make_shared<Call>(std::move(call));
  bool taken = async_runtime().try_submit([handler, shared] { answer(handler, *shared); });
  if (!taken && shared->responder) {
    shared->responder->respond(Answer::fail(shared->name + " could not start: the worker pool is stopping"));
  }
  return true;
}

}  // namespace nuvel::commands
