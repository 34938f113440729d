"""What a terminating signal must not leave behind. The files a run is still making are
registered here; SIGINT, SIGTERM, SIGHUP and the other signals that end a process by
default remove them, say so on stderr and end the program with the signal, whatever it
was doing (waiting on a FIFO included). A signal that whoever started us ignored (nohup)
stays ignored, SIGINT and SIGTERM apart."""

import os
import signal

_SIGNALS = [getattr(signal, name) for name in (
    "SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM", "SIGALRM", "SIGUSR1", "SIGUSR2", "SIGXCPU", "SIGXFSZ",
    "SIGVTALRM", "SIGPROF") if hasattr(signal, name)]

_in_progress = []  # paths, in the order they were begun
_program = "wahkern"


def _on_terminating_signal(number, _frame):
    removed = False
    for path in list(_in_progress):
        try:
            os.unlink(path)
            removed = True
        except OSError:
            pass
    _in_progress.clear()
    name = signal.Signals(number).name
    os.write(2, f"\n{_program}: interrupted by {name}{'; the unfinished output was removed' if removed else ''}\n"
             .encode())
    signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [number])
    os.kill(os.getpid(), number)  # the status says which signal


def install(program="wahkern"):
    """Installs the handlers (the command line's; a library user keeps their own)."""
    global _program
    _program = program
    for number in _SIGNALS:
        if signal.getsignal(number) == signal.SIG_IGN and number not in (signal.SIGINT, signal.SIGTERM):
            continue
        signal.signal(number, _on_terminating_signal)


class SignalsHeld:
    """Holds the terminating signals back for its lifetime, so that creating a file and
    remembering it happen as one step."""

    def __enter__(self):
        # Windows has no signal mask (nor the signals that would need one).
        self._saved = signal.pthread_sigmask(signal.SIG_BLOCK, _SIGNALS) if hasattr(signal, "pthread_sigmask") else None
        return self

    def __exit__(self, *_):
        if self._saved is not None:
            signal.pthread_sigmask(signal.SIG_SETMASK, self._saved)
        return False


def remember(path):
    _in_progress.append(path)


def forget(path):
    with SignalsHeld():
        if path in _in_progress:
            _in_progress.remove(path)
