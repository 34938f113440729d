# Front door for a fresh machine: `make demo` runs the main job, `make check` every test.
# Both install the Debian packages the build needs first (scripts/install-deps.sh).
# older-win32 and win64 before win32: the Windows SDK archive, built with win32, takes the
# older release's DLLs and the 64-bit DLLs from them.
PRESETS := native linux-x86 older-linux-x86 older-win32 win64 win32 sanitize fuzz
JOBS ?= $(shell nproc)

# (build-<preset> and test-<preset> are pattern rules: make skips those for .PHONY targets.)
.PHONY: demo check format-check dist deps clean bench install-lv2

deps:
	@scripts/install-deps.sh

build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test-%: build-%
	ctest --preset $* -j $(JOBS)

build-win32: build-older-win32 build-win64

# The wine prefixes (32- and 64-bit) are created once, before tests run in parallel under
# them; the SDK archive's test of win32 runs its 64-bit example host under wine64.
WINE_PRESETS := win32 older-win32 win64
$(addprefix test-,$(WINE_PRESETS)): test-%: build-%
	cmake/run-under-wine.sh wineboot --init >/dev/null 2>&1 || true
	cmake/run-under-wine64.sh wineboot --init >/dev/null 2>&1 || true
	ctest --preset $* -j $(JOBS)

# The demo: a synthesised riff through several presets, as WAV files and plots, into
# DEMO_DIR (make demo DEMO_DIR=somewhere to choose). Only what it runs is built: wahwah
# and the variant libraries it loads.
DEMO_DIR ?= build/demo
demo: deps
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS) --target wahwah
	build/native/bin/wahwah demo $(DEMO_DIR)

# Every C and C++ source as clang-format lays it out (scripts/check-format.sh --fix).
format-check: deps
	scripts/check-format.sh

check: format-check $(addprefix test-,$(PRESETS))

# The release packages, into build/dist: the Windows SDK archive (made by the win32 build,
# with the 64-bit DLLs and the older release beside it), the Debian package (cpack over
# the native build) and the Python wheel (made by the native build).
# Only this version's packages: ones left by an earlier version are not copied.
dist: build-native build-win32
	rm -rf build/dist build/native/dist
	cd build/native && cpack -G DEB >/dev/null
	mkdir -p build/dist
	version=$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt) && \
	  cp build/win32/dist/wahkern-$$version-win32.zip build/native/dist/wahkern_$$version-*.deb \
	     build/native/python-dist/wahkern-$$version-*.whl build/dist/
	@ls -l build/dist

# Benchmarks (never part of check): build/native/bench/summary.md, see docs/PERFORMANCE.md.
bench:
	@scripts/install-deps.sh --bench
	bench/run.sh

install-lv2: build-native
	plugins/lv2/install-user.sh build/native

clean:
	rm -rf build
