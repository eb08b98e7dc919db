# The two commands of the README: `make test` and `make run`. Both install
# what is missing first.
JOBS ?= $(shell nproc)
BUILD ?= build
PREFIX ?= /usr/local
MAKEFLAGS += --no-print-directory
# The Makefiles CMake generates speak only of what they build.
QUIET = -- --no-print-directory

.PHONY: all deps test test-install test-fresh run build install package dist doc bench fuzz format format-check clean windows test-windows

all: build

deps:
	@scripts/install-deps

# The test build: AddressSanitizer and UndefinedBehaviorSanitizer, then ctest,
# then an installed build without sanitizers used as other programs use it.
test:
	@scripts/install-deps --test
	@cmake -S . -B $(BUILD)/test -DCMAKE_BUILD_TYPE=Debug -DKZ_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD)/test -j$(JOBS) $(QUIET)
	@cd $(BUILD)/test && ctest --output-on-failure -j$(JOBS) --timeout 300
	@JOBS=$(JOBS) scripts/test-install $(BUILD)/install-test

test-install:
	@scripts/install-deps --test
	@JOBS=$(JOBS) scripts/test-install $(BUILD)/install-test

# The two commands of the README in a fresh minimal Debian 12 root, as root
# with no locale: proves that install-deps installs everything they need.
test-fresh:
	@scripts/install-deps --fresh
	@scripts/test-fresh $(BUILD)/fresh

# The release tree is configured once: a build with nothing to do does not run
# CMake again. CMake writes its cache even when it fails, so the proof of a
# finished configure is a stamp of our own, made only on success: a failed
# configure is tried again by the next run. Each target runs it after its
# install step, never beside it.
RELEASE_STAMP = $(BUILD)/release/kz-configured
configure-release = test -f $(RELEASE_STAMP) || { \
  cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null && \
  touch $(RELEASE_STAMP); }

build:
	@scripts/install-deps
	@$(configure-release)
	@cmake --build $(BUILD)/release -j$(JOBS) $(QUIET)

# Installs programs, libraries, headers, the CMake package, kz.pc and the
# manual pages under PREFIX.
install: build
	@cmake --install $(BUILD)/release --prefix $(PREFIX) >/dev/null
	@echo "installed under $(PREFIX)"

