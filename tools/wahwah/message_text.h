// User text inside the tool's one-line messages.
#pragma once

#include <string>

namespace wahwah {

// `text` as one printable line: control characters (C1 and bidirectional controls
// included), backslashes and bytes that are not well-formed UTF-8 as \n, \t, \\, \xNN
// escapes. For messages only: files keep their names as given.
std::string printable(const std::string& text);

// `text` with what a terminal would obey escaped as printable() does (control
// characters, malformed UTF-8), but backslashes kept: for a whole message whose caller
// text was already made printable, so that nothing is escaped twice.
std::string controls_escaped(const std::string& text);

// printable(text) in single quotes: how messages name a file or a value.
std::string in_quotes(const std::string& text);

}  // namespace wahwah
