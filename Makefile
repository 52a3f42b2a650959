# vormex: `make` builds everything, `make test` builds and runs every test.
# Both install what is missing first (Debian 12, as root).

SHELL := /bin/bash
JOBS ?= $(shell nproc)
WINEPREFIX_DIR := $(CURDIR)/build/wineprefix
FUZZ_SECONDS ?= 30

.PHONY: all deps native win32 test test-native test-asan test-win32 test-fuzz format format-check clean

all: deps native win32

deps:
	@bash tools/install-deps.sh

native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

win32: deps
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

test: deps format-check test-native test-asan test-win32 test-fuzz

test-native: native
	ctest --preset native -j $(JOBS)

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-win32: win32
	tools/wine-session.sh $(WINEPREFIX_DIR) ctest --preset win32 -j $(JOBS)

test-fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	tests/fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h' '*.c')

clean:
	rm -rf build dist
