#include <openssl/crypto.h>

#include "shell/run.hpp"

int main(int argc, char** argv) {
  // The program ends with exit() while a worker may still be in the store (its pages are encrypted
  // through OpenSSL) or on the network; OpenSSL's own clean-up at exit would free the locks such a
  // worker takes next.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  nuvel::shell::run(argc, argv);
}
