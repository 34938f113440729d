#!/usr/bin/env bash
# Reads a built variant library and fails if the module keeps thread-local data or
# registers exit handlers of its own, or runs start-up work other than what its target
# allows. The C runtime's own start-up code may carry its usual pieces (frame_dummy and
# __do_global_dtors_aux in an ELF module; in a DLL mingw-w64's TLS directory with its two
# empty markers and its atexit table); everything else counts as the module's.
#
#   check_module_sections.sh elf LIBRARY [CONSTRUCTOR...]
#   check_module_sections.sh pe  LIBRARY OBJDUMP NM
#
# CONSTRUCTOR names the module's own static initialisers the target has (the PENTIUM4
# denormal probe); an ELF module with any other .init_array entry fails.
set -euo pipefail
kind=$1 library=$2
shift 2
status=0
problem() { echo "$library: REFUSED: $*" >&2; status=1; }

# Functions of the C runtime (start-up code, frame registration, and the mingw-w64
# C library's dtoa lock) that may register exit handlers; on i686 Windows each C name
# carries one more leading underscore.
runtime_registrars='^_?(atexit|__gcc_register_frame|__do_global_ctors|dtoa_lock|pre_c_init|_CRT_INIT(@12)?|mingw_onexit|_onexit)$'
registration_names='(cxa_atexit|cxa_thread_atexit|cxa_thread_atexit_impl|atexit|on_exit|onexit|dllonexit|register_onexit_function)'
# A call, or a tail call (x86-64 jumps to atexit at the end of a function).
exit_call="(call|jmp).*<_*${registration_names}(@|>)"

if [ "$kind" = elf ]; then
  readelf -lW "$library" | grep -qE '^\s+TLS\s' && problem "has a PT_TLS segment (thread-local data)"
  readelf -SW "$library" | grep -qE '\.(tdata|tbss)\b' && problem "has .tdata/.tbss sections (thread-local data)"
  imports=$(nm -D --undefined-only "$library" | awk '{print $NF}' | sed 's/@.*//')
  for name in __cxa_atexit atexit on_exit __cxa_thread_atexit __cxa_thread_atexit_impl __tls_get_addr ___tls_get_addr; do
    printf '%s\n' "$imports" | grep -qx "$name" && problem "imports $name (thread-local data or an exit-handler registration)"
  done
  calls=$(objdump -d --no-show-raw-insn "$library" | grep -E "$exit_call" || true)
  [ -n "$calls" ] && problem "calls an exit-handler registration: $calls"

  # .init_array and .fini_array entries, resolved through the symbol table.
  symbols=$(nm "$library" | awk '$2 ~ /^[tT]$/ {print $1, $3}')
  # The entries of an array section, in order. readelf's dump ends each line with an
  # ASCII column, so only as many bytes as the section holds are taken.
  entry_size=4
  readelf -h "$library" | grep -q 'Class:.*ELF64' && entry_size=8
  entries() {
    local bytes hex chunk le i j
    bytes=$(readelf -SW "$library" | awk -v s="$1" '{for (i = 1; i < NF; i++) if ($i == s) print $(i + 4)}')
    [ -n "$bytes" ] || return 0
    hex=$(readelf -x "$1" "$library" | awk '/^  0x/ {for (i = 2; i <= 5 && i <= NF; i++) printf "%s", $i}')
    hex=${hex:0:$((2 * 16#$bytes))}
    for ((i = 0; i < ${#hex}; i += 2 * entry_size)); do
      chunk=${hex:i:2*entry_size} le=""
      for ((j = 2 * entry_size - 2; j >= 0; j -= 2)); do le+=${chunk:j:2}; done
      printf '%x\n' $((16#$le))
    done
  }
  name_at() {
    printf '%s\n' "$symbols" | awk -v a="$1" '{ x = $1; sub(/^0+/, "", x); if (x == a) { print $2; exit } }'
  }
  for address in $(entries .fini_array); do
    name=$(name_at "$address")
    [ "$name" = __do_global_dtors_aux ] || problem ".fini_array runs ${name:-an unnamed function at 0x$address} at exit"
  done
  for address in $(entries .init_array); do
    name=$(name_at "$address")
    allowed=0
    for ok in frame_dummy "$@"; do [ "$name" = "$ok" ] && allowed=1; done
    [ $allowed = 1 ] || problem ".init_array runs ${name:-an unnamed function at 0x$address} at load"
  done
else
  objdump=$1 nm=$2
  # mingw-w64's start-up code always brings a TLS directory whose data is its two
  # markers __tls_start and __tls_end; the module's own thread-local variables would
  # lie in .tls beside them.
  tls=$("$objdump" -h "$library" | awk '$2 == ".tls" {print $3, $4}')
  if [ -n "$tls" ]; then
    read -r size vma <<<"$tls"
    lo=$((16#$vma)) hi=$((16#$vma + 16#$size)) extra=""
    while read -r address _ name; do
      a=$((16#$address))
      if [ "$a" -ge "$lo" ] && [ "$a" -lt "$hi" ]; then
        case "$name" in
          .tls*|_tls_start|_tls_end|__tls_start|__tls_end|___tls_start__|___tls_end__) ;;  # section names, markers
          *) extra="$extra $name" ;;
        esac
      fi
    done < <("$nm" "$library" | awk 'NF == 3')
    [ -n "$extra" ] && problem "keeps thread-local data of its own:$extra"
  fi
  # GCC for mingw-w64 may emulate thread-local variables in ordinary data.
  emulated=$("$nm" "$library" | awk '$3 ~ /__emutls_v\./ {print $3}')
  [ -n "$emulated" ] && problem "keeps emulated thread-local variables: $emulated"
  imports=$("$objdump" -p "$library" | sed -n '/The Import Tables/,/The Export Tables/p')
  printf '%s\n' "$imports" | grep -qE "\s_*${registration_names}$" && problem "imports an exit-handler registration"
  callers=$("$objdump" -d "$library" |
    awk -v re="$exit_call" '/^[0-9a-f]+ <.*>:$/ {fn = substr($2, 2, length($2) - 3)} $0 ~ re {print fn}' |
    sort -u)
  for fn in $callers; do
    [[ "$fn" =~ $runtime_registrars ]] || problem "$fn registers an exit handler"
  done
fi

[ $status = 0 ] && echo "$library: no thread-local data, no exit handlers, no start-up work of its own"
exit $status
