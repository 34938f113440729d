#include "gnuplot.h"

#include "audio_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wahwah {
namespace {

// Starts `program` with its stdin on a pipe and feeds it `input`. Returns false when the
// program could not be started at all; throws ToolError when it ran and failed.
bool run_with_input(const std::string& program, const std::string& input, const std::string& what)
{
    int fds[2];
    if (::pipe(fds) != 0) throw ToolError(std::string("cannot start gnuplot: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid;
    const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (error != 0) {
        ::close(fds[1]);
        return false;
    }
    const char* p = input.data();
    std::size_t left = input.size();
    while (left > 0) {
        const ssize_t n = ::write(fds[1], p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // gnuplot went away; its status tells why
        p += n;
        left -= std::size_t(n);
    }
    ::close(fds[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return false;  // exec failed in the child
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw ToolError("gnuplot failed drawing " + what + " (see its message above)");
    }
    return true;
}

}  // namespace

std::string gnuplot_quote(const std::string& text)
{
    std::string q = "'";
    for (char c : text) {
        q += c;
        if (c == '\'') q += '\'';  // '' is a quote inside '...'
    }
    return q + "'";
}

std::vector<std::string> draw(const Figure& figure)
{
    const std::string dat = figure.prefix + ".dat", png = figure.prefix + ".png", svg = figure.prefix + ".svg";
    {
        std::ofstream out(dat);
        out << figure.data;
        if (!out) throw ToolError("cannot write '" + dat + "'");
    }
    std::string script;
    script += "$data << EOD\n" + figure.data + "EOD\n";
    script += "set terminal pngcairo size 960,600 enhanced font 'Sans,11'\n";
    script += "set output " + gnuplot_quote(png) + "\n";
    script += figure.script;
    script += "set terminal svg size 960,600 dynamic enhanced font 'Sans,11'\n";
    script += "set output " + gnuplot_quote(svg) + "\n";
    script += "replot\nunset output\n";

    const char* custom = std::getenv("WAHWAH_GNUPLOT");
    const std::string program = custom && *custom ? custom : "gnuplot";
    if (!run_with_input(program, script, png)) {
        std::fprintf(stderr, "wahwah: gnuplot not found (Debian package gnuplot-nox); wrote the data to %s\n",
                     dat.c_str());
        return {dat};
    }
    return {png, svg, dat};
}

}  // namespace wahwah
