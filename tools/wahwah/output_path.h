// Where an output really goes, settled before any audio is processed, so that a run
// never fails after the work is done for a reason it could have seen at the start.
//
// An output the user named (process OUT):
//   new name                    created beside its folder's other files: a temporary
//                               file there, renamed into place when complete
//   existing regular file       replaced the same way; keeps its permission bits (and,
//                               as root, its owner); a read-only one is refused, root included
//   symbolic link               followed: its target is replaced, the link stays
//   device, FIFO, "-" (stdout)  written straight, in place: nothing is renamed or removed;
//                               a terminal is refused
//   directory, dangling link    refused
//
// A file the tool names itself (the demo's files, pictures and tables) is never written
// through a link, whoever planted it: a new file is created beside the name and renamed
// over it, so a symbolic link there is replaced by the file and what it pointed to is
// left alone; an existing regular file is replaced as above; anything else (device,
// FIFO, socket, directory) is refused.
#pragma once

#include <string>

#include <sys/types.h>

namespace wahwah {

struct OutputPath {
    std::string shown;        // the path as given, for messages
    bool straight = false;    // written in place through `fd`
    int fd = -1;              // straight: open for writing (1 for "-"); owned unless 1
    std::string destination;  // otherwise: the regular file to create or replace
    bool replaces = false;    // the destination exists: keep `mode`, `uid`, `gid`
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

enum class Named {
    by_user,  // OUT: links followed, devices and FIFOs written straight
    by_tool,  // a name the tool made: never through a link, always a regular file
};

// Settles `path`. Opening a FIFO waits for its reader, as writing to it would. Throws
// ToolError naming the path and the reason.
OutputPath settle_output(const std::string& path, Named named);

// Creates the temporary file that becomes `where.destination` (not straight): hidden,
// beside it, remembered for cleanup on a terminating signal, with the permissions (and,
// as root, the owner) the replaced file had or a new file gets. Returns its descriptor;
// `temporary` receives its path. Throws ToolError naming the output and the reason.
int begin_temporary(const OutputPath& where, std::string& temporary);

// Writes `bytes` to a settled regular-file destination whole or not at all: a
// temporary file, written through the descriptor that created it, renamed into place.
// Throws ToolError naming the output and the reason.
void write_file(const OutputPath& where, const std::string& bytes);
// The same for a file the tool names itself at `path`.
void write_file(const std::string& path, const std::string& bytes);

// Writes all of `bytes` to `fd`; returns 0 or the errno of the failure.
int write_all(int fd, const std::string& bytes);

}  // namespace wahwah