# The Debian packages kz-tools, libkz-dev and libsqlite3-mod-kzparadox of the same under /usr, in
# $(BUILD)/release/package.
package: build
	@scripts/install-deps --package
	@rm -f $(BUILD)/release/package/*.deb
	@cd $(BUILD)/release && cpack -G DEB >/dev/null
	@ls $(BUILD)/release/package/*.deb

# The portable tarball: the programs linked against the archives of the
# libraries they use (they need only the C library), with the manual pages,
# the licences of everything linked into them and the licence texts.
VERSION = $(shell sed -n 's/^project.kz VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
DIST_NAME = kz-$(VERSION)-linux-$(shell uname -m)
dist:
	@scripts/install-deps --dist
	@cmake -S . -B $(BUILD)/dist -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKZ_STATIC_PROGRAMS=ON >/dev/null
	@cmake --build $(BUILD)/dist -j$(JOBS) --target KZTYPEGEN kzxml kzsql kztypegen-copy kz_man_pages kz_debian_changelog $(QUIET)
	@rm -rf $(BUILD)/dist/stage && mkdir -p $(BUILD)/dist/stage
	@cmake --install $(BUILD)/dist --component tools --strip --prefix $(abspath $(BUILD))/dist/stage/$(DIST_NAME) >/dev/null
	@cp LICENSE /usr/share/common-licenses/Apache-2.0 /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/MPL-1.1 $(BUILD)/dist/stage/$(DIST_NAME)/share/doc/kz-tools/
	@tar -C $(BUILD)/dist/stage -czf $(BUILD)/$(DIST_NAME).tar.gz --owner=0 --group=0 $(DIST_NAME)
	@echo $(BUILD)/$(DIST_NAME).tar.gz

# The API reference from the headers' comments, in $(BUILD)/doc/html; fails
# on any warning of Doxygen.
doc:
	@scripts/install-deps --doc
	@rm -rf $(BUILD)/doc && mkdir -p $(BUILD)/doc
	@KZ_VERSION=$(VERSION) KZ_DOC_OUTPUT=$(BUILD)/doc KZ_DOC_INPUT="$$(cmake -P cmake/DocInputs.cmake)" doxygen Doxyfile
	@echo $(BUILD)/doc/html/index.html

# Benchmarks against their baselines, measured in the same run; the programs
# are linked as in the portable tarball, and the warm run is timed for the
# tool of the Debian package too.
bench:
	@scripts/install-deps --bench
	@cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DKZ_BENCH=ON -DBUILD_TESTING=OFF -DKZ_STATIC_PROGRAMS=ON \
	  -DKZ_WINDOWS_BUILD=$(abspath $(BUILD))/windows >/dev/null
	@cmake --build $(BUILD)/bench -j$(JOBS) $(QUIET)
	@for b in $(BUILD)/bench/bench/*_bench; do $$b --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done

# The tool on a copy of the sample database in examples/database; the
# identification file is shown indented (xmllint) below the TypeID.
run:
	@scripts/install-deps
	@$(configure-release)
	@cmake --build $(BUILD)/release -j$(JOBS) --target KZTYPEGEN kzxml $(QUIET)
	@rm -rf $(BUILD)/run && mkdir -p $(BUILD)/run && cp -r examples/database $(BUILD)/run/database
	@: > $(BUILD)/run/database/typeid.txt
	@echo "$$ KZTYPEGEN -p $(BUILD)/run/database -f $(BUILD)/run/database/typeid.txt"
	@status=0; $(BUILD)/release/tool/KZTYPEGEN -p $(BUILD)/run/database -f $(BUILD)/run/database/typeid.txt || status=$$?; \
	  echo "exit code: $$status"; echo "TypeID: $$(cat $(BUILD)/run/database/typeid.txt)"; \
	  echo "identification file ($(BUILD)/run/database/ADMINIMST.ID):"; \
	  $(BUILD)/release/apps/kzxml show --utf8 $(BUILD)/run/database/ADMINIMST.ID | xmllint --format - | sed 's/^/    /'; \
	  exit $$status

# The Windows programs, cross-built with mingw-w64 as static executables,
# packed into one zip; test-windows builds the tests for Windows and runs them
# under Wine.
WINDOWS_CMAKE = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DKZ_WINDOWS_DEPS=$(abspath $(BUILD))/windows-deps/prefix
WINDOWS_ZIP = $(BUILD)/kz-windows-x64.zip
WINE = /usr/lib/wine/wine

windows:
	@KZ_BUILD=$(BUILD) scripts/install-deps --windows
	@cmake -S . -B $(BUILD)/windows $(WINDOWS_CMAKE) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BUILD)/windows -j$(JOBS) --target KZTYPEGEN kzxml kzsql kzparadox warm_baseline cold_baseline $(QUIET)
	@rm -rf $(WINDOWS_ZIP) $(BUILD)/windows/zip && mkdir -p $(BUILD)/windows/zip
	@cp $(BUILD)/windows/tool/KZTYPEGEN.exe $(BUILD)/windows/apps/kzxml.exe $(BUILD)/windows/apps/kzsql.exe \
	  $(BUILD)/windows/platform/bde/kzparadox.dll $(BUILD)/windows/zip/
	@cd $(BUILD)/windows/zip && cmake -E tar cf $(abspath $(WINDOWS_ZIP)) --format=zip KZTYPEGEN.exe kzxml.exe kzsql.exe kzparadox.dll
	@echo $(WINDOWS_ZIP)

# The Linux programs of the same commit are built too: a test compares their
# output with the Windows programs'.
test-windows:
	@KZ_BUILD=$(BUILD) scripts/install-deps --windows
	@$(configure-release)
	@cmake --build $(BUILD)/release -j$(JOBS) --target KZTYPEGEN kzxml kzsql $(QUIET)
	@cmake -S . -B $(BUILD)/windows-test $(WINDOWS_CMAKE) -DCMAKE_BUILD_TYPE=Debug \
	  -DKZ_LINUX_BUILD=$(abspath $(BUILD))/release >/dev/null
	@cmake --build $(BUILD)/windows-test -j$(JOBS) $(QUIET)
	@# One Wine server and one set of Wine's own system processes for the whole
	@# run, started before the first test with nothing of ctest's: started by a
	@# test, they would hold its output open for as long as they live, and
	@# tests that start together would race to start them.
	@export WINEPREFIX=$(abspath $(BUILD))/windows-test/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=; \
	  unset DISPLAY; $(WINE)server -p && $(WINE)64 wineboot </dev/null >/dev/null 2>&1; status=0; \
	  (cd $(BUILD)/windows-test && ctest --output-on-failure -j$(JOBS) --timeout 300) || status=$$?; \
	  $(WINE)server -k 2>/dev/null; exit $$status

# Runs every fuzzer for FUZZ_SECONDS each (default 60).
fuzz:
	@scripts/install-deps --fuzz
	@scripts/fuzz $(or $(FUZZ_SECONDS),60)

format:
	@scripts/install-deps --format
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

# Fails, naming the places, where a file is not formatted as .clang-format says.
format-check:
	@scripts/install-deps --format
	@git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD)
