#pragma once
// Built-in shell plugin commands: a second, small table beside the command table, with names of the
// form "<plugin>.<command>" ("updater.check"). The page reaches them through the app scheme's path
// "__plugin/<plugin>.<command>" with the same invoke key and origin checks as commands; a name runs
// only when the configuration's allow-list names it. A plugin defines a command in its own
// *_commands.cpp:
//
//   NUVEL_PLUGIN_COMMAND(updater, check) {
//     ...
//     return Answer::null();
//   }
//
// Every plugin command runs on a worker of the async runtime.
#include <string_view>
#include <vector>

#include "commands/call.hpp"
#include "commands/invocation.hpp"

namespace nuvel::commands {

// The handler registered under this exact name, or null.
Handler find_plugin_command(std::string_view name);

// Every registered name, sorted.
std::vector<std::string_view> plugin_command_names();

// Answers every call exactly once. A name the allow-list does not name, or that no plugin
// registered, is refused at once with an error answer (false); otherwise the handler runs on the
// async runtime (true).
bool dispatch_plugin(Call call);

struct PluginRegistrar {
  PluginRegistrar(std::string_view name, Handler handler);
};

}  // namespace nuvel::commands

#define NUVEL_PLUGIN_COMMAND(plugin, cmd)                                                                  \
  static ::nuvel::commands::Answer nuvel_plugin_##plugin##_##cmd(::nuvel::commands::Invocation& in);        \
  static const ::nuvel::commands::PluginRegistrar nuvel_plugin_registrar_##plugin##_##cmd(                  \
      #plugin "." #cmd, &nuvel_plugin_##plugin##_##cmd);                                                    \
  static ::nuvel::commands::Answer nuvel_plugin_##plugin##_##cmd([[maybe_unused]] ::nuvel::commands::Invocation& in)
