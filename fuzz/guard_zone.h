// Poisoning of the guard zones around fuzzed buffers: under AddressSanitizer a read or a
// write into a zone is reported at once; without it the macros do nothing (the harnesses
// also fill the zones with a pattern and check it afterwards).
#pragma once

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    include <sanitizer/asan_interface.h>
#    define WAH_FUZZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#    define WAH_FUZZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#  endif
#endif
#ifndef WAH_FUZZ_POISON
#  define WAH_FUZZ_POISON(p, n) ((void)(p), (void)(n))
#  define WAH_FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
