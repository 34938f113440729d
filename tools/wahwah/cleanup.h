// What a terminating signal must not leave behind. The files and folders a run is
// still making are registered here; SIGINT, SIGTERM, SIGHUP and the other signals that
// end a process by default remove them, say so on stderr and end the program with the
// signal, whatever it was doing (waiting on a FIFO included). The handler only calls
// kill, waitpid, unlink, rmdir, write and raise on what was stored beforehand, all
// async-signal-safe.
#pragma once

#include <string>

#include <signal.h>
#include <sys/types.h>

namespace wahwah::cleanup {

// Installs the handlers. Call once, before anything is registered.
void install();

// Removes `path` (a file, or an empty folder when `folder`) if a terminating signal
// arrives before forget(path). Paths longer than PATH_MAX or beyond the table's room
// throw ToolError: a file that could not be cleaned up is not begun.
void remember(const std::string& path, bool folder = false);
void forget(const std::string& path);

// A child process (gnuplot) still writing into a remembered folder: a terminating signal
// kills and reaps it first, so that the folder can be emptied. 0: none.
void child_running(pid_t pid);

// Blocks the terminating signals for its lifetime, so that creating a file and
// remembering it happen as one step.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_;
};

}  // namespace wahwah::cleanup
