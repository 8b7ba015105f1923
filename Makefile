# Set-up, build, run and test in one place; see README.md.
BUILD ?= build
BUILD_ASAN ?= build-asan
BUILD_RELEASE ?= build-release
PACKAGES := cmake ninja-build g++ qt6-base-dev libxkbcommon-dev xvfb xauth xdotool x11-utils imagemagick bindfs
BENCH_PACKAGES := graphicsmagick libvips-tools python3-pil time bc
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: setup build run test test-asan bench clean

setup:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)

run: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) --target tovaline
	cd $(BUILD) && ./tovaline

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)
	$(MAKE) test-asan

# Any sanitizer report aborts its test. Slow unwinding lets leak reports see
# through Qt's frames, which the suppressions need. GCC 12's __tls_get_addr
# interceptor can take a thread-local block for one with an old glibc header
# and hand the leak checker a bogus range, which crashes it at exit now and
# then, so it is not intercepted.
test-asan: setup
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVALINE_SANITIZE=ON
	cmake --build $(BUILD_ASAN)
	ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:fast_unwind_on_malloc=0:intercept_tls_get_addr=0:max_allocation_size_mb=2048 \
	UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $$(nproc)

# Not part of test: it downloads wallpaper packages and runs for minutes.
bench:
	$(MAKE) setup PACKAGES="$(PACKAGES) $(BENCH_PACKAGES)"
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_RELEASE) --target tovaline_bench
	bench/photos.sh
	BENCH_BIN=$(BUILD_RELEASE)/bench/tovaline_bench bench/run.sh

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_RELEASE)
