/*
 * Looks up plugin commands in a name-to-handler map and runs a permitted call on the async
 * runtime. Registrars fill the map during static initialisation, and dispatch_plugin checks the
 * allow-list, finds the handler and hands both to a worker, which sends the handler's answer to
 * the call's responder. Failures before that point go through refuse.
 */
#include "commands/plugins.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "commands/dispatcher.hpp"
#include "config/app_config.hpp"
#include "core/worker_pool.hpp"

namespace nuvel::commands {

namespace {

// Filled by static registrars before main; only read afterwards, so it needs no lock.
std::map<std::string, Handler, std::less<>>& registry() {
  // A function-local static is built on first use, so registrars in other source files can run in
  // whatever order.
  static std::map<std::string, Handler, std::less<>> handlers;
  return handlers;
}

void refuse(Call& call, std::string text) {
  if (call.responder) call.responder->respond(Answer::fail(std::move(text)));
}

}  // namespace

PluginRegistrar::PluginRegistrar(std::string_view name, Handler handler) {
  auto [_, added] = registry().emplace(std::string(name), handler);
  // Two handlers for one name is a build mistake: stop at once.
  if (!added || !handler) {
    std::fprintf(stderr, "[nuvel] plugin command registration conflict: %.*s\n", int(name.size()), name.data());
    std::abort();
  }
}

Handler find_plugin_command(std::string_view name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : it->second;
}

std::vector<std::string_view> plugin_command_names() {
  std::vector<std::string_view> names;
  for (const auto& [name, _] : registry()) names.push_back(name);
  return names;
}

bool dispatch_plugin(Call call) {
  if (!config::allows(config::app(), call.name)) {
    refuse(call, "plugin command " + call.name + " is not allowed");
    return false;
  }
  Handler handler = find_plugin_command(call.name);
  if (!handler) {
    refuse(call, call.name + " is not built yet");
    return false;
  }
  // Shared ownership keeps the Call alive for the worker and still readable here when the pool
  // rejects the task.
  auto shared = std::make_shared<Call>(std::move(call));
  bool taken = async_runtime().try_submit([handler, shared] {
    Answer a = run_handler(handler, *shared);
    if (shared->responder) shared->responder->respond(std::move(a));
  });
  if (!taken) refuse(*shared, shared->name + " could not start: the worker pool is stopping");
  return taken;
}

}  // namespace nuvel::commands
