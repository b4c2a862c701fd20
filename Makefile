# The two commands of the project: `make demo` and `make test` (plus `make bench`).
# Each installs missing Debian packages, configures and builds into its own
# build folder, then runs.

JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja

.PHONY: all demo test bench deps clean

all: demo

deps:
	@scripts/install-deps

demo: deps
	cmake -S . -B build/demo $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESMAR_BUILD_TESTS=OFF
	cmake --build build/demo -j $(JOBS)
	scripts/demo build/demo

test: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTESMAR_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	cmake -S . -B build/test-winabi $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTESMAR_WINDOWS_ABI=ON
	cmake --build build/test-winabi -j $(JOBS) --target cryptoki_layout_test
	ctest --test-dir build/test-winabi --output-on-failure -R cryptoki_layout
	rc=0; ctest --test-dir build/test --output-on-failure -j $(JOBS) || rc=$$?; \
	  build/test/bin/tesmar-testbed stop --all; exit $$rc

bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTESMAR_BUILD_TESTS=OFF -DTESMAR_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	build/bench/bin/tesmar-bench

clean:
	rm -rf build
