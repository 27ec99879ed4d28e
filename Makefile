# Thin wrapper around CMake. `make run` builds the logbook alone and starts it, `make test` builds
# everything else too and runs every test; both first install whatever Debian packages are missing.
ifeq ($(CI),true)
  BUILD_DIR ?= build/ci
  # Line tables only (-g1): the sanitizers' reports keep their file:line, the compiler and the linker
  # write far less. A one-off build compiles the files of each library, program and test program a few
  # together. The benchmarks are not built here: they measure Release builds (make bench), and a
  # developer's build compiles them.
  CMAKE_FLAGS ?= -DKAVLO_SANITIZE=ON -DKAVLO_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DKAVLO_UNITY=ON -DKAVLO_UNITY_TESTS=ON -DKAVLO_BENCH=OFF
else
  BUILD_DIR ?= build/dev
  CMAKE_FLAGS ?=
endif
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build test run bench tsan screenshots format clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Only the program and what it links and ships: no tests, benchmarks or developer tools.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kavlo
	@scripts/run $(BUILD_DIR)

# Pictures every window and dialog of the program, one PNG each, under build/screenshots/ on a
# full-HD screen and under build/screenshots/1024x600/ on a small one.
screenshots: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target app_screenshots_test
	@mkdir -p build/screenshots/1024x600
	@cd $(BUILD_DIR) && KAVLO_SCREENSHOT_DIR=$(CURDIR)/build/screenshots ctest -L screenshots --output-on-failure
	@cd $(BUILD_DIR) && KAVLO_SCREENSHOT_DIR=$(CURDIR)/build/screenshots/1024x600 KAVLO_SCREENSHOT_SCREEN=1024x600 \
	  ctest -L screenshots --output-on-failure

bench: bootstrap
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
	@cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/bench_*; do echo "== $$b"; $$b; done

# The threaded code's tests (spot workers and feed, radio manager, checker windows, task runner)
# under ThreadSanitizer, in build/tsan.
tsan:
	@JOBS=$(JOBS) scripts/tsan

format:
	@scripts/check_format --fix

clean:
	rm -rf build
