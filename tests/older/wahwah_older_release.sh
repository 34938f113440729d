#!/usr/bin/env bash
# wahwah against the older release: info names the release of each library it finds,
# process runs through an older variant chosen by release or by path, a library of the
# other release is refused with a line naming it, and the installed libraries lie where
# the loader looks for them.
#
#   wahwah_older_release.sh WAHWAH CURRENT_RELEASE_LIBRARY WORK_DIR CMAKE BUILD_DIR
set -euo pipefail
wahwah=$1 current_library=$2 work=$3 cmake=$4 build_dir=$5
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

info=$("$wahwah" info --kernel-release older)
for variant in $(cat "$build_dir/wahkern_variants.txt"); do
  grep -A1 "^$variant: " <<<"$info" | grep -q "release: older" || fail "info does not report $variant as older: $info"
done

python3 - "$work/in.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 220 * k / 48000) * math.exp(-k / 20000)))
                           for k in range(24000)))
PY

out=$("$wahwah" process --kernel-release older --variant athlon4 "$work/in.wav" "$work/athlon4.wav")
grep -q "variant athlon4 (older release)" <<<"$out" || fail "process did not report the older athlon4: $out"
older_library=$(grep -A0 "^pentium4: " <<<"$info" | sed 's/^pentium4: //')
out=$("$wahwah" process --library "$older_library" --kernel-release older "$work/in.wav" "$work/pentium4.wav")
grep -q "variant pentium4 (older release)" <<<"$out" || fail "--library did not load the older pentium4: $out"
# At 64-bit x87 precision (Linux's default) the older ATHLON4 differs from the older
# PENTIUM4 only in the last bits, and not at all in 16-bit samples.
cmp -s "$work/athlon4.wav" "$work/pentium4.wav" || fail "older athlon4 and pentium4 give different 16-bit files"

# --norm over a float file with one infinite sample: the finite samples set the peak (a
# file of zeros before), and the note comes once for the two passes.
python3 - "$work/inf.wav" <<'PY'
import math, struct, sys
data = b"".join(struct.pack("<f", math.inf if k == 4000 else 0.3 * math.sin(2 * math.pi * 220 * k / 48000))
                for k in range(24000))
fmt = struct.pack("<IHHIIHH", 16, 3, 1, 48000, 48000 * 4, 4, 32)
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + fmt + b"data" +
                              struct.pack("<I", len(data)) + data)
PY
out=$("$wahwah" process --kernel-release older --norm -1 "$work/inf.wav" "$work/norm.wav" 2>&1)
grep -q "peak -1.0 dBFS (normalised" <<<"$out" || fail "--norm over an infinite sample did not normalise: $out"
[ "$(grep -c "not finite" <<<"$out")" -eq 1 ] || fail "--norm did not say its note once: $out"

if err=$("$wahwah" process --library "$current_library" --kernel-release older "$work/in.wav" "$work/x.wav" 2>&1); then
  fail "a current-release library was accepted as older"
fi
grep -q "is a library of the current release, not of the older release" <<<"$err" || fail "unexpected refusal: $err"
[ ! -e "$work/x.wav" ] || fail "a refused run left an output file"
# Installed: the three libraries in lib/wahkern-older, found from bin/.
prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null
mkdir -p "$prefix/bin" && cp "$wahwah" "$prefix/bin/"
installed=$("$prefix/bin/wahwah" info --kernel-release older)
[ "$(grep -c "^[a-z0-9_]*: $prefix/lib/wahkern-older/" <<<"$installed")" -eq 3 ] ||
  fail "the installed older libraries are not found in lib/wahkern-older: $installed"

echo "wahwah: older release found, reported and run; the other release refused; installed where it is found"
