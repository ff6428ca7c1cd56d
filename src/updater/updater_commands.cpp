#include <memory>

#include "commands/plugins.hpp"
#include "updater/updater.hpp"

namespace nuvel::updater {

namespace {

// The shell may register its own Updater (tests do); otherwise one built from the configuration.
std::shared_ptr<Updater> updater_of(commands::Invocation& in) {
  if (auto managed = in.app().states().get<Updater>()) return managed;
  static const auto FROM_CONFIG = std::make_shared<Updater>(options_from_config());
  return FROM_CONFIG;
}

// Forwards the download's progress to the page as "updater:progress" {chunkLength, contentLength
// (null when unknown)}.
Progress progress_events(AppHandle& app) {
  return [&app](std::uint64_t chunk, std::optional<std::uint64_t> length) {
    app.emit("updater:progress", {{"chunkLength", chunk},
                                  {"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}});
  };
}

}  // namespace

// null, or {version, manifest, managed}: the manifest as served, which the page reads its floors
// from, and why this copy cannot install it (null when it can).
NUVEL_PLUGIN_COMMAND(updater, check) {
  auto updater = updater_of(in);
  NUVEL_TRY(auto release, updater->check());
  if (!release) return commands::Answer::null();
  nlohmann::ordered_json answer;
  answer["version"] = release->version;
  answer["manifest"] = release->raw;
  // The page offers no download to a copy that cannot replace itself, and says why.
  answer["managed"] = release->managed ? nlohmann::ordered_json(*release->managed) : nlohmann::ordered_json(nullptr);
  return commands::Answer::ordered(answer);
}

NUVEL_PLUGIN_COMMAND(updater, download) {
  NUVEL_CHECK(updater_of(in)->download(progress_events(in.app())));
  return commands::Answer::null();
}

NUVEL_PLUGIN_COMMAND(updater, install) {
  NUVEL_CHECK(updater_of(in)->install());
  return commands::Answer::null();
}

// The page drives the two steps itself (it saves before installing); this one is for callers that
// need no save in between.
NUVEL_PLUGIN_COMMAND(updater, download_and_install) {
  NUVEL_CHECK(updater_of(in)->download_and_install(progress_events(in.app())));
  return commands::Answer::null();
}

}  // namespace nuvel::updater
