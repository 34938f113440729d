#include "output_path.h"

#include "audio_file.h"
#include "cleanup.h"
#include "message_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wahwah {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& reason)
{
    throw ToolError("cannot write '" + printable(path) + "': " + reason);
}

// Root may write any file; a file without a single write permission bit is read-only
// for everyone, root included, so that `chmod a-w` protects it from wahwah as from cp
// run by an ordinary user.
bool read_only(const std::string& path, const struct stat& st)
{
    if (::geteuid() == 0) return (st.st_mode & 0222) == 0;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
}

OutputPath straight_to(const std::string& path)
{
    OutputPath out;
    out.shown = path;
    out.straight = true;
    // Not O_TRUNC: a device or pipe has nothing to truncate, and a path that became a
    // regular file meanwhile is refused below rather than emptied.
    out.fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out.fd < 0) refuse(path, std::strerror(errno));
    struct stat st;
    if (::fstat(out.fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        ::close(out.fd);
        refuse(path, "it changed while it was opened");
    }
    if (::isatty(out.fd)) {  // /dev/stdout or /dev/tty: audio would garble the screen
        ::close(out.fd);
        refuse(path, "it is a terminal; redirect it to a file or a pipe");
    }
    return out;
}

}  // namespace

OutputPath settle_output(const std::string& path, bool straight_allowed)
{
    if (path == "-" && straight_allowed) {
        if (::isatty(1)) refuse(path, "standard output is a terminal; redirect it to a file or a pipe");
        // A file opened with >> takes every write at its end, the header rewritten last
        // included: the audio would come out behind a header that does not describe it.
        struct stat st;
        if (::fstat(1, &st) == 0 && S_ISREG(st.st_mode) && (::fcntl(1, F_GETFL) & O_APPEND)) {
            refuse(path, "standard output is a file opened for appending (>>); use > or name the file as OUT");
        }
        OutputPath out;
        out.shown = "standard output";
        out.straight = true;
        out.fd = 1;
        return out;
    }
    if (path.empty()) refuse(path, "not a file name");
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) refuse(path, "it is a directory");
        if (!S_ISREG(st.st_mode)) {
            if (!straight_allowed) refuse(path, "it is not a regular file");
            return straight_to(path);
        }
        if (read_only(path, st)) {
            refuse(path, "it is read-only; wahwah does not replace a read-only file (make it writable or remove it)");
        }
        OutputPath out;
        out.shown = path;
        // Through any symbolic links to the file itself, so that the link stays a link.
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved)) refuse(path, std::strerror(errno));
        out.destination = resolved;
        out.replaces = true;
        out.mode = st.st_mode & 0777;
        out.uid = st.st_uid;
        out.gid = st.st_gid;
        return out;
    }
    if (errno != ENOENT) refuse(path, std::strerror(errno));
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        refuse(path, "it is a symbolic link to a file that does not exist");
    }
    if (std::filesystem::path(path).filename().empty()) refuse(path, "not a file name");
    OutputPath out;
    out.shown = path;
    out.destination = path;
    return out;
}

int begin_temporary(const OutputPath& where, std::string& temporary)
{
    const std::filesystem::path destination(where.destination);
    std::filesystem::path directory = destination.parent_path();
    if (directory.empty()) directory = ".";
    // ".NAME.wahwah-XXXXXX", NAME shortened where the whole would pass the longest name a
    // folder holds: the destination may itself be a name of that length.
    const std::string suffix = ".wahwah-XXXXXX";
    const std::string name = destination.filename().string().substr(0, NAME_MAX - 1 - suffix.size());
    std::string pattern = (directory / ("." + name + suffix)).string();
    int fd;
    {
        cleanup::SignalsHeld held;  // created and remembered as one step
        fd = ::mkstemp(pattern.data());
        if (fd < 0) refuse(where.shown, std::strerror(errno));
        temporary = pattern;
        cleanup::remember(temporary);
    }
    // mkstemp makes the file private: give it the replaced file's permissions, or those a
    // new file would get.
    if (where.replaces) {
        if (::geteuid() == 0) (void)!::fchown(fd, where.uid, where.gid);
        ::fchmod(fd, where.mode);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    return fd;
}

void write_file(const OutputPath& where, const std::string& bytes)
{
    std::string temporary;
    ::close(begin_temporary(where, temporary));
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    int error = 0;
    if (!out) {
        error = errno ? errno : EIO;
    } else if (::rename(temporary.c_str(), where.destination.c_str()) != 0) {
        error = errno;
    }
    if (error) ::unlink(temporary.c_str());
    cleanup::forget(temporary);
    if (error) refuse(where.shown, std::strerror(error));
}

void write_file(const std::string& path, const std::string& bytes) { write_file(settle_output(path, false), bytes); }

}  // namespace wahwah
