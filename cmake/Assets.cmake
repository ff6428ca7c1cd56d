# The embedded asset table: tools/asset_table_gen.cpp turns a distribution folder into a generated C++
# source at build time. Config.cmake includes this file early (the native tests need the tool for their
# fixture table); the second include from the GUI block is then a no-op.
include_guard(GLOBAL)

add_executable(nuvel_asset_table ${CMAKE_SOURCE_DIR}/tools/asset_table_gen.cpp)
target_include_directories(nuvel_asset_table PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(nuvel_asset_table PRIVATE ${NUVEL_WARNINGS})
target_link_libraries(nuvel_asset_table PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# Scripts the shell places into every page whose hashes go into script-src. The shell's init scripts
# run as user scripts, which the policy does not govern, so none need a hash today.
set(NUVEL_SHELL_SCRIPTS "" CACHE STRING "Scripts (;-list) whose SHA-256 sources the asset table carries")

# nuvel_asset_table_source(<output .cpp> <distribution folder> <qualified function> [SCRIPTS files...])
function(nuvel_asset_table_source output dist function)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "SCRIPTS")
  # CONFIGURE_DEPENDS re-globs at every build, so files the web build adds later are picked up.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dist}/*")
  set(script_options "")
  foreach(script IN LISTS arg_SCRIPTS)
    list(APPEND script_options --script "${script}")
  endforeach()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND nuvel_asset_table --dist "${dist}" --output "${output}" --function "${function}" ${script_options}
    DEPENDS nuvel_asset_table ${inputs} ${arg_SCRIPTS}
    COMMENT "Building the asset table from ${dist}"
    VERBATIM)
endfunction()

set(NUVEL_ASSETS_GENERATED "${CMAKE_BINARY_DIR}/generated/assets/embedded_table.cpp")
nuvel_asset_table_source("${NUVEL_ASSETS_GENERATED}" "${NUVEL_WEB_DIST}" "nuvel::assets::embedded"
  SCRIPTS ${NUVEL_SHELL_SCRIPTS})
if(NOT EXISTS "${NUVEL_WEB_DIST}/index.html")
  message(STATUS "Web UI not built yet (${NUVEL_WEB_DIST}/index.html missing): the nuvel program will not build until it is")
endif()

set(NUVEL_ASSETS_FIXTURE "${CMAKE_BINARY_DIR}/generated/assets/fixture_table.cpp")
set(NUVEL_ASSETS_TESTDATA "${CMAKE_SOURCE_DIR}/src/assets/testdata")
nuvel_asset_table_source("${NUVEL_ASSETS_FIXTURE}" "${NUVEL_ASSETS_TESTDATA}/dist" "nuvel::assets::testing::fixture"
  SCRIPTS "${NUVEL_ASSETS_TESTDATA}/shell-script.js")

# The test and benchmark targets are defined after this file runs; attach the generated tables once the
# top-level list is done.
function(nuvel_assets_attach)
  if(TARGET nuvel_tests)
    target_sources(nuvel_tests PRIVATE "${NUVEL_ASSETS_FIXTURE}")
  endif()
  if(TARGET assets_bench)
    target_sources(assets_bench PRIVATE "${NUVEL_ASSETS_GENERATED}")
    target_compile_options(assets_bench PRIVATE ${NUVEL_WARNINGS})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL nuvel_assets_attach)
