# Front door: `make` builds, `make test` runs every test, `make demo` reads the
# simulated meters through the libraries.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all configure test demo bench install clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: all
	BUILD=$(BUILD) ./host/demo.sh

# Figures of each library against its paced simulator; also in $(BUILD)/bench.csv.
bench: all
	$(BUILD)/bin/meterlink_bench --csv $(BUILD)/bench.csv

clean:
	rm -rf $(BUILD)
