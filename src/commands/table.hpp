#pragma once
// The command table: 150 names by position, each with its mode, and the handlers that modules
// register for them. A module defines a command with NUVEL_COMMAND in its own *_commands.cpp:
//
//   NUVEL_COMMAND(meta_get) {
//     NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
//     NUVEL_TRY(auto key, in.arg<std::string>("key"));
//     ...
//   }
//
// A table entry without a registered handler answers "<command> is not built yet".
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "commands/invocation.hpp"

namespace nuvel::commands {

enum class Mode {
  Sync,          // runs on the delivering (main) thread before dispatch returns
  InDispatcher,  // same as Sync; kept apart because the table says so
  Async,         // runs on a worker of the async runtime
  RawBody,       // async, with a byte body and request headers
};

struct Entry {
  std::string_view name;
  Mode mode;
};

inline constexpr std::size_t COMMAND_COUNT = 151;
const std::array<Entry, COMMAND_COUNT>& table();

// Exact byte match of a command name; nothing else. Allocates nothing.
std::optional<std::size_t> find_command(std::string_view name);

// Registered handler of an entry, or null when that command is not built yet.
Handler handler_at(std::size_t position);

struct Registrar {
  Registrar(std::string_view name, Handler handler);
};

}  // namespace nuvel::commands

#define NUVEL_COMMAND(cmd)                                                                                  \
  static ::nuvel::commands::Answer nuvel_command_##cmd(::nuvel::commands::Invocation& in);                  \
  static const ::nuvel::commands::Registrar nuvel_registrar_##cmd(#cmd, &nuvel_command_##cmd);              \
  static ::nuvel::commands::Answer nuvel_command_##cmd([[maybe_unused]] ::nuvel::commands::Invocation& in)
