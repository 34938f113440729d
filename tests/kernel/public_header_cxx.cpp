// The public header compiles as C++ with C linkage for the entry points.
#include <wahkern/wahkern.h>

#include <type_traits>

static_assert(std::is_standard_layout_v<WahCoefficients> && std::is_trivially_copyable_v<WahState>,
              "blocks are plain records");
static_assert(std::is_same_v<decltype(&GuitarWahWahMproc), GuitarWahWahMprocFn>,
              "the function type matches the declaration");
static_assert(std::is_same_v<decltype(&GuitarWahWahSproc), GuitarWahWahSprocFn>,
              "the function type matches the declaration");
