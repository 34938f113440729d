#!/usr/bin/env bash
# Installs the .deb with dpkg into a scratch view of this machine, runs the Python module
# so that byte code appears, purges the package, and fails if anything the package, its
# maintainer scripts or the module wrote is left.
#
# The scratch view: in a mount namespace of its own, /usr, /etc and /var are overlays on
# the real folders with their upper layers in a tmpfs, so nothing reaches the real system
# (not even dpkg's database), and the upper layers hold every file that changed. What may
# stay after the purge: folders the system already had, ld.so.cache, and the records of
# dpkg, ldconfig and man-db themselves. Needs root (exit 77, skipped, otherwise).
#
#   purge_test.sh DEB WORK
set -euo pipefail
deb=$(realpath "$1") work=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "purge test: needs root for a private mount namespace; skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
export deb work
exec unshare --mount --propagation private bash -euo pipefail -c '
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
mount -t tmpfs scratch "$work"
for d in usr etc var; do
  mkdir -p "$work/lower/$d" "$work/upper/$d" "$work/overlay-work/$d"
  mount --bind "/$d" "$work/lower/$d"
  mount -t overlay overlay -o "lowerdir=$work/lower/$d,upperdir=$work/upper/$d,workdir=$work/overlay-work/$d" "/$d"
done

dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
package=$(dpkg-deb -f "$deb" Package)
cache=/usr/lib/python3/dist-packages/wahkern/__pycache__
# The module runs, as root, and so may write byte code of its own as well.
env -u PYTHONDONTWRITEBYTECODE -u PYTHONPYCACHEPREFIX /usr/bin/python3 -m wahkern --version
env -u PYTHONDONTWRITEBYTECODE -u PYTHONPYCACHEPREFIX /usr/bin/python3 -c "import wahkern"
compiled=$(find "$cache" -name "*.pyc" 2>/dev/null | wc -l)
if [ "$compiled" -eq 0 ]; then
  echo "no byte code in $cache after install and a run: the test would see nothing" >&2
  exit 1
fi
echo "installed: $compiled byte-code files in $cache"

dpkg --purge "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; exit 1; }

left=$(
  cd "$work/upper"
  find . -mindepth 1 \( -type d -printf "d %P\n" \) -o -printf "f %P\n" | sort | while read -r kind path; do
    case "$kind $path" in
      "d "*) [ -d "$work/lower/$path" ] || echo "$path/" ;;  # a folder the system did not have
      "f etc/ld.so.cache"|"f var/lib/dpkg/"*|"f var/log/"*|"f var/cache/ldconfig/"*|"f var/cache/man/"*)
        case "$path" in var/lib/dpkg/info/"$package".*) echo "$path" ;; esac ;;
      *) echo "$path" ;;
    esac
  done
)
if [ -n "$left" ]; then
  echo "left after dpkg --purge $package:" >&2
  printf "  %s\n" $left >&2
  exit 1
fi
echo "purged: nothing of $package left"
'
