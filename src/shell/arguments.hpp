#pragma once
// The command line as GApplication should see it. Arguments other than files are ignored, so an
// option it does not know never stops the program, nor a second copy that should raise the first.
#include <string>
#include <vector>

namespace nuvel::shell {

// The program name, then every file argument as an absolute URI (relative paths against the
// working folder). Options are dropped; after "--" every argument is a file.
std::vector<std::string> application_arguments(int argc, char** argv);

}  // namespace nuvel::shell
