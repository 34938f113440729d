// Drawing with gnuplot, run as a child process (no shell) with the data and the script
// on its standard input. The data is always written next to the pictures as well, so
// that it survives when gnuplot is missing.
#pragma once

#include <string>
#include <vector>

namespace wahwah {

struct Figure {
    std::string prefix;  // output path without extension: <prefix>.dat, .png, .svg
    std::string data;    // the table, whitespace-separated columns, '#' comments
    std::string script;  // gnuplot commands that plot from the datablock $data
};

// Writes <prefix>.dat and draws <prefix>.png (pngcairo) and <prefix>.svg. Returns the
// files written. When gnuplot cannot be started it says so on stderr and returns only
// the data file; a gnuplot that fails throws ToolError. The program is "gnuplot" on the
// PATH unless WAHWAH_GNUPLOT names another.
std::vector<std::string> draw(const Figure& figure);

// A string as a gnuplot single-quoted literal.
std::string gnuplot_quote(const std::string& text);

}  // namespace wahwah
