// Running code where it cannot make a system call: a child process under seccomp's
// strict mode, in which any system call but read, write, _exit and sigreturn kills it
// with SIGKILL. Linux only.
#pragma once

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace wahkern::test {

// How a child ended.
struct ChildEnd {
    bool exited = false;
    int status = -1;  // exit status, or the signal that ended it
    std::string describe() const
    {
        return exited ? "exited with status " + std::to_string(status)
                      : "killed by signal " + std::to_string(status) +
                            (status == SIGKILL ? " (a system call under strict mode)" : "");
    }
};

// Forks; the child enters strict mode and runs `body`, whose int result becomes its exit
// status through the exit system call itself (exit_group, which exit() uses, is not
// allowed in strict mode). Everything `body` needs must be prepared before: it may not
// allocate, open or print.
template <class Body> ChildEnd run_in_strict_mode(Body&& body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 99);
        const int status = body();
        syscall(SYS_exit, status);
    }
    ChildEnd end;
    int raw = 0;
    if (pid < 0 || waitpid(pid, &raw, 0) != pid) return end;
    if (WIFEXITED(raw)) {
        end.exited = true;
        end.status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        end.status = WTERMSIG(raw);
    }
    return end;
}

}  // namespace wahkern::test
