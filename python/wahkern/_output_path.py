"""Where an output really goes, settled before any audio is processed, so that a run
never fails after the work is done for a reason it could have seen at the start. The
same rules as `wahwah process`:

  new name                    created beside its folder's other files: a temporary file
                              there, renamed into place when complete
  existing regular file       replaced the same way; keeps its permission bits (and, as
                              root, its owner); a read-only one is refused, root included
  symbolic link               followed: its target is replaced, the link stays
  device, FIFO, "-" (stdout)  written straight, in place: nothing is renamed or removed;
                              a terminal is refused
  directory, dangling link    refused
"""

import errno
import os
import stat

from . import _cleanup
from ._text import in_quotes


class OutputError(Exception):
    """One line naming the output and the reason."""


def _refuse(path, reason):
    raise OutputError(f"cannot write {in_quotes(path)}: {reason}")


class OutputPath:
    def __init__(self, shown, straight=False, fd=-1, destination=None, replaces=False, st=None):
        self.shown = shown              # the path as given, for messages
        self.straight = straight        # written in place through `fd`
        self.fd = fd                    # straight: open for writing (1 for "-"); owned unless 1
        self.destination = destination  # otherwise: the regular file to create or replace
        self.replaces = replaces        # the destination exists: keep its mode and owner
        self.mode = stat.S_IMODE(st.st_mode) & 0o777 if st else 0
        self.uid = st.st_uid if st else 0
        self.gid = st.st_gid if st else 0


def _is_root():
    return hasattr(os, "geteuid") and os.geteuid() == 0


def _read_only(path, st):
    # Root may write any file; a file without a single write permission bit is read-only
    # for everyone, root included, so that `chmod a-w` protects it as it does from cp run
    # by an ordinary user.
    if _is_root():
        return st.st_mode & 0o222 == 0
    return not os.access(path, os.W_OK, effective_ids=os.access in os.supports_effective_ids)


def _straight_to(path):
    # Not O_TRUNC: a device or pipe has nothing to truncate, and a path that became a
    # regular file meanwhile is refused below rather than emptied. Opening a FIFO waits
    # for its reader, as writing to it would.
    try:
        fd = os.open(path, os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as e:
        _refuse(path, e.strerror)
    st = os.fstat(fd)
    if stat.S_ISREG(st.st_mode) or stat.S_ISDIR(st.st_mode):
        os.close(fd)
        _refuse(path, "it changed while it was opened")
    if os.isatty(fd):
        os.close(fd)
        _refuse(path, "it is a terminal; redirect it to a file or a pipe")
    return OutputPath(path, straight=True, fd=fd)


def settle(path, straight_allowed=True):
    """Settles `path`; raises OutputError naming it and the reason. Without
    `straight_allowed` (preset files, which are always files) a path that is not a
    regular file is refused."""
    if path == "-" and straight_allowed:
        if os.isatty(1):
            _refuse(path, "standard output is a terminal; redirect it to a file or a pipe")
        # A file opened with >> takes every write at its end, the header rewritten last
        # included: the audio would come out behind a header that does not describe it.
        import fcntl
        st = os.fstat(1)
        if stat.S_ISREG(st.st_mode) and fcntl.fcntl(1, fcntl.F_GETFL) & os.O_APPEND:
            _refuse(path, "standard output is a file opened for appending (>>); use > or name the file as OUT")
        return OutputPath("standard output", straight=True, fd=1)
    if path == "":
        _refuse(path, "not a file name")
    try:
        st = os.stat(path)
    except OSError as e:
        if e.errno != errno.ENOENT:
            _refuse(path, e.strerror)
        st = None
    if st is not None:
        if stat.S_ISDIR(st.st_mode):
            _refuse(path, "it is a directory")
        if not stat.S_ISREG(st.st_mode):
            if not straight_allowed:
                _refuse(path, "it is not a regular file")
            return _straight_to(path)
        if _read_only(path, st):
            _refuse(path, "it is read-only; wahkern does not replace a read-only file (make it writable or remove it)")
        # Through any symbolic links to the file itself, so that the link stays a link.
        return OutputPath(path, destination=os.path.realpath(path), replaces=True, st=st)
    if os.path.islink(path):
        _refuse(path, "it is a symbolic link to a file that does not exist")
    if os.path.basename(path) == "":
        _refuse(path, "not a file name")
    return OutputPath(path, destination=path)


_NAME_MAX = 255


def begin_temporary(where):
    """Creates the hidden temporary file that becomes `where.destination`, beside it,
    remembered for cleanup on a terminating signal, with the permissions (and, as root,
    the owner) the replaced file had or a new file gets. Returns (fd, path)."""
    folder = os.path.dirname(where.destination) or "."
    suffix = ".wahkern-"
    name = os.path.basename(where.destination)[:_NAME_MAX - 1 - len(suffix) - 8]
    import tempfile
    with _cleanup.SignalsHeld():  # created and remembered as one step
        try:
            fd, temporary = tempfile.mkstemp(prefix="." + name + suffix, dir=folder)
        except OSError as e:
            _refuse(where.shown, e.strerror)
        _cleanup.remember(temporary)
    # mkstemp makes the file private: give it the replaced file's permissions, or those
    # a new file would get.
    if not hasattr(os, "fchmod"):  # Windows: no permission bits to carry over
        return fd, temporary
    if where.replaces:
        if _is_root():
            try:
                os.fchown(fd, where.uid, where.gid)
            except OSError:
                pass
        os.fchmod(fd, where.mode)
    else:
        mask = os.umask(0)
        os.umask(mask)
        os.fchmod(fd, 0o666 & ~mask)
    return fd, temporary
