# Front door: `make` builds, `make test` runs every test, `make demo` reads the
# simulated meters through the libraries, `make install PREFIX=...` installs.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all configure test demo bench soak fuzz fuzz-build install clean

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

# Every library for many readings under random faults; `make test` runs a
# short form of it.
SOAK_READINGS ?= 30000
soak: all
	METERLINK_SOAK_READINGS=$(SOAK_READINGS) $(BUILD)/bin/soak_test

# Fuzz targets: a clang build of their own, run for FUZZ_SECONDS each.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
fuzz-build:
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DMETERLINK_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# PREFIX/bin/meterlink and the six libraries in PREFIX/lib/meterlink, where
# the command finds them.
install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
