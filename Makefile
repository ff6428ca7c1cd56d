# Nuvel: `make run` starts the app, `make cloud-run` starts it against a local cloud stand-in,
# `make test` runs every suite.
JOBS ?= $(shell nproc)
PRESET ?= release

.PHONY: all bootstrap web native build run test test-native bench clean cloud cloud-run fuzz

all: build

bootstrap:
	@scripts/bootstrap

web: bootstrap
	@if [ -f web/package.json ]; then cd web && npm run --silent build; fi

native: bootstrap web
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

build: native

run: build
	@scripts/run build/$(PRESET)/nuvel

test: build
	@scripts/test build/$(PRESET)

test-native: native
	@ctest --test-dir build/$(PRESET) --output-on-failure -j $(JOBS)

bench: bootstrap web
	@cmake --preset $(PRESET) -DNUVEL_BUILD_BENCH=ON >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)
	@scripts/bench build/$(PRESET)

# Every fuzz target under libFuzzer (clang, ASan, UBSan) for FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@scripts/fuzz $(FUZZ_SECONDS)

cloud: bootstrap
	@cd cloud && npm run --silent dev

cloud-run: build
	@scripts/cloud-run build/$(PRESET)/nuvel

clean:
	rm -rf build web/dist
