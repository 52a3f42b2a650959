# vormex: `make` builds everything, `make test` builds and runs every test,
# `make bench` runs the benchmark natively and under Wine and prints its
# ratio table, then the process table (`make bench-build` only builds it,
# `make bench-process` runs the process table alone), `make bench-web` times
# the WebAssembly build against the native one and weighs the page's
# memory against its budget, `make install` and
# `make uninstall` install into PREFIX (under DESTDIR) and remove it again,
# `make package` writes the Debian package and the source archive. All
# install what is missing first (Debian 12, as root).

SHELL := /bin/bash
JOBS ?= $(shell nproc)
WINEPREFIX_DIR := $(CURDIR)/build/wineprefix
WINEPREFIX64_DIR := $(CURDIR)/build/wineprefix64
FUZZ_SECONDS ?= 30
PREFIX ?= /usr/local
DESTDIR ?=
# What the last `make install` wrote, for `make uninstall`.
INSTALL_MANIFEST ?= $(CURDIR)/build/install_manifest.txt

# The project's version as a configured build tree holds it: $(call version,TREE).
version = $(shell sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/$(1)/CMakeCache.txt)

.PHONY: all deps native win32 win64 dist demo web test test-native test-asan test-win32 test-win64 \
	test-fuzz test-install test-web fuzz bench bench-build bench-process bench-web install uninstall \
	package package-deb format format-check clean

all: deps native win32 win64 dist demo web

deps:
	@bash tools/install-deps.sh

# Also leaves the Linux module for Double Commander in dist/linux-x86_64/.
native: deps
	cmake --preset native -DVORMEX_REQUIRE_DESKTOP_TESTS=ON >/dev/null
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

# The zip with both Windows modules and the install file, and the zip of the
# Windows command-line programs with their manuals as text.
dist: win32 win64
	cmake -DDIST=$(CURDIR)/dist -DSTAGE=$(CURDIR)/build/dist-stage \
	  -DVERSION=$(call version,win32) -P module/package.cmake
	cmake -DSOURCE=$(CURDIR) -DBUILD=$(CURDIR)/build/win32 -DDIST=$(CURDIR)/dist \
	  -DSTAGE=$(CURDIR)/build/tools-stage -DVERSION=$(call version,win32) \
	  -P packaging/tools-zip.cmake

# The programs, the shared library with its header and pkg-config file, the
# Double Commander module, the manuals and the documents, stripped. The
# dynamic linker's cache is renewed when the system itself is the target.
install: native
	DESTDIR="$(DESTDIR)" cmake --install build/native --prefix "$(PREFIX)" --strip
	sed 's|^|$(if $(DESTDIR),$(abspath $(DESTDIR)))|' build/native/install_manifest.txt \
	  >"$(INSTALL_MANIFEST)"
	@if [ -z "$(DESTDIR)" ] && [ "$$(id -u)" -eq 0 ]; then ldconfig; fi

# Removes exactly the files that the last `make install` wrote (its
# manifest names them with DESTDIR).
uninstall:
	tools/uninstall.sh "$(INSTALL_MANIFEST)"

# dist/vormex_VERSION_amd64.deb from a build tree of its own (prefix /usr,
# compressed manuals, copyright and changelog), and dist/vormex-VERSION.tar.gz
# of the committed sources.
package: package-deb
	@if git rev-parse --git-dir >/dev/null 2>&1; then \
	  v=$(call version,package); \
	  git archive --format=tar.gz --prefix=vormex-$$v/ -o dist/vormex-$$v.tar.gz HEAD && \
	  echo "package: dist/vormex-$$v.tar.gz"; \
	else \
	  echo "package: not a git checkout, so no source archive"; \
	fi

package-deb: deps
	cmake --preset package >/dev/null
	cmake --build --preset package -j $(JOBS)
	cd build/package && cpack --config CPackConfig.cmake

# The WebAssembly build of the libraries (the `web` preset): the page in
# dist/web/ and the JavaScript package, packed by npm, in
# dist/vormex-VERSION.tgz.
web: deps
	JOBS=$(JOBS) bash web/build.sh

# The main job: the stand-in host lists, tests and extracts the sample with
# the modules just built, ppunpack (both builds) decrunches it, and the
# results are compared with the original; ppcrunch (both builds) crunches the
# original back and the new files decrunch to it; the 64-bit module also
# opens a copy with a Unicode name by content.
demo: native win32 win64
	tools/wine-session.sh win32 $(WINEPREFIX_DIR) tools/demo/run.sh \
	  build/win32/tools dist/vormex.wcx build/demo dist/linux-x86_64/ppunpack dist/ppunpack.exe \
	  dist/linux-x86_64/ppcrunch dist/ppcrunch.exe
	tools/wine-session.sh win64 $(WINEPREFIX64_DIR) tools/demo/run.sh \
	  build/win64/tools dist/vormex.wcx64 build/demo64

