#include "shell/run.hpp"

int main(int argc, char** argv) { nuvel::shell::run(argc, argv); }
