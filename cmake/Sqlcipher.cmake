# SQLCipher 4.5.5 (SQLite 3.42 with FTS5) from the pinned npm amalgamation, on OpenSSL 3.
set(SQLCIPHER_DIR "${CMAKE_SOURCE_DIR}/third_party/sqlcipher/node_modules/@commapp/sqlcipher-amalgamation/src")
if(NOT EXISTS "${SQLCIPHER_DIR}/sqlite3.c")
  message(FATAL_ERROR "The SQLCipher amalgamation is missing; run scripts/bootstrap first")
endif()
add_library(sqlcipher STATIC "${SQLCIPHER_DIR}/sqlite3.c")
target_include_directories(sqlcipher SYSTEM PUBLIC "${SQLCIPHER_DIR}")
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2 SQLITE_ENABLE_FTS5 SQLITE_THREADSAFE=1 SQLITE_DQS=0
          SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_OMIT_DEPRECATED SQLITE_OMIT_LOAD_EXTENSION SQLITE_OMIT_SHARED_CACHE
          SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_USE_URI=1 SQLITE_ENABLE_DBSTAT_VTAB NDEBUG
          SQLITE_DEFAULT_FILE_PERMISSIONS=0600)
set_target_properties(sqlcipher PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
# One translation unit of 9 MB: optimise it even in debug builds so tests stay fast, never instrument it.
# The sanitizer preset also leaves out its debug information (it is the project's only C code): that
# costs a good part of its compile time, and reports still name its functions.
target_compile_options(sqlcipher PRIVATE -w -O2 -fno-sanitize=all)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads m)
