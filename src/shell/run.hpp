#pragma once

namespace nuvel::shell {

// Builds the application, registers everything in its fixed order and runs the event loop.
// Does not return: the process ends inside the loop.
[[noreturn]] void run(int argc, char** argv);

}  // namespace nuvel::shell
