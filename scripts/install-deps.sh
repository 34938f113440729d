#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the tools need; with
# --bench also the benchmarks' peers (Faust's wahs, the LV2 wahs lv2bench compares with, sox
# for wahwah's file path).
# Idempotent: when everything is present it only checks and exits.
#
#   scripts/install-deps.sh [--bench]
set -euo pipefail

packages=(
  cmake ninja-build g++ g++-multilib
  g++-mingw-w64-i686 wine wine32:i386
  googletest libgtest-dev libbenchmark-dev
  libsndfile1-dev libcli11-dev gnuplot-nox
  libsndfile1:i386 python3
  binutils-mingw-w64-i686 clang libclang-rt-dev
  # The format check of make check (scripts/check-format.sh)
  clang-format
  # 64-bit Windows (the win64 preset): the x86-64 cross compiler and wine64
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  valgrind
  # Preset files (JSON); wahwah fit: the measured responses (FFT) and the least-squares fit
  nlohmann-json3-dev libfftw3-dev libgsl-dev
  # LV2: headers and lv2_validate, lilv's tools, sord_validate (which lv2_validate runs);
  # the hosts the tests play the plugins in: ecasound, and jalv on JACK (libjack for the
  # tests' own JACK file player and recorder)
  lv2-dev lilv-utils sordi
  ecasound jalv jackd2 libjack-jackd2-dev
  # lv2file, another LV2 file host the plugin tests play in
  lv2file
  # GStreamer, another host the plugin tests play in: its tools, its LV2 element (bad), wavparse/wavenc (good)
  gstreamer1.0-tools gstreamer1.0-plugins-bad gstreamer1.0-plugins-good
  # Packages (make dist): the Windows SDK archive (zip; llvm-dlltool makes its MSVC import
  # libraries), the Debian package (CPack runs dpkg-shlibdeps and file; lintian checks it)
  zip llvm dpkg-dev fakeroot file lintian
  # the package test reads wahwah's manual page with man
  man-db
  # C hosts of the installed package through pkg-config, one of them built by Meson
  pkg-config meson
  # C#: the SDK page's P/Invoke block, compiled with Mono's mcs and run under mono
  mono-mcs mono-runtime
  # The Python module and its tests
  python3 python3-numpy python3-soundfile
  # The Python wheel, built offline and installed into a venv by its test
  python3-build python3-setuptools python3-wheel python3-venv
)
case "${1:-}" in
  "") ;;
  --bench) packages+=(faust guitarix-lv2 calf-plugins sox) ;;
  *) echo "install-deps: unknown option '$1' (usage: scripts/install-deps.sh [--bench])" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
