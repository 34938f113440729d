// Drawing with gnuplot, run as a child process (no shell) in a private temporary folder
// beside the pictures: it reads a script and a table under fixed names there and writes
// pictures under fixed names, which are then renamed into place. No text from the user
// ever enters the script: the title reaches gnuplot as an argument (ARG1), a string it
// displays and never runs. The data is always written next to the pictures as well, so
// that it survives when gnuplot is missing.
#pragma once

#include <string>
#include <vector>

namespace wahwah {

struct Figure {
    std::string prefix;  // output path without extension: <prefix>.dat, .png, .svg
    std::string title;   // any text, file names included
    std::string data;    // the table, whitespace-separated columns, '#' comments
    std::string script;  // gnuplot commands that plot from 'figure.dat', title ARG1
};

// Writes <prefix>.dat and draws <prefix>.png (pngcairo) and <prefix>.svg. Returns the
// files written. When gnuplot cannot be started it says so on stderr and returns only
// the data file; a gnuplot that fails throws ToolError and leaves nothing. The program
// is "gnuplot" on the PATH unless WAHWAH_GNUPLOT names another.
std::vector<std::string> draw(const Figure& figure);

// A comment line of a table: '#' and `text` made printable (one line, whatever it holds).
std::string comment_line(const std::string& text);

}  // namespace wahwah
