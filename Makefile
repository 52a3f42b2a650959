# vormex: `make` builds everything, `make test` builds and runs every test,
# `make bench` runs the benchmark natively and under Wine and prints its
# ratio table. All install what is missing first (Debian 12, as root).

SHELL := /bin/bash
JOBS ?= $(shell nproc)
WINEPREFIX_DIR := $(CURDIR)/build/wineprefix
WINEPREFIX64_DIR := $(CURDIR)/build/wineprefix64
FUZZ_SECONDS ?= 30

.PHONY: all deps native win32 win64 dist demo test test-native test-asan test-win32 test-win64 \
	test-fuzz fuzz bench format format-check clean

all: deps native win32 win64 dist demo

deps:
	@bash tools/install-deps.sh

# Also leaves the Linux module for Double Commander in dist/linux-x86_64/.
native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)
	cmake --build --preset native --target dist-linux

win32: deps
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)
	cmake --build --preset win32 --target dist

win64: deps
	cmake --preset win64 >/dev/null
	cmake --build --preset win64 -j $(JOBS)
	cmake --build --preset win64 --target dist

# The zip with both Windows modules and the install file.
dist: win32 win64
	cmake -DDIST=$(CURDIR)/dist -DSTAGE=$(CURDIR)/build/dist-stage -P module/package.cmake

# The main job: the stand-in host lists, tests and extracts the sample with
# the modules just built, ppunpack (both builds) decrunches it, and the
# results are compared with the original; the 64-bit module also opens a
# copy with a Unicode name by content.
demo: native win32 win64
	tools/wine-session.sh win32 $(WINEPREFIX_DIR) tools/demo/run.sh \
	  build/win32/tools dist/vormex.wcx build/demo dist/linux-x86_64/ppunpack dist/ppunpack.exe
	tools/wine-session.sh win64 $(WINEPREFIX64_DIR) tools/demo/run.sh \
	  build/win64/tools dist/vormex.wcx64 build/demo64

test: deps format-check test-native test-asan test-win32 test-win64 test-fuzz

test-native: native
	ctest --preset native -j $(JOBS)

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# Under Xvfb: the About box test needs a display.
test-win32: win32
	xvfb-run -a tools/wine-session.sh win32 $(WINEPREFIX_DIR) ctest --preset win32 -j $(JOBS)

test-win64: win64
	xvfb-run -a tools/wine-session.sh win64 $(WINEPREFIX64_DIR) ctest --preset win64 -j $(JOBS)

# The fuzzers side by side, FUZZ_SECONDS each; `make fuzz FUZZ_SECONDS=600`
# runs them longer than the test run does.
test-fuzz fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	tests/fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# The benchmark, native, i686 under Wine and x86-64 under 64-bit Wine, each
# writing JSON next to its build; then the ratio table of all three.
# BENCH_FLAGS are Google Benchmark's.
BENCH_WINEPREFIX := $(CURDIR)/build/bench-wineprefix
BENCH_WINEPREFIX64 := $(CURDIR)/build/bench-wineprefix64
BENCH_FLAGS ?= --benchmark_min_time=0.3 --benchmark_repetitions=3
# Real files on which level 9 is also held against the exact optimum: text,
# source code, an image and the native build's crunching library.
BENCH_OPTIMUM_FILES := README.md decrunch/decruncher.cpp docs/doublecmd-listing.png \
	build/bench-native/crunch/libvormex_crunch.a
BENCH_OPTIMUM := $(addprefix --optimum_file=,$(BENCH_OPTIMUM_FILES))

bench: deps
	cmake --preset bench-native >/dev/null
	cmake --build --preset bench-native -j $(JOBS)
	sources=$$(bench/fetch-benchmark.sh) && \
	  cmake --preset bench-win32 -DVORMEX_BENCH_SOURCES="$$sources" >/dev/null
	cmake --build --preset bench-win32 -j $(JOBS)
	sources=$$(bench/fetch-benchmark.sh) && \
	  cmake --preset bench-win64 -DVORMEX_BENCH_SOURCES="$$sources" >/dev/null
	cmake --build --preset bench-win64 -j $(JOBS)
	@rm -f build/bench-native/bench.json build/bench-win32/bench.json build/bench-win64/bench.json; \
	status=0; \
	echo "bench: native run, log in build/bench-native/bench.txt"; \
	build/bench-native/bench/vormex_bench $(BENCH_FLAGS) $(BENCH_OPTIMUM) \
	  --benchmark_out=build/bench-native/bench.json --benchmark_out_format=json \
	  >build/bench-native/bench.txt 2>&1 || status=1; \
	echo "bench: i686 run under Wine, log in build/bench-win32/bench.txt"; \
	tools/wine-session.sh $(BENCH_WINEPREFIX) wine build/bench-win32/bench/vormex_bench.exe \
	  $(BENCH_FLAGS) $(BENCH_OPTIMUM) \
	  --benchmark_out=build/bench-win32/bench.json --benchmark_out_format=json \
	  >build/bench-win32/bench.txt 2>&1 || status=1; \
	echo "bench: x86-64 run under 64-bit Wine, log in build/bench-win64/bench.txt"; \
	tools/wine-session.sh win64 $(BENCH_WINEPREFIX64) cmake/wine-run.sh win64 \
	  build/bench-win64/bench/vormex_bench.exe \
	  $(BENCH_FLAGS) $(BENCH_OPTIMUM) \
	  --benchmark_out=build/bench-win64/bench.json --benchmark_out_format=json \
	  >build/bench-win64/bench.txt 2>&1 || status=1; \
	python3 bench/ratios.py native=build/bench-native/bench.json \
	  i686=build/bench-win32/bench.json x86-64=build/bench-win64/bench.json || status=1; \
	exit $$status

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h' '*.c')

clean:
	rm -rf build dist
