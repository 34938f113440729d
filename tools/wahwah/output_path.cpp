#include "output_path.h"

#include "audio_file.h"
#include "cleanup.h"
#include "message_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

namespace {

// A name the tool made: a regular file to replace, a new name, or a link to replace
// (never followed); nothing else.
OutputPath settle_tool_named(const std::string& path)
{
    if (path.empty() || std::filesystem::path(path).filename().empty()) refuse(path, "not a file name");
    OutputPath out;
    out.shown = path;
    out.destination = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) refuse(path, std::strerror(errno));
        return out;
    }
    if (S_ISLNK(st.st_mode)) return out;  // the new file is renamed over the link itself
    if (S_ISDIR(st.st_mode)) refuse(path, "it is a directory");
    if (!S_ISREG(st.st_mode)) refuse(path, "it is not a regular file");
    if (read_only(path, st)) {
        refuse(path, "it is read-only; wahwah does not replace a read-only file (make it writable or remove it)");
    }
    out.replaces = true;
    out.mode = st.st_mode & 0777;
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    return out;
}

}  // namespace

OutputPath settle_output(const std::string& path, Named named)
{
    if (named == Named::by_tool) return settle_tool_named(path);
    if (path == "-") {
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
        if (!S_ISREG(st.st_mode)) return straight_to(path);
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

int write_all(int fd, const std::string& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += std::size_t(n);
    }
    return 0;
}

void write_file(const OutputPath& where, const std::string& bytes)
{
    std::string temporary;
    const int fd = begin_temporary(where, temporary);
    int error = write_all(fd, bytes);
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temporary.c_str(), where.destination.c_str()) != 0) error = errno;
    if (error) ::unlink(temporary.c_str());
    cleanup::forget(temporary);
    if (error) refuse(where.shown, std::strerror(error));
}

void write_file(const std::string& path, const std::string& bytes)
{
    write_file(settle_output(path, Named::by_tool), bytes);
}

}  // namespace wahwah
