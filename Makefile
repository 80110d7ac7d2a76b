# make run ARGS='mcp' | make install [PREFIX=dir] | make test [SANITIZE=1 | TSAN=1] | make bench
# JOBS=n limits the build's parallel jobs (default: every processor).
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_FLAGS += -DTAVREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else ifeq ($(TSAN),1)
BUILD ?= build-tsan
CMAKE_FLAGS += -DTAVREL_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD ?= build
endif

.PHONY: all deps configure build run install test bench bench-build clean

all: build

# Everything the tests need besides the build's own packages, the npm peers included.
deps:
	@scripts/install-deps

# What configure installs first: the build's packages, or for the tests those and theirs (the
# clang syntax checks are configured only where clang is found). Nothing of it goes to standard
# output, which `make run ARGS=mcp` leaves to the program (an MCP client reads JSON-RPC there).
DEPS ?= build
configure:
	@scripts/install-deps $(DEPS) >&2
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program: the tests are built by `make test`. The build's own lines go to standard
# error, so that standard output is the program's alone.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tavrel >&2
	@$(BUILD)/src/cli/tavrel $(ARGS)

# Only the program, stripped, into $(PREFIX)/bin (the debug information stays in the build
# folder): make install PREFIX=$$HOME/.local
PREFIX ?= /usr/local
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tavrel
	@cmake --install $(BUILD) --prefix $(PREFIX) --strip

# The npm test peers install while the build runs, at low priority so that the build keeps every
# processor and they fill its gaps; the tests wait for both.
LOW_PRIORITY := nice -n 19 $(shell command -v ionice >/dev/null 2>&1 && echo ionice -c 2 -n 7)
test: DEPS = packages
test: configure
	@peers_log=$$(mktemp); $(LOW_PRIORITY) scripts/install-deps peers >"$$peers_log" 2>&1 & peers=$$!; \
	cmake --build $(BUILD) -j $(JOBS); built=$$?; \
	wait $$peers; installed=$$?; cat "$$peers_log"; rm -f "$$peers_log"; \
	[ $$built -eq 0 ] || exit $$built; [ $$installed -eq 0 ] || exit $$installed; \
	scripts/run-tests $(BUILD) $(JOBS)

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_TESTS=OFF -DTAVREL_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/run-bench build-bench

# A new user's first `make test` in a fresh clone of this commit (no compiler cache), with the npm
# peers installed and with their installation: prints BUILD_COLD_S and BUILD_COLD_INSTALL_S.
bench-build: deps
	@scripts/bench-build $(JOBS)

clean:
	rm -rf build build-asan build-bench
