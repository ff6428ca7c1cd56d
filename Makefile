# Nuvel: `make run` starts the app, `make cloud-run` starts it against a local cloud stand-in,
# `make test` runs every suite.
JOBS ?= $(shell nproc)
PRESET ?= release

# `make install` / `make package` build the release identity (single instance, the data folder of
# the installed program); PREFIX defaults to ~/.local for a user and /usr/local for root.
INSTALL_PRESET ?= production
PREFIX ?= $(if $(filter 0,$(shell id -u)),/usr/local,$(HOME)/.local)

# The test targets build with a precompiled header, which ccache caches only when told to trust it.
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: all bootstrap web native build run test test-build test-native bench bench-large clean cloud cloud-run fuzz install uninstall package

all: build

bootstrap:
	@scripts/bootstrap

web: bootstrap
	@if [ -f web/package.json ]; then scripts/build-web; fi

# The configure step runs once per build folder (and again when the presets change); after that the
# build itself re-runs it whenever a CMake file changes.
native: bootstrap web
	@if [ ! -f build/$(PRESET)/build.ninja ] || [ CMakePresets.json -nt build/$(PRESET)/CMakeCache.txt ]; then \
	  cmake --preset $(PRESET) >/dev/null; fi
	@cmake --build --preset $(PRESET) -j $(JOBS)

build: native

run: build
	@scripts/run build/$(PRESET)/nuvel

# The unit tests and fuzz replays run once, under the sanitizers (scripts/test-sanitize); the release
# build gives the program and its GUI tests. With NUVEL_TEST_SANITIZE=0 they run in the release build.
UNIT_IN_RELEASE = $(filter 0,$(NUVEL_TEST_SANITIZE))
test-build: bootstrap web
	@if [ ! -f build/$(PRESET)/build.ninja ] || [ CMakePresets.json -nt build/$(PRESET)/CMakeCache.txt ]; then \
	  cmake --preset $(PRESET) >/dev/null; fi
	@cmake --build --preset $(PRESET) -j $(JOBS) $(if $(UNIT_IN_RELEASE),,--target nuvel nuvel_gui_tests)

test: test-build
	@scripts/test build/$(PRESET)

test-native: native
	@ctest --test-dir build/$(PRESET) --output-on-failure -j $(JOBS)

bench: bootstrap web
	@cmake --preset $(PRESET) -DNUVEL_BUILD_BENCH=ON >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)
	@scripts/bench build/$(PRESET)

# The table alone, with search and the search dialog at 50,000 pages too (a long run).
bench-large: bootstrap web
	@cmake --preset $(PRESET) -DNUVEL_BUILD_BENCH=ON >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)
	@BENCH_SIZES=1000,10000,50000 BENCH_ONLY_ROWS=1 scripts/bench build/$(PRESET)

# Every fuzz target under libFuzzer (clang, ASan, UBSan) for FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@scripts/fuzz $(FUZZ_SECONDS)

install: bootstrap web
	@cmake --preset $(INSTALL_PRESET) >/dev/null
	@cmake --build --preset $(INSTALL_PRESET) -j $(JOBS) --target nuvel nuvel_icons
	@cmake --install build/$(INSTALL_PRESET) --prefix "$(PREFIX)"

uninstall:
	@cmake --build build/$(INSTALL_PRESET) --target uninstall

package: bootstrap web
	@cmake --preset $(INSTALL_PRESET) >/dev/null
	@cmake --build --preset $(INSTALL_PRESET) -j $(JOBS) --target nuvel nuvel_icons
	@cd build/$(INSTALL_PRESET) && cpack -G DEB
	@ls build/$(INSTALL_PRESET)/*.deb

cloud: bootstrap
	@cd cloud && npm run --silent dev

cloud-run: build
	@scripts/cloud-run build/$(PRESET)/nuvel

clean:
	rm -rf build web/dist
