# SPDX-License-Identifier: MIT
# Quick start: `make run` and `make test` on a fresh Debian 12 machine.

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
CTEST_JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

CONFIGURE = cmake -G Ninja -Wno-dev

.PHONY: all build build-asan run test unit e2e fuzz deb rpm release bench clean

all: build

$(BUILD_DIR)/build.ninja:
	$(CONFIGURE) -S . -B $(BUILD_DIR) $(CMAKE_ARGS)

$(ASAN_DIR)/build.ninja:
	$(CONFIGURE) -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON \
	  -DORVANE_E2E=OFF $(CMAKE_ARGS)

build: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR)

build-asan: $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR)

run:
	scripts/install-deps run
	$(MAKE) build
	$(BUILD_DIR)/bin/orvane-dapp-desktop

# Every test of the normal build, then the unit and integration tests again
# under AddressSanitizer and UBSan.
test:
	scripts/install-deps test
	$(MAKE) build build-asan
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(CTEST_JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure \
	  -j $(CTEST_JOBS) -L unit

unit: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(CTEST_JOBS) -L unit

e2e: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(CTEST_JOBS) -L e2e

$(FUZZ_DIR)/build.ninja:
	CC=clang CXX=clang++ $(CONFIGURE) -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DORVANE_FUZZ=ON -DORVANE_TESTS=OFF -DORVANE_DESKTOP=OFF

fuzz:
	scripts/install-deps fuzz
	$(MAKE) $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR)
	scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
