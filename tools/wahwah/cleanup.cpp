#include "cleanup.h"

#include "audio_file.h"

#include <climits>
#include <csignal>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace wahwah::cleanup {
namespace {

// The signals whose default action ends the process without a core dump, and SIGQUIT.
// SIGPIPE is ignored instead: a write to a closed pipe then fails with a message.
struct HandledSignal {
    int number;
    const char* name;
};
constexpr HandledSignal kSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"}, {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
};

struct Entry {
    char path[PATH_MAX];
    volatile sig_atomic_t in_use;  // set last when adding, cleared first when forgetting
    bool folder;
};

// Files in progress: at most an output and its temporary, and a plot folder with its
// three pictures and data.
Entry g_entries[8];
volatile sig_atomic_t g_child = 0;

void write_text(const char* text)
{
    (void)!::write(2, text, std::strlen(text));
}

extern "C" void on_terminating_signal(int signal_number)
{
    if (const pid_t child = g_child; child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    bool removed = false;
    // Files before folders: a folder is removed only once it is empty.
    for (int pass = 0; pass < 2; ++pass) {
        for (Entry& e : g_entries) {
            if (!e.in_use || e.folder != (pass == 1)) continue;
            if ((e.folder ? ::rmdir(e.path) : ::unlink(e.path)) == 0) removed = true;
        }
    }
    write_text("\nwahwah: interrupted by ");
    const char* name = "a signal";
    for (const HandledSignal& s : kSignals) {
        if (s.number == signal_number) name = s.name;
    }
    write_text(name);
    write_text(removed ? "; the unfinished output was removed\n" : "\n");
    std::signal(signal_number, SIG_DFL);
    ::raise(signal_number);  // delivered when the handler returns: the status says which signal
}

sigset_t terminating_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const HandledSignal& s : kSignals)
        sigaddset(&set, s.number);
    return set;
}

}  // namespace

void install()
{
    struct sigaction action {};
    action.sa_handler = on_terminating_signal;
    action.sa_mask = terminating_set();  // one cleanup at a time
    for (const HandledSignal& s : kSignals) {
        struct sigaction old {};
        ::sigaction(s.number, nullptr, &old);
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (old.sa_handler == SIG_IGN && s.number != SIGINT && s.number != SIGTERM) continue;
        ::sigaction(s.number, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

void remember(const std::string& path, bool folder)
{
    if (path.size() >= PATH_MAX) throw ToolError("cannot write '" + path + "': the path is too long");
    SignalsHeld held;
    for (Entry& e : g_entries) {
        if (e.in_use) continue;
        std::memcpy(e.path, path.c_str(), path.size() + 1);
        e.folder = folder;
        e.in_use = 1;
        return;
    }
    throw ToolError("cannot write '" + path + "': too many files in progress");
}

void forget(const std::string& path)
{
    SignalsHeld held;
    for (Entry& e : g_entries) {
        if (e.in_use && path == e.path) {
            e.in_use = 0;
            return;
        }
    }
}

void child_running(pid_t pid)
{
    g_child = pid;
}

SignalsHeld::SignalsHeld()
{
    const sigset_t set = terminating_set();
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld()
{
    ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace wahwah::cleanup
