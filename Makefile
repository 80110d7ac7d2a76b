# make run ARGS='mcp' | make install [PREFIX=dir] | make test [SANITIZE=1] | make bench
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_FLAGS += -DTAVREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD ?= build
endif

.PHONY: all deps configure build run test bench bench-build clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program: the tests are built by `make test`.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tavrel
	@$(BUILD)/src/cli/tavrel $(ARGS)

# Only the program, into $(PREFIX)/bin: make install PREFIX=$$HOME/.local
PREFIX ?= /usr/local
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tavrel
	@cmake --install $(BUILD) --prefix $(PREFIX)

test: build
	@scripts/run-tests $(BUILD) $(JOBS)

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_TESTS=OFF -DTAVREL_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/run-bench build-bench

# A cold build of a fresh clone of this commit (no compiler cache), as a new user's first
# `make test` builds it; prints BUILD_COLD_S.
bench-build: deps
	@scripts/bench-build $(JOBS)

clean:
	rm -rf build build-asan build-bench
