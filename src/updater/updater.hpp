#pragma once
// The self-update plugin: check the feed for a newer release, download its package for this platform
// next to the program and verify its signature, then replace the program file in one rename.
//
// The package is staged as ".<program name>.update" in the program's folder, so the install is a
// rename within one file system; a download replaces any earlier staged file. The signature is
// checked after the download and again just before the rename, and its trusted comment must name
// the release's version and this platform ("version:1.35.0 platform:linux-x86_64" among its
// space-separated fields), so a genuine older package cannot pass for a newer release. Nothing
// that is not newer than the running version is ever installed.
//
// A program the user cannot replace (installed by the system's package manager, or in a folder
// the user cannot write) is never downloaded for: check() says so in `Manifest::managed`.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "core/result.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

namespace nuvel::updater {

inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 1 << 20;
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = std::uint64_t(1) << 30;  // when the manifest names no size
inline constexpr long MANIFEST_TIMEOUT_SECONDS = 30;

struct Options {
  std::string endpoint;    // manifest address; empty: updates off
  std::string public_key;  // minisign public key (see minisign.hpp for the forms)
  std::string current_version;
  std::string target;  // program file to replace; empty: the running program
  std::string platform = std::string(this_platform());
  bool allow_loopback_http = false;  // tests only
  std::string user_agent;
};

// From the application configuration.
Options options_from_config();

// Called from the downloading thread with byte counts that add up to the package's length.
using Progress = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length)>;

// Thread-safe; one download or install runs at a time.
class Updater {
 public:
  explicit Updater(Options options) : options_(std::move(options)) {}

  // The newest release when it is newer than this program and has a package for this platform;
  // nothing when there is no such release, an error when this build has no feed. It becomes the release download() takes;
  // a failed check leaves nothing to download.
  Result<std::optional<Manifest>> check();

  // Why this copy cannot replace itself, in words for the user; nothing when it can.
  std::optional<std::string> managed() const;

  // Downloads and verifies the package of the release the last check() answered.
  Status download(const Progress& progress);

  // Replaces the program file with the downloaded package, keeping its permission bits.
  Status install();

  // download() then install(); a failed download installs nothing.
  Status download_and_install(const Progress& progress);

  const Options& options() const { return options_; }

 private:
  struct Staged {
    std::string path, target;
    Signature signature;
    Version version;
  };
  struct State {
    std::optional<Manifest> offered;
    std::optional<Staged> staged;
    bool busy = false;  // a download or an install runs
  };

  Result<std::optional<Manifest>> check_feed();
  Result<PublicKey> public_key() const;
  Result<std::string> target() const;
  Result<Manifest> begin_download();
  Result<Staged> begin_install();
  void finish(std::optional<Staged> staged);

  const Options options_;
  Guarded<State> state_;
};

}  // namespace nuvel::updater
