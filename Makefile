# Every entry point installs what it needs on a fresh Debian 12 machine first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
BUILD_DIR := build
ASAN_DIR := build-asan
TSAN_DIR := build-tsan
BENCH_DIR := build-bench
# `make bench BENCH="bench_floor bench_burst"` builds and runs those alone;
# BENCH_ARGS goes to each (`make bench BENCH=bench_crash_to_exit
# BENCH_ARGS="--row 4GiB --pairs 10"`).
BENCH ?=
BENCH_ARGS ?=

.PHONY: all deps build test demo sanitize sanitize-asan sanitize-tsan bench clean

all: build

deps:
	@./scripts/install_deps.sh

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

demo: build
	./scripts/run_demo.sh $(BUILD_DIR)

sanitize: sanitize-asan sanitize-tsan

sanitize-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVELIN_SANITIZER=address,undefined
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

sanitize-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVELIN_SANITIZER=thread
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
		../scripts/run_without_aslr.sh ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELIN_BENCHMARKS=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS) $(if $(BENCH),--target $(BENCH))
	./scripts/run_benchmarks.sh $(BENCH_DIR) $(BENCH) -- $(BENCH_ARGS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(BENCH_DIR)
