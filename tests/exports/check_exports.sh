#!/usr/bin/env bash
# Compares a variant library's export table with the expected list, checks that the table
# carries the library's own name (a DLL's export Name, an ELF SONAME of the file's name),
# and for a DLL that it imports nothing but the operating system and the C runtime.
#
#   check_exports.sh elf|pe LIBRARY EXPECTED [OBJDUMP]
#
# Names are compared demangled, one per overload: the Itanium ABI's complete- and
# base-object constructor and destructor symbols demangle to the same name.
set -euo pipefail
kind=$1 library=$2 expected=$3 objdump=${4:-objdump}

file=$(basename "$library")
if [ "$kind" = elf ]; then
  mangled=$(nm -D --defined-only "$library" | awk '{print $3}')
  soname=$("$objdump" -p "$library" | awk '$1 == "SONAME" {print $2}')
  case "$file" in
    "$soname"|"$soname".*) ;;
    *) echo "$library: SONAME '$soname' is not the library's name" >&2; exit 1 ;;
  esac
else
  table=$("$objdump" -p "$library")
  own=$(printf '%s\n' "$table" | sed -n '/^The Export Tables/,/Export Address Table/s/^Name\s\+[0-9a-f]\+ //p')
  if [ "$own" != "$file" ]; then
    echo "$library: its export table is named '$own', not $file" >&2
    exit 1
  fi
  mangled=$(printf '%s\n' "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p')
  imports=$(printf '%s\n' "$table" | sed -n 's/^\s*DLL Name: //p')
  for dll in $imports; do
    case "$dll" in
      KERNEL32.dll|msvcrt.dll) echo "imports $dll" ;;
      *) echo "$library imports $dll; only KERNEL32.dll and msvcrt.dll are allowed" >&2; exit 1 ;;
    esac
  done
fi

# Demanglers differ on whether the template argument reads <4> or <4u>.
actual=$(printf '%s\n' "$mangled" | c++filt | sed 's/<4u>/<4>/g' | LC_ALL=C sort -u)
wanted=$(LC_ALL=C sort -u "$expected")
if [ "$actual" != "$wanted" ]; then
  echo "$library: export table differs from $expected" >&2
  diff <(printf '%s\n' "$wanted") <(printf '%s\n' "$actual") | sed -n 's/^</missing:/p; s/^>/unexpected:/p' >&2
  exit 1
fi
echo "$library: $(printf '%s\n' "$actual" | wc -l) exported names, as expected"
