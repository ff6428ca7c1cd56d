#include <string>

#include "commands/table.hpp"
#include "remote_image/remote_image.hpp"

namespace nuvel::remote_image {
namespace {

NUVEL_COMMAND(fetch_image) {
  NUVEL_TRY(auto url, in.arg<std::string>("url"));
  NUVEL_TRY(auto bytes, fetch_with(client(), url, DOWNLOAD_LIMIT));
  return commands::Answer::raw(std::move(bytes));
}

}  // namespace
}  // namespace nuvel::remote_image
