// Text a message repeats from its caller, made safe to print: nothing in it can move a
// terminal's cursor, change its colours or reorder what follows.
#pragma once

#include <string>

namespace wahkern {

// `text` with every control character written as an escape: C0 controls and DEL as
// \xNN, C1 controls and the bidirectional embeddings, overrides and isolates as \uNNNN,
// and every byte that is not part of well-formed UTF-8 as \xNN. Other text, non-ASCII
// letters included, is unchanged.
std::string escaped_controls(const std::string& text);

}  // namespace wahkern
