# Corvali Manager: `make run` and `make test` on a fresh Debian machine.

BUILD      ?= build
JOBS       ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo
CTEST_ARGS ?=
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
XVFB       := xvfb-run -a -s "-screen 0 1920x1080x24"

export CCACHE_NOHASHDIR := true
APP        := $(BUILD)/CorvaliManager_artefacts/$(BUILD_TYPE)/CorvaliManager

PACKAGES := cmake g++ make pkg-config python3 juce-modules-source libcurl4-openssl-dev \
            libgtest-dev googletest libasound2-dev libfreetype-dev libfontconfig1-dev \
            libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev \
            libgtk-3-dev libwebkit2gtk-4.0-dev \
            xvfb xauth x11-utils xdotool fonts-dejavu-core imagemagick clang libclang-rt-14-dev iproute2 openssl

.PHONY: deps build run test test-asan test-tsan ci clean

# Installs only what is missing, so it is quick on a prepared machine.
deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

run: build
	@if [ -n "$$DISPLAY" ]; then "$(APP)"; else $(XVFB) "$(APP)"; fi

# --no-tests=error: a step that finds no tests fails instead of passing quietly.
CTEST := ctest --output-on-failure --no-tests=error -j$(JOBS)

test: build
	$(XVFB) $(CTEST) --test-dir $(BUILD) $(CTEST_ARGS)

# Address, leak and undefined-behaviour sanitizers over every test, the app's own runs included.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALI_SANITIZE=address
	cmake --build build-asan -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(XVFB) $(CTEST) --test-dir build-asan $(CTEST_ARGS)

# Thread sanitizer over the tests of the model and services, where the threads are, and the
# application's exception hook, which threads call at once.
TSAN_ENV := TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp"
test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALI_SANITIZE=thread
	cmake --build build-tsan -j$(JOBS)
	$(TSAN_ENV) $(XVFB) $(CTEST) --test-dir build-tsan -L 'core|services' $(CTEST_ARGS)
	$(TSAN_ENV) $(XVFB) $(CTEST) --test-dir build-tsan -R '^ExceptionLine\.' $(CTEST_ARGS)

# What CI runs.
ci: test test-asan test-tsan

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz

# libFuzzer targets (tests/fuzz), built with clang into build-fuzz and each run for a bounded
# time from the seeds in tests/fuzz/corpus/<name> (found inputs collect in build-fuzz/corpus),
# with the extra options (dictionary, input size) in tests/fuzz/<name>.options if there is one.
FUZZ_SECONDS ?= 30
.PHONY: fuzz
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCORVALI_BUILD_FUZZERS=ON -DCORVALI_BUILD_TESTS=OFF
	cmake --build build-fuzz -j$(JOBS) --target corvali_fuzzers
	set -e; for target in build-fuzz/tests/fuzz/fuzz_*; do \
	  name=$${target##*/fuzz_}; mkdir -p build-fuzz/corpus/$$name build-fuzz/artifacts; \
	  echo "fuzzing $$name for $(FUZZ_SECONDS) s"; \
	  options=$$(cat tests/fuzz/$$name.options 2>/dev/null || true); \
	  seeds=$$( [ -d tests/fuzz/corpus/$$name ] && echo tests/fuzz/corpus/$$name || true ); \
	  $$target $$options -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ \
	    build-fuzz/corpus/$$name $$seeds; \
	done

# Scale benchmark (root): registry, discovery, event receiver and loudspeakers against 50, 100
# and 250 simulated devices in network namespaces of its own; see bench/scale.sh.
.PHONY: bench-scale
bench-scale: deps
	bench/scale.sh

# A demo world (root): loudspeakers in two zones with moving meters, a controller and a fake
# cloud offering newer firmware, on a private virtual network, with the application looking
# after them; on the display, or on a virtual one with a picture in demo.png. See tools/demo/demo.sh
# (DEMO_ARGS, e.g. "--seconds 60 --shot demo.png").
DEMO_ARGS ?=
.PHONY: demo
demo: build
	$(SUDO) env DISPLAY="$$DISPLAY" XAUTHORITY="$${XAUTHORITY:-$$HOME/.Xauthority}" \
	  tools/demo/demo.sh --app "$(APP)" $(DEMO_ARGS)
