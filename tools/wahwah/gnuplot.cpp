#include "gnuplot.h"

#include "audio_file.h"
#include "cleanup.h"
#include "message_text.h"
#include "output_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wahwah {
namespace {

namespace fs = std::filesystem;

// The fixed names inside the private folder.
constexpr const char* kScript = "figure.gp";
constexpr const char* kData = "figure.dat";
constexpr const char* kPng = "figure.png";
constexpr const char* kSvg = "figure.svg";

// A private folder beside the pictures, removed with whatever is left in it, by the
// destructor or by a terminating signal. Everything in it is reached through a
// descriptor of the folder itself, so that whoever may rename things in the folder
// around it (another user's shared folder) cannot swap it for one of their own.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& beside)
    {
        fs::path directory = fs::path(beside).parent_path();
        if (directory.empty()) directory = ".";
        std::string pattern = (directory / ".wahwah-plot-XXXXXX").string();
        cleanup::SignalsHeld held;
        if (!::mkdtemp(pattern.data())) {
            throw ToolError("cannot write " + in_quotes(beside) + ": " + std::strerror(errno));
        }
        path_ = pattern;
        cleanup::remember(path_, true);
        for (const char* name : {kScript, kData, kPng, kSvg})
            cleanup::remember(file(name));
        fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
            const int error = fd_ < 0 ? errno : EPERM;
            remove();
            throw ToolError("cannot write " + in_quotes(beside) + ": its private folder was replaced (" +
                            std::strerror(error) + ")");
        }
    }
    ~PrivateFolder() { remove(); }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    std::string file(const char* name) const { return (fs::path(path_) / name).string(); }
    int fd() const { return fd_; }

private:
    void remove() noexcept
    {
        for (const char* name : {kScript, kData, kPng, kSvg}) {
            if (fd_ >= 0) ::unlinkat(fd_, name, 0);
            cleanup::forget(file(name));
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        ::rmdir(path_.c_str());
        cleanup::forget(path_);
    }

    std::string path_;
    int fd_ = -1;
};

// A new file in the private folder, never through a link.
void write_text(const PrivateFolder& folder, const char* name, const std::string& text, const std::string& shown)
{
    const int fd = ::openat(folder.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : write_all(fd, text);
    if (fd >= 0 && ::close(fd) != 0 && !error) error = errno;
    if (error) throw ToolError("cannot write " + in_quotes(shown) + ": " + std::strerror(error));
}

// Moves a finished file from the private folder to its settled destination (a name the
// tool made: a link there is replaced, never followed). A destination on another file
// system gets a copy written beside it, so that it is still replaced by one rename,
// whole or not at all.
void move_into_place(const PrivateFolder& folder, const char* name, const OutputPath& to)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmodat(folder.fd(), name, to.replaces ? to.mode : 0666 & ~mask, 0);
    if (::renameat(folder.fd(), name, AT_FDCWD, to.destination.c_str()) == 0) return;
    if (errno != EXDEV) throw ToolError("cannot write " + in_quotes(to.shown) + ": " + std::strerror(errno));
    const int fd = ::openat(folder.fd(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, std::size_t(n));
    if (fd >= 0) ::close(fd);
    write_file(to, bytes);
}

// A picture's prefix is a path without extension: one that is empty, ends in a slash or
// names something other than a regular file would give hidden names, default names or
// files beside a device.
void check_prefix(const std::string& prefix)
{
    const auto refuse = [&](const std::string& reason) {
        throw ToolError("-o " + in_quotes(prefix) + ": " + reason + "; give a path without extension (-o DIR/NAME)");
    };
    if (prefix.empty()) refuse("an empty prefix names no file");
    if (prefix.back() == '/') refuse("a prefix ending in '/' names a folder, not a file");
    struct stat st;
    if (::stat(prefix.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        refuse(S_ISDIR(st.st_mode) ? "it is a directory" : "it names a device, FIFO or socket");
    }
}

// Runs gnuplot on the script in `folder` with the title as ARG1. Returns false when the
// program could not be started at all; throws ToolError when it ran and failed.
bool run_gnuplot(const std::string& program, int folder_fd, const std::string& title, const std::string& what)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addfchdir_np(&actions, folder_fd);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-c"), const_cast<char*>(kScript),
                    const_cast<char*>(title.c_str()), nullptr};
    // gnuplot starts with no signal blocked and SIGPIPE at its default, not as we hold them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, pipe_signal;
    sigemptyset(&none);
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int error;
    {
        cleanup::SignalsHeld held;  // started and remembered as one step
        error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
        if (error == 0) cleanup::child_running(pid);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    // Waits for the end without reaping, then reaps and forgets the child as one step: a
    // signal in between must not kill a pid that may already belong to another process.
    siginfo_t ended{};
    while (::waitid(P_PID, id_t(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    int status = 0;
    {
        cleanup::SignalsHeld held;
        ::waitpid(pid, &status, 0);
        cleanup::child_running(0);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return false;  // exec failed in the child
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw ToolError("gnuplot failed drawing " + in_quotes(what) + " (see its message above)");
    }
    return true;
}

}  // namespace

std::string comment_line(const std::string& text)
{
    return "# " + printable(text) + "\n";
}

std::vector<std::string> draw(const Figure& figure)
{
    check_prefix(figure.prefix);
    const std::string dat = figure.prefix + ".dat", png = figure.prefix + ".png", svg = figure.prefix + ".svg";
    // Every destination is settled before anything is drawn.
    const OutputPath dat_to = settle_output(dat, Named::by_tool), png_to = settle_output(png, Named::by_tool),
                     svg_to = settle_output(svg, Named::by_tool);
    const PrivateFolder folder(figure.prefix);

    std::string script;
    script += "set terminal pngcairo size 960,600 enhanced font 'Sans,11'\n";
    script += std::string("set output '") + kPng + "'\n";
    script += "set title ARG1 noenhanced\n";
    script += figure.script;
    script += "set terminal svg size 960,600 dynamic enhanced font 'Sans,11'\n";
    script += std::string("set output '") + kSvg + "'\n";
    script += "replot\nunset output\n";
    write_text(folder, kData, figure.data, dat);
    write_text(folder, kScript, script, dat);

    const char* custom = std::getenv("WAHWAH_GNUPLOT");
    std::string program = custom && *custom ? custom : "gnuplot";
    // gnuplot starts in the private folder: a relative path to it must not move with it.
    if (program.find('/') != std::string::npos) program = fs::absolute(program).string();
    if (!run_gnuplot(program, folder.fd(), figure.title, png)) {
        move_into_place(folder, kData, dat_to);
        std::fprintf(stderr, "wahwah: gnuplot not found (Debian package gnuplot-nox); wrote the data to %s\n",
                     printable(dat).c_str());
        return {dat};
    }
    move_into_place(folder, kPng, png_to);
    move_into_place(folder, kSvg, svg_to);
    move_into_place(folder, kData, dat_to);
    return {png, svg, dat};
}

}  // namespace wahwah
