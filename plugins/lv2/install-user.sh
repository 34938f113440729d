#!/usr/bin/env bash
# Copies the built wahkern.lv2 bundle into the user's LV2 folder (~/.lv2, or DEST),
# replacing an older copy. The bundle is self-contained: the plugin finds the kernel
# library beside itself.
#
#   plugins/lv2/install-user.sh [BUILD_DIR [DEST]]   (defaults build/native and ~/.lv2)
set -euo pipefail

build=${1:-build/native}
dest=${2:-$HOME/.lv2}
bundle=$build/lv2/wahkern.lv2
if [ ! -f "$bundle/manifest.ttl" ] || [ ! -f "$bundle/wahkern.so" ]; then
  echo "install-user.sh: no built bundle at $bundle (build first: cmake --build --preset native)" >&2
  exit 1
fi
mkdir -p "$dest"
rm -rf "$dest/wahkern.lv2.new"
cp -r "$bundle" "$dest/wahkern.lv2.new"
rm -rf "$dest/wahkern.lv2"
mv "$dest/wahkern.lv2.new" "$dest/wahkern.lv2"
echo "installed $dest/wahkern.lv2: urn:wahkern:wah-mono and urn:wahkern:wah-stereo"
