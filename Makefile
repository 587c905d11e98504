# SPDX-License-Identifier: MIT
# Quick start: `make run` and `make test` on a fresh Debian 12 machine.

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
BENCH_DIR ?= build-bench
FUZZ_SECONDS ?= 60
CTEST_JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

CONFIGURE = cmake -G Ninja -Wno-dev

.PHONY: all build build-asan run test unit e2e fuzz deb rpm srpm release bench clean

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
# under AddressSanitizer, LeakSanitizer and UBSan (the tree's tests read
# tests/lsan.supp, which lists the system libraries' one-time allocations).
test:
	scripts/install-deps test
	$(MAKE) build build-asan
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(CTEST_JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure \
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

# The program and its update steps side by side with their peers; prints the
# table and writes it to bench/RESULTS.md.
$(BENCH_DIR)/build.ninja:
	$(CONFIGURE) -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_BENCH=ON $(CMAKE_ARGS)

bench:
	scripts/install-deps bench
	$(MAKE) $(BENCH_DIR)/build.ninja
	cmake --build $(BENCH_DIR) --target orvane_bench verify_bench download_bench install_bench \
	  road_bench
	/usr/bin/python3 bench/run.py $(BENCH_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)

# Installable packages of the build tree's program, written to
# $(BUILD_DIR)/packages: the executable is stripped and marked with its kind.
deb rpm:
	scripts/install-deps package
	$(MAKE) $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) --target orvane
	scripts/make-package $@ $(BUILD_DIR) $(BUILD_DIR)/packages

# The source RPM for distributions to rebuild: the source tree as the release
# tarball and a spec file with the build tree's build-time settings.
srpm:
	scripts/install-deps package
	$(MAKE) $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) --target srpm

# A signed release (see docs/RELEASING.md):
#   make release VERSION=0.2.0 BASE_URL=https://.../download/v0.2.0 KEY=~/orvane.key
# KEY may come from ORVANE_RELEASE_KEY instead; it never lives in the repository.
release:
	scripts/install-deps build package
	scripts/release "$(VERSION)" $(if $(KEY),--key "$(KEY)") \
	  $(if $(BASE_URL),--base-url "$(BASE_URL)") $(if $(NOTES),--notes "$(NOTES)")
