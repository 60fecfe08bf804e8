# The contract with every newcomer: `make demo` and `make test`. The demo
# builds only the four programs it runs; `make test`, `make bench` and
# `make fuzz` build the tests, benchmarks and fuzz targets. `make check` is
# the quick loop: the unit and window tests alone.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)

CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The session bus of a test run: one of its own, which activates no service
# installed on the machine.
TEST_BUS := dbus-run-session --config-file=$(CURDIR)/tests/support/test-bus.conf --

.PHONY: all deps build programs test check sanitize bench bench-deps demo fuzz screenshot package translations format clean

all: build

deps:
	scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The programs, the agent bundle beside the viewer, and what they link.
programs: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target dial-ledger dialledger pppconfd pppctl

# The include rule of ARCHITECTURE.md's module table first, then every tier.
test: build
	scripts/check-layering
	cd $(BUILD) && $(TEST_BUS) env QT_QPA_PLATFORM=offscreen \
		ctest --output-on-failure -j $(CTEST_JOBS)

# The unit and window tiers (ctest -L unit, -L gui); the end-to-end, fault and
# install tiers are left to `make test`.
check: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && $(TEST_BUS) env QT_QPA_PLATFORM=offscreen \
		ctest --output-on-failure -j $(CTEST_JOBS) -L '^(unit|gui)$$'

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DDL_SANITIZE=ON -DDL_BUILD_BENCH=OFF

sanitize: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(TEST_BUS) env QT_QPA_PLATFORM=offscreen \
		ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(CTEST_JOBS)

# The benchmarks' own packages (vnstat, which runs a system service, and
# nlohmann/json, which bench_reports compares with) come in here only, never
# with `make demo` or `make test`; before the build, which looks for them.
bench-deps:
	scripts/install-deps --bench

bench: bench-deps build
	scripts/run-bench $(BUILD)

demo: programs
	scripts/demo $(BUILD)

fuzz: deps
	scripts/run-fuzz

screenshot: programs
	scripts/install-deps --screenshot
	scripts/screenshot $(BUILD)

# $(BUILD)/dial-ledger_<version>_<arch>.deb, built apart in $(BUILD)/package.
package: deps
	JOBS=$(JOBS) scripts/build-package $(BUILD)

# Refreshes viewer/translations/*.ts from the window's texts, keeping every
# translation made; scripts/update-translations --check says what is missing.
translations:
	scripts/update-translations

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
