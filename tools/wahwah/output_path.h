// Where an output really goes, settled before any audio is processed, so that a run
// never fails after the work is done for a reason it could have seen at the start.
//
//   new name                    created beside its folder's other files: a temporary
//                               file there, renamed into place when complete
//   existing regular file       replaced the same way; keeps its permission bits (and,
//                               as root, its owner); a read-only one is refused, root included
//   symbolic link               followed: its target is replaced, the link stays
//   device, FIFO, "-" (stdout)  written straight, in place: nothing is renamed or removed;
//                               a terminal is refused
//   directory, dangling link    refused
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

// Settles `path`. Opening a FIFO waits for its reader, as writing to it would. Without
// `straight_allowed` (pictures and tables, which are always files) a path that is not
// a regular file is refused. Throws ToolError naming the path and the reason.
OutputPath settle_output(const std::string& path, bool straight_allowed = true);

// Creates the temporary file that becomes `where.destination` (not straight): hidden,
// beside it, remembered for cleanup on a terminating signal, with the permissions (and,
// as root, the owner) the replaced file had or a new file gets. Returns its descriptor;
// `temporary` receives its path. Throws ToolError naming the output and the reason.
int begin_temporary(const OutputPath& where, std::string& temporary);

// Writes `bytes` to a settled regular-file destination whole or not at all: a
// temporary file renamed into place. Throws ToolError naming the output and the reason.
void write_file(const OutputPath& where, const std::string& bytes);
// The same for `path`, settled here as a file (pictures and tables are never straight).
void write_file(const std::string& path, const std::string& bytes);

}  // namespace wahwah
