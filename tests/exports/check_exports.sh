#!/usr/bin/env bash
# Compares a variant library's export table with the expected list, checks that the table
# carries the library's own name (a DLL's export Name, an ELF SONAME of the file's name),
# and that the library needs nothing but the operating system and the C runtime: a DLL
# imports only those, and no library refers to the C++ runtime (libstdc++, the exception
# personality, the unwinder), which the string class has no use for.
#
#   check_exports.sh elf|pe LIBRARY EXPECTED [OBJDUMP [SANITIZER_RUNTIMES]]
#
# SANITIZER_RUNTIMES, "yes" in an instrumented build, allows the sanitizers' libraries and
# what their link adds (libstdc++ and libm come with UndefinedBehaviorSanitizer's); the
# library's own references are still checked.
#
# Names are compared demangled, one per overload: the Itanium ABI's complete- and
# base-object constructor and destructor symbols demangle to the same name.
set -euo pipefail
kind=$1 library=$2 expected=$3 objdump=${4:-objdump} sanitizers=${5:-no}

file=$(basename "$library")
cxx_runtime='__gxx_personality|_Unwind_|__cxa_(allocate|begin|end|throw|rethrow|guard|pure_virtual)|__dynamic_cast'
if [ "$kind" = elf ]; then
  mangled=$(nm -D --defined-only "$library" | awk '{print $3}')
  soname=$("$objdump" -p "$library" | awk '$1 == "SONAME" {print $2}')
  case "$file" in
    "$soname"|"$soname".*) ;;
    *) echo "$library: SONAME '$soname' is not the library's name" >&2; exit 1 ;;
  esac
  for needed in $("$objdump" -p "$library" | awk '$1 == "NEEDED" {print $2}'); do
    case "$needed" in
      libc.so.*) ;;
      libasan.so.*|libubsan.so.*|libstdc++.so.*|libm.so.*)
        [ "$sanitizers" = yes ] || { echo "$library needs $needed; only the C library is allowed" >&2; exit 1; } ;;
      *) echo "$library needs $needed; only the C library is allowed" >&2; exit 1 ;;
    esac
  done
  # Undefined C++ names (mangled _Z...) would come from the C++ runtime as well.
  cxx=$(nm -D --undefined-only "$library" | awk '{print $NF}' | grep -E "$cxx_runtime|^_Z" || true)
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
  # The C++ runtime is linked statically into a DLL that needs it: look for its names
  # in the symbol table.
  cxx=$("$objdump" -t "$library" | grep -oE "$cxx_runtime[A-Za-z0-9_]*" | sort -u || true)
fi
if [ -n "$cxx" ]; then
  echo "$library refers to the C++ runtime:" $cxx >&2
  exit 1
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