# The builds that no test runs (the benchmark's three and the WebAssembly
# module) come first, so that a warning in any toolchain fails at once.
test: deps format-check bench-build web test-native test-asan test-win32 test-win64 test-fuzz \
	test-install test-web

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

# make install into a scratch DESTDIR, programs built against it through
# pkg-config, make uninstall, and the Debian package's contents and lintian.
test-install: native package dist
	tests/install/install_test.sh

# The package's tests in Node (its memory, the builds that users make of it:
# minified bundles, CommonJS, TypeScript; its command line; the threaded
# build) and the page's in headless Chromium, with the threaded build's
# pages served cross-origin isolated and not, against the native ppcrunch
# and ppunpack; npm ci brings the browser driver, esbuild, TypeScript and
# the page's zip writer that package-lock.json pins.
test-web: web native
	cd web && npm ci --no-audit --no-fund --loglevel=error
	cd web && node --test test/*.test.mjs

# The fuzzers side by side, FUZZ_SECONDS each; `make fuzz FUZZ_SECONDS=600`
# runs them longer than the test run does.
test-fuzz fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	tests/fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# The benchmark, native, i686 under Wine and x86-64 under 64-bit Wine, each
# writing JSON next to its build; then the ratio table of all three, printed
# and written as Markdown (build/bench-tables.md, docs/benchmarks.md's form).
# BENCH_FLAGS are Google Benchmark's.
BENCH_WINEPREFIX := $(CURDIR)/build/bench-wineprefix
BENCH_WINEPREFIX64 := $(CURDIR)/build/bench-wineprefix64
BENCH_FLAGS ?= --benchmark_min_time=0.3 --benchmark_repetitions=3
# Real files on which level 9 is also held against the exact optimum: text,
# source code, an image and the native build's crunching library.
BENCH_OPTIMUM_FILES := README.md decrunch/decruncher.cpp docs/doublecmd-listing.png \
	build/bench-native/crunch/libvormex_crunch.a
BENCH_OPTIMUM := $(addprefix --optimum_file=,$(BENCH_OPTIMUM_FILES))

# The benchmark programs of all three builds, built and not run: `make test`
# builds them, so that a warning in any of the three toolchains fails there.
# The cross builds compile the benchmark library, libdeflate, LZ4 and
# liblzma from Debian's source packages, which bench/fetch-benchmark.sh
# fetches once into build/bench-deps.
bench-build: deps
	cmake --preset bench-native >/dev/null
	cmake --build --preset bench-native -j $(JOBS) --target vormex_bench ppcrunch ppunpack
	sources=$$(bench/fetch-benchmark.sh) && \
	  cmake --preset bench-win32 -DVORMEX_BENCH_SOURCES="$$sources" >/dev/null && \
	  cmake --preset bench-win64 -DVORMEX_BENCH_SOURCES="$$sources" >/dev/null
	cmake --build --preset bench-win32 -j $(JOBS)
	cmake --build --preset bench-win64 -j $(JOBS)

bench: bench-build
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
	runs="native=build/bench-native/bench.json i686=build/bench-win32/bench.json \
	  x86-64=build/bench-win64/bench.json"; \
	python3 bench/ratios.py $$runs || status=1; \
	python3 bench/ratios.py --markdown $$runs >build/bench-tables.md || status=1; \
	echo "bench: the same tables in Markdown, for docs/benchmarks.md, in build/bench-tables.md"; \
	echo "bench: the process table, log in build/bench-process.txt"; \
	$(BENCH_PROCESS) >build/bench-process.txt 2>&1 || status=1; \
	cat build/bench-process.txt; \
	exit $$status

# ppcrunch and ppunpack of the benchmark's release build, as processes,
# against gzip, pigz and zstd on real corpora made on this machine
# (bench/real_corpora.sh, in build/bench-real) and on the shapes, best of
# five interleaved rounds: tables in build/bench-process.md, measurements
# in build/bench-process.json (docs/benchmarks.md says what runs).
BENCH_PROCESS := python3 bench/process_bench.py --ppcrunch build/bench-native/ppcrunch/ppcrunch \
	--ppunpack build/bench-native/ppunpack/ppunpack --work build/bench-real \
	--markdown build/bench-process.md --json build/bench-process.json

bench-process: deps
	cmake --preset bench-native >/dev/null
	cmake --build --preset bench-native -j $(JOBS) --target ppcrunch ppunpack
	$(BENCH_PROCESS)

# Crunching (levels 1 and 9) and decrunching in WebAssembly under Node
# against the same library built natively, on the same data.
bench-web: web
	cd web && npm ci --no-audit --no-fund --loglevel=error
	node web/bench.mjs

# The sources: git's list in a checkout, the files themselves in an unpacked
# source archive.
SOURCES_CMD := git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null || \
	find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print

format:
	clang-format -i $$($(SOURCES_CMD))

format-check:
	clang-format --dry-run --Werror $$($(SOURCES_CMD))

clean:
	rm -rf build dist
