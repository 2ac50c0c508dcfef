# Front door: `make` builds, `make test` runs every test, `make demo` reads the
# simulated meters through the libraries, `make install PREFIX=...` installs.
# `make windows` cross-builds the 32-bit and 64-bit DLLs, `make windows-test`
# checks them and runs them under Wine, `make windows-dist` zips them.
# `make win16` builds the 16-bit Windows 3.x DLLs, `make win16-test` checks
# them and runs them under Wine's 16-bit layer.
# `make deb` builds the Debian packages.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
PYTHON ?= python3
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
WIN32_BUILD ?= build-win32
WIN64_BUILD ?= build-win64
WIN_BUILD_TYPE ?= Release
WIN16_BUILD ?= build-win16
# The six libraries; a test holds this list to the command's table of meters.
LIBRARIES := tansy1 tansy2 sorel1 sorel2 vireo1 vireo2

.PHONY: all configure test demo bench soak fuzz fuzz-build install clean windows windows-test \
  windows-dist win16 win16-test deb

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

# The build's output only when it fails, then in full.
QUIET_BUILD = log=$$(mktemp) && { $(MAKE) --no-print-directory all >"$$log" 2>&1 || \
  { cat "$$log"; rm -f "$$log"; exit 1; }; } && rm -f "$$log"

# A line per test program, the skipped tests with their reason, every
# failure in full; ctest's own output in $(BUILD)/ctest.log.
test:
	@$(QUIET_BUILD)
	@python3 tests/run_suite.py $(BUILD) $(JOBS)

# The demo, not the build.
demo:
	@$(QUIET_BUILD)
	@BUILD=$(BUILD) ./host/demo.sh

# Figures of each library against its paced simulator; also in $(BUILD)/bench.csv.
# With the 16-bit and 32-bit Windows builds made (make win16 windows) and the
# 32-bit Wine, also the 16-bit DLLs' readings against the wire time.
bench: all
	$(BUILD)/bin/meterlink_bench --csv $(BUILD)/bench.csv
	$(PYTHON) bench/python_bench.py $(BUILD) $(BUILD)/bench.csv
	@if [ -f $(WIN16_BUILD)/tansy1.dll ] && [ -f $(WIN32_BUILD)/bin/meterlink_wine16_test.exe ] && \
	  [ -x /usr/lib/wine/wine ]; then \
	  bench/win16_bench.sh $(BUILD) $(WIN32_BUILD) $(WIN16_BUILD) $(BUILD)/bench.csv; \
	else echo "(the 16-bit DLLs' figures need make win16 windows and the 32-bit Wine)"; fi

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

# PREFIX/bin/meterlink, the six libraries in PREFIX/lib/meterlink (where the
# command finds them), the man page, the bash completion, README and licence.
install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

windows:
	@test -f $(WIN32_BUILD)/CMakeCache.txt || cmake -S . -B $(WIN32_BUILD) -DCMAKE_BUILD_TYPE=$(WIN_BUILD_TYPE) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
	@test -f $(WIN64_BUILD)/CMakeCache.txt || cmake -S . -B $(WIN64_BUILD) -DCMAKE_BUILD_TYPE=$(WIN_BUILD_TYPE) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake
	cmake --build $(WIN32_BUILD) -j $(JOBS)
	cmake --build $(WIN64_BUILD) -j $(JOBS)

# The NE writer comes from the Linux build.
win16: configure
	cmake $(BUILD) >/dev/null
	cmake --build $(BUILD) --target ne_writer -j $(JOBS)
	@test -f $(WIN16_BUILD)/CMakeCache.txt || cmake -S . -B $(WIN16_BUILD) -DCMAKE_BUILD_TYPE=$(WIN_BUILD_TYPE) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-win16.cmake -DMETERLINK_NE_WRITER=$(abspath $(BUILD))/bin/ne_writer
	cmake --build $(WIN16_BUILD) -j $(JOBS)

# The 16-bit DLLs under the 32-bit Wine, driven by a program of the 32-bit
# Windows build, against the simulators of the Linux build.
win16-test: all win16 windows
	python3 tests/win16/check_ne.py $(LIBRARIES:%=$(WIN16_BUILD)/%.dll)
	tests/win16/run_wine16_tests.sh $(BUILD) $(WIN32_BUILD) $(WIN16_BUILD)

# The simulators come from the Linux build.
windows-test: all windows
	tests/windows/check_exports.sh $(WIN32_BUILD) i686-w64-mingw32-objdump pei-i386
	tests/windows/check_exports.sh $(WIN64_BUILD) x86_64-w64-mingw32-objdump pei-x86-64
	tests/windows/run_wine_tests.sh $(BUILD) $(WIN32_BUILD) $(WIN64_BUILD)

# meterlink-VERSION-win32.zip in $(WIN32_BUILD)/, -win64.zip in $(WIN64_BUILD)/,
# -win16.zip in $(WIN16_BUILD)/.
windows-dist: windows win16
	cmake --build $(WIN32_BUILD) --target windows-dist
	cmake --build $(WIN64_BUILD) --target windows-dist
	cmake --build $(WIN16_BUILD) --target windows-dist
	tests/package/windows_dist_test.sh $(WIN32_BUILD)/meterlink-*-win32.zip $(WIN64_BUILD)/meterlink-*-win64.zip \
	  $(WIN16_BUILD)/meterlink-*-win16.zip

# The package is built from a copy of the tree in $(DEB_BUILD), where
# dpkg-buildpackage also leaves its .changes and .buildinfo; the .deb is
# copied to $(BUILD)/. `make test` runs the suite, so the package build
# skips it (nocheck); without nocheck, debian/rules runs it as usual.
DEB_BUILD ?= $(BUILD)/deb
DEB_VERSION = $(shell dpkg-parsechangelog -S Version)
DEB_ARCH = $(shell dpkg --print-architecture)
DEB_FILE = meterlink_$(DEB_VERSION)_$(DEB_ARCH).deb
DEB_PYTHON_FILE = python3-meterlink_$(DEB_VERSION)_$(DEB_ARCH).deb
deb:
	rm -rf $(DEB_BUILD)
	mkdir -p $(DEB_BUILD)/meterlink $(BUILD)
	git ls-files -z --cached --others --exclude-standard | \
	  tar --null --files-from=- --ignore-failed-read -cf - | tar -xf - -C $(DEB_BUILD)/meterlink
	cd $(DEB_BUILD)/meterlink && \
	  DEB_BUILD_OPTIONS="nocheck $(DEB_BUILD_OPTIONS)" dpkg-buildpackage -us -uc -b -j$(JOBS)
	cp $(DEB_BUILD)/$(DEB_FILE) $(DEB_BUILD)/$(DEB_PYTHON_FILE) $(BUILD)/
	@echo "Debian packages: $(BUILD)/$(DEB_FILE) $(BUILD)/$(DEB_PYTHON_FILE)"

clean:
	rm -rf $(BUILD)
