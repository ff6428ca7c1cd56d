#pragma once
// Which folder holds this build's store. The production build uses the application data folder
// itself; every other build keeps one store per named instance under "instances".
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace nuvel::store::identity {

inline constexpr const char* DEFAULT_INSTANCE = "default";
inline constexpr const char* INSTANCES_FOLDER = "instances";

struct Identifiers {
  std::string production;       // the release identifier
  std::string retired_release;  // what the release build was called before
  std::string retired_test;     // what the other builds were called before
};

// 1 to 32 characters of a-z, 0-9 and '-', starting with a letter or a digit.
bool valid_instance_name(const std::string& name);

// The data folder, or the refusal text. `instance` and `data_dir_override` are absent when the
// variable is unset or empty.
Result<std::filesystem::path> data_dir(bool production, const std::filesystem::path& app_data_dir,
                                       const std::optional<std::string>& instance,
                                       const std::optional<std::string>& data_dir_override,
                                       const Identifiers& ids);

// The path as the file system would resolve it, also when its last parts do not exist yet.
std::filesystem::path resolved(const std::filesystem::path& path);

// The folder the retired identifier used for the same build and instance.
std::optional<std::filesystem::path> retired_data_dir(bool production, const std::filesystem::path& app_data_dir,
                                                      const std::filesystem::path& data_dir, const Identifiers& ids);

// Whether `inner` lies inside `outer`, comparing whole components (a path lies inside itself).
bool inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace nuvel::store::identity
