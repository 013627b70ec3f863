# make run: install what is missing, build, start the editor.
# make test: install what is missing, build, run every test.
# make package: build build/vostrel_<version>_amd64.deb.
# make soak RUNS=10: the end-to-end suite RUNS times in a row with every core busy.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
RUNS ?= 10

# A compiler cache, where installed, so another checkout of the same sources
# (a clean clone, a work tree) compiles only what differs; paths are taken
# relative to the checkout so the entries match across checkouts.
ifneq ($(shell command -v ccache 2>/dev/null),)
export CMAKE_C_COMPILER_LAUNCHER := ccache
export CMAKE_CXX_COMPILER_LAUNCHER := ccache
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
endif

UI_SOURCES := $(shell find ui/src ui/static -type f 2>/dev/null) ui/package-lock.json ui/svelte.config.js ui/vite.config.ts

.PHONY: all deps ui build run test test-unit test-ui test-e2e soak package bench format clean

all: build

deps:
	@scripts/setup.sh

ui/build/index.html: $(UI_SOURCES)
	cd ui && npx svelte-kit sync && npx vite build --logLevel warn
	@touch ui/build/index.html

ui: deps ui/build/index.html

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: ui $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vostrel

test: build
	@scripts/run-tests.sh $(BUILD)

package: build
	@scripts/package.sh $(BUILD)

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-ui: deps
	cd ui && npx vitest run

test-e2e: build
	@scripts/with-display.sh bash -c 'cd e2e && VOSTREL_BIN=$(CURDIR)/$(BUILD)/vostrel npm test'

soak: build
	@scripts/soak.sh $(BUILD) $(RUNS)

bench: build
	cmake --build $(BUILD) --target benchmarks
	@scripts/with-display.sh bench/run.sh $(BUILD)

# The one layout of the sources: clang-format for C++, Prettier for the interface.
format: deps
	git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'bench/*.c' 'tools/*.cpp' 'fuzz/*.cpp' 'fuzz/*.h' | xargs clang-format -i
	cd ui && npx prettier --write --log-level warn 'src/**/*.{ts,svelte}'

clean:
	rm -rf $(BUILD) ui/build ui/.svelte-kit
