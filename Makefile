# Top-level commands; CMake does the building underneath.
#   make               the four programs into build/bin/
#   make check         install what is missing, build, run every test; again under ASan+UBSan
#   make check-target  cross build for the armhf target, unit tests under qemu-arm
#   make demo          install what is missing, build, run the system on this machine with no
#                      hardware; a short account on the terminal, logs in build/demo/logs/
#   make install       the programs, units, manual pages and configuration (DESTDIR honoured)
#   make package       Debian packages for this machine and armhf, checked and installed by a test
#   make bench         build and run the benchmarks
#   make fuzz          build the libFuzzer targets (clang) into build-fuzz/fuzz/
#   make format        reformat the sources with clang-format

JOBS  ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
CMAKE ?= cmake
CTEST ?= ctest
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

# A configuration that fails for want of a library names the Debian packages
# that are missing and the command that installs them ($(4): their group,
# armhf for the cross build).
configure = $(CMAKE) -S . -B $(1) -DCMAKE_BUILD_TYPE=$(2) $(3) >/dev/null || { scripts/install-deps --hint $(4); exit 1; }

.PHONY: all check check-host check-asan check-target deps deps-target install package demo bench fuzz format clean

all:
	$(call configure,build,RelWithDebInfo,)
	$(CMAKE) --build build -j $(JOBS)

deps:
	scripts/install-deps

deps-target:
	scripts/install-deps armhf

check: deps check-host check-asan

check-host: all
	$(CTEST) --test-dir build $(CTEST_FLAGS)

check-asan:
	$(call configure,build-asan,Debug,-DSANITIZE=ON -DBUILD_BENCH=OFF)
	$(CMAKE) --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(CTEST) --test-dir build-asan $(CTEST_FLAGS)

check-target: deps-target
	$(call configure,build-armhf,RelWithDebInfo,-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-armhf.cmake,armhf)
	$(CMAKE) --build build-armhf -j $(JOBS)
	$(CTEST) --test-dir build-armhf -L unit $(CTEST_FLAGS)

# Only what an installation holds is built for these, not the tests.
shipped = $(call configure,$(1),RelWithDebInfo,$(2),$(3)) && $(CMAKE) --build $(1) --target shipped -j $(JOBS)

install:
	$(call shipped,build,)
	DESTDIR="$(DESTDIR)" $(CMAKE) --install build

package: deps deps-target
	$(call shipped,build,)
	$(call shipped,build-armhf,-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-armhf.cmake,armhf)
	rm -f build/packages/*.deb build-armhf/packages/*.deb
	cd build && cpack
	cd build-armhf && cpack
	lintian --fail-on error --allow-root build/packages/*.deb build-armhf/packages/*.deb
	tests/packaging/package_test.py debs build/packages/*.deb build-armhf/packages/*.deb
	@ls -l build/packages/*.deb build-armhf/packages/*.deb

# scripts/demo installs what is missing and builds what it runs, quietly.
demo:
	@scripts/demo

bench: all
	$(CMAKE) --build build --target benchmarks -j $(JOBS)
	@set -e; for b in build/bench/*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done
	@set -e; for s in bench/*.sh; do [ -f "$$s" ] && [ -x "$$s" ] || continue; echo "== $$s"; "$$s"; done

fuzz: deps
	CC=clang CXX=clang++ $(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DBUILD_BENCH=OFF >/dev/null
	$(CMAKE) --build build-fuzz --target fuzzers -j $(JOBS)

format:
	git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf build build-asan build-armhf build-fuzz
