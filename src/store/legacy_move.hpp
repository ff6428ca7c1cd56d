#pragma once
// Moving the data folder that a build under the retired identifier left behind into the place of
// the current data folder: one rename, after waiting (at most the budget) while a copy under the
// retired identifier still uses it. A current folder without a store is set aside, never deleted.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "store/key_store.hpp"

namespace nuvel::store {

// Is an application with this identifier running? On Linux: does its D-Bus name have an owner.
class AppProbe {
 public:
  virtual ~AppProbe() = default;
  virtual KeyResult<bool> app_running(const std::string& identifier) = 0;
};

// Time for the wait and the set-aside names; tests inject their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
  virtual std::int64_t unix_seconds() = 0;
};
Clock& system_clock();

namespace legacy_move {

enum class FolderState { Absent, EmptyOfStore, HoldsStore };

struct Outcome {
  enum Kind { NothingToMove, TargetHoldsStore, Moved } kind = NothingToMove;
  std::optional<std::filesystem::path> set_aside;  // when Moved and an empty folder was set aside
};

inline constexpr std::chrono::seconds WAIT_BUDGET{15};
inline constexpr std::chrono::milliseconds POLL{250};

KeyResult<FolderState> look(const std::filesystem::path& path);
KeyResult<std::filesystem::path> set_aside(const std::filesystem::path& path, Clock& clock);

// True while another process holds the retired folder's "nuvel.lock".
KeyResult<bool> instance_in_use(const std::filesystem::path& retired_dir);

using InUseCheck = std::function<KeyResult<bool>()>;
KeyResult<Outcome> move_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                               const InUseCheck& in_use, std::chrono::milliseconds budget, Clock& clock);

}  // namespace legacy_move
}  // namespace nuvel::store
