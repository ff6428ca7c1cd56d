#include "shell/arguments.hpp"

#include <gio/gio.h>

#include <cstring>

namespace nuvel::shell {

std::vector<std::string> application_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  if (argc < 1) return out;
  out.emplace_back(argv[0]);
  bool files_only = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!files_only && std::strcmp(arg, "--") == 0) {
      files_only = true;
      continue;
    }
    if (*arg == '\0' || (!files_only && arg[0] == '-')) continue;
    // A URI cannot begin with '-', so GApplication never reads a file as an option.
    GFile* file = g_file_new_for_commandline_arg(arg);
    gchar* uri = g_file_get_uri(file);
    if (uri) out.emplace_back(uri);
    g_free(uri);
    g_object_unref(file);
  }
  return out;
}

}  // namespace nuvel::shell
