# The two commands of the project: `make demo` and `make test` (plus `make bench` and
# `make fuzz`).
# Each installs missing Debian packages, configures and builds into its own
# build folder, then runs. `make test` gives its tests a run folder (TESMAR_TESTBED_RUN)
# in which every test bed they start is recorded; afterwards it stops those that a
# failed test left running, and no other test bed on the machine.

JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja

FUZZ_SECONDS ?= 20

.PHONY: all demo test bench tsan fuzz fuzz-build fuzz-check deps clean release install package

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
	run=$$(mktemp -d /tmp/tesmar-test-run.XXXXXX) || exit 1; rc=0; \
	  TESMAR_TESTBED_RUN=$$run ctest --test-dir build/test --output-on-failure -j $(JOBS) || rc=$$?; \
	  build/test/bin/tesmar-testbed stop --run $$run; rm -rf $$run; exit $$rc

# The installed build: module, tesmar-dialog, icons, p11-kit module file, example hive.
# `make install` puts them below /usr (DESTDIR=... for a staging folder); `make package`
# builds the Debian package into build/release.
release: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESMAR_BUILD_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build build/release -j $(JOBS)

install: release
	cmake --install build/release

package: release
	cd build/release && cpack -G DEB

bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTESMAR_BUILD_TESTS=OFF -DTESMAR_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	build/bench/bin/tesmar-bench

# The concurrency stress test (eight threads on four sessions against the test bed) with
# the module, the test bed and the test built with ThreadSanitizer into build/tsan; fails
# on any report. Not part of `make test`. TSAN_ROUNDS sets the rounds per thread.
tsan: deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTESMAR_TSAN=ON
	cmake --build build/tsan -j $(JOBS) --target module_stress_live_test
	scripts/tsan-run build/tsan

# The libFuzzer targets (fuzz/), built with clang into build/fuzz. `make fuzz` runs each
# for FUZZ_SECONDS on a copy of its seed corpus and fails on a finding; `make fuzz-check`
# runs only the seed inputs (CI).
fuzz-build: deps
	cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESMAR_FUZZ=ON \
	  -DTESMAR_BUILD_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build/fuzz -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	scripts/fuzz-run build/fuzz $(FUZZ_SECONDS)

fuzz-check: fuzz-build
	scripts/fuzz-run build/fuzz 0

clean:
	rm -rf build
