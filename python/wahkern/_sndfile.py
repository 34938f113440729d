"""Audio files through libsndfile (the library python3-soundfile loads, through its cffi
handle), as `wahwah process` reads and writes them: an input read in blocks whose length
is checked against what its header announced, and an output that goes where
_output_path settles, a regular file through a temporary file renamed into place only
when complete."""

import math
import os
import re
import stat

import numpy as np
from soundfile import _ffi, _snd

from . import _cleanup, _output_path
from ._text import in_quotes, printable

# libsndfile's format codes and commands (its ABI, fixed since 1.0).
WAV, AIFF, AU, W64, WAVEX, FLAC, CAF, OGG, RF64 = (0x010000, 0x020000, 0x030000, 0x0B0000, 0x130000, 0x170000,
                                                   0x180000, 0x200000, 0x220000)
PCM_S8, PCM_16, PCM_24, PCM_32, PCM_U8, FLOAT, DOUBLE, ULAW, ALAW, VORBIS = (1, 2, 3, 4, 5, 6, 7, 0x10, 0x11, 0x60)
TYPEMASK, SUBMASK = 0x0FFF0000, 0x0000FFFF
_SFC_GET_LOG_INFO = 0x1001
_SFC_GET_FORMAT_INFO = 0x1028
_SFC_SET_CLIPPING = 0x10C0
_SFC_RF64_AUTO_DOWNGRADE = 0x1210
_SFM_READ, _SFM_WRITE = 0x10, 0x20
SF_COUNT_MAX = 0x7FFFFFFFFFFFFFFF
_SEEK_SET = 0

# The containers whose sizes are 32-bit: the audio must stay below 4 GiB, less room for
# the header chunks.
_THIRTY_TWO_BIT_LIMIT = 0xFFFFFFFF - 65536


class AudioError(Exception):
    """A failure to report: one line naming the file or the value."""


def _strerror(handle=None):
    return _ffi.string(_snd.sf_strerror(handle if handle is not None else _ffi.NULL)).decode(errors="replace")


def _log(handle):
    text = _ffi.new("char[]", 8192)
    _snd.sf_command(handle, _SFC_GET_LOG_INFO, text, 8192)
    return _ffi.string(text).decode(errors="replace")


_CALCULATED = re.compile(r"\*\*\* Calculated frame count (\d+) does not match value from '.{4}' chunk of (\d+)")


def truncation_in(handle):
    """When libsndfile found less in the file than its header announces, in any
    container, one line saying so; otherwise "". libsndfile trims the frame count it
    reports to what the file holds (WAV, AIFF, AU, W64, RF64), so what the header
    announced is only in its log: "data : 1526400 (should be 956)" ("SSND" in AIFF,
    "Data Size" in AU; the outer "RIFF", "riff", "FORM" or "Riff size" likewise), RF64's
    frame count as a "Calculated frame count" that "does not match", an Ogg stream that
    stops before its last page as one that "ended unexpectedly". A length of 0xFFFFFFFF
    marks a streamed file whose length was never filled in, not a truncation."""
    for line in _log(handle).splitlines():
        if "ended unexpectedly" in line:
            return "the stream ends without its end-of-stream mark"
        m = _CALCULATED.search(line)
        if m and int(m.group(1)) < int(m.group(2)):
            return f"its header announces {m.group(2)} frames, the file holds {m.group(1)}"
        colon, should = line.find(":"), line.find("(should be")
        if colon < 0 or should < 0 or not line.strip():
            continue
        chunk = line[:colon].strip()
        audio = chunk in ("data", "SSND", "Data Size")
        outer = chunk in ("RIFF", "riff", "FORM", "Riff size")
        if not (audio or outer):
            continue
        announced = _leading_number(line[colon + 1:])
        held = _leading_number(line[should + 10:])
        # An outer size a few bytes long is a writer's rounding (a missing pad byte).
        if announced == 0xFFFFFFFF or announced <= held or (outer and announced - held <= 8):
            continue
        return f"its header announces {announced} bytes{' of audio' if audio else ''}, the file holds {held}"
    return ""


def _leading_number(text):
    m = re.match(r"\s*(\d+)", text)
    return int(m.group(1)) if m else 0


class InputFile:
    """An audio file open for reading; every failure raises AudioError naming it."""

    def __init__(self, path):
        self.path = path
        self._handle = None
        self._read = 0
        try:
            st = os.stat(path)
        except OSError as e:
            raise AudioError(f"cannot read {in_quotes(path)}: {e.strerror}") from None
        if stat.S_ISDIR(st.st_mode):
            raise AudioError(f"cannot read {in_quotes(path)}: it is a directory")
        self._info = _ffi.new("SF_INFO*")
        # A FIFO blocks here until something writes to it; a signal still ends the program.
        handle = _snd.sf_open(os.fsencode(path), _SFM_READ, self._info)
        if handle == _ffi.NULL:
            raise AudioError(f"cannot read {in_quotes(path)}: {_strerror()}")
        self._handle = handle
        truncated = truncation_in(handle)
        if truncated:
            self.close()
            raise AudioError(f"cannot read {in_quotes(path)}: the file is truncated ({truncated})")

    @property
    def frames(self):
        return self._info.frames  # SF_COUNT_MAX when unknown (a pipe, some Ogg files)

    channels = property(lambda self: self._info.channels)
    sample_rate = property(lambda self: self._info.samplerate)
    format = property(lambda self: self._info.format)
    seekable = property(lambda self: bool(self._info.seekable))
    length_known = property(lambda self: self._info.frames != SF_COUNT_MAX)

    def read_into(self, buffer):
        """Reads up to len(buffer) frames into `buffer` (float32, C-contiguous, one row
        a frame); returns how many (0 at the end)."""
        want = buffer.shape[0]
        got = _snd.sf_readf_float(self._handle, _ffi.cast("float*", buffer.ctypes.data), want)
        if got < want and _snd.sf_error(self._handle) != 0:
            raise AudioError(f"cannot read {in_quotes(self.path)}: {_strerror(self._handle)}")
        self._read += got
        return got

    def rewind(self):
        if not self.seekable or _snd.sf_seek(self._handle, 0, _SEEK_SET) != 0:
            raise AudioError(f"cannot read {in_quotes(self.path)} twice: it cannot seek (a pipe?)")
        self._read = 0

    def check_complete(self):
        """At the end: refuses a file that held fewer frames than its header announced."""
        truncated = truncation_in(self._handle)
        if truncated:
            raise AudioError(f"cannot read {in_quotes(self.path)}: the file is truncated ({truncated})")
        if self.length_known and self._read < self.frames:
            raise AudioError(f"cannot read {in_quotes(self.path)}: the file is truncated (its header announces "
                             f"{self.frames} frames, it ended after {self._read}; cut short, or shrinking while it "
                             f"was read)")

    def close(self):
        if self._handle is not None:
            _snd.sf_close(self._handle)
            self._handle = None


def _sample_bytes(fmt):
    return {PCM_S8: 1, PCM_U8: 1, ULAW: 1, ALAW: 1, PCM_16: 2, PCM_24: 3, PCM_32: 4, FLOAT: 4,
            DOUBLE: 8}.get(fmt & SUBMASK, 0)


def _is_float(fmt):
    return fmt & SUBMASK in (FLOAT, DOUBLE)


def _gib(n):
    return f"{n / (1024.0 ** 3):.2f} GiB"


def _format_check(fmt, channels, rate):
    info = _ffi.new("SF_INFO*")
    info.format, info.channels, info.samplerate = fmt, channels, rate
    return bool(_snd.sf_format_check(info))


def _can_stream(fmt, channels, rate):
    """Whether libsndfile can write this format into a pipe: asked of a pipe of our own,
    so that a format that cannot stream is refused before anything reaches the real one."""
    import fcntl
    r, w = os.pipe()
    try:
        fcntl.fcntl(w, fcntl.F_SETFL, os.O_NONBLOCK)
        info = _ffi.new("SF_INFO*")
        info.format, info.channels, info.samplerate = fmt, channels, rate
        handle = _snd.sf_open_fd(w, _SFM_WRITE, info, 0)
        if handle != _ffi.NULL:
            _snd.sf_close(handle)
        return handle != _ffi.NULL
    finally:
        for fd in (r, w):  # a failed open may have closed its own already
            try:
                os.close(fd)
            except OSError:
                pass


def describe_format(fmt):
    """"WAV (Microsoft), Signed 24 bit PCM" and the like, as libsndfile names them."""
    def name(code, unknown):
        info = _ffi.new("SF_FORMAT_INFO*")
        info.format = code
        if _snd.sf_command(_ffi.NULL, _SFC_GET_FORMAT_INFO, info, _ffi.sizeof("SF_FORMAT_INFO")) != 0:
            return unknown
        return _ffi.string(info.name).decode(errors="replace")
    return f"{name(fmt & TYPEMASK, 'unknown container')}, {name(fmt & SUBMASK, 'unknown encoding')}"


def integer_pcm_bits(fmt):
    """The bits of an integer PCM encoding (8, 16, 24, 32); 0 for the float, compressed
    and lossy ones, which libsndfile converts itself."""
    return {PCM_S8: 8, PCM_U8: 8, PCM_16: 16, PCM_24: 24, PCM_32: 32}.get(fmt & SUBMASK, 0)


_LARGEST_FLOAT = float(np.finfo(np.float32).max)
_GOLDEN_GAMMA = np.uint64(0x9E3779B97F4A7C15)


class IntegerConversion:
    """Float samples to the integers of a PCM file, rounded to nearest (libsndfile's own
    clipping conversion floors: a half-LSB offset toward minus infinity), held to the
    format's range, optionally with TPDF dither; as `wahwah process` converts them.

    A sample x of a b-bit file becomes round(x * 2^(b-1)) (ties to even), held to
    -2^(b-1) .. 2^(b-1) - 1: the inverse of libsndfile's reading, so an integer file
    played through unchanged comes back bit for bit. With dither, the difference of two
    uniform draws (a triangular noise of +-1 LSB) is added before rounding, one pair per
    finite sample, from splitmix64 with a fixed seed: a run is reproducible. A NaN
    becomes 0, an infinity the end of the range."""

    def __init__(self, bits, dither):
        self.scale = float(2 ** (bits - 1))
        self.low, self.high = -self.scale, self.scale - 1
        self.shift = 32 - bits
        self.dither = dither
        self.random = np.uint64(0x9E3779B97F4A7C15)  # splitmix64's state: the draws made so far

    def _uniform_pairs(self, count):
        """`count` pairs of splitmix64 draws in [0, 1), in the order they are drawn."""
        steps = np.arange(1, 2 * count + 1, dtype=np.uint64)
        with np.errstate(over="ignore"):
            z = self.random + steps * _GOLDEN_GAMMA
            self.random = z[-1] if count else self.random
            z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
            z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z ^= z >> np.uint64(31)
        draws = (z >> np.uint64(11)).astype(np.float64) * (1.0 / 9007199254740992.0)
        return draws[0::2], draws[1::2]

    def convert(self, samples, levels):
        """`samples` (float32) as int32, left-justified in 32 bits (what sf_writef_int
        takes for every integer encoding); what they hold is added to `levels`."""
        x = samples.astype(np.float64).reshape(-1)
        magnitude = np.abs(x)
        everywhere = levels.add_magnitudes(magnitude)
        np.multiply(x, self.scale, out=x)
        finite = None if everywhere else magnitude <= _LARGEST_FLOAT  # a NaN fails every comparison
        if self.dither:
            if everywhere:
                first, second = self._uniform_pairs(x.size)
                x += first - second
            else:
                at = np.flatnonzero(finite)
                first, second = self._uniform_pairs(at.size)
                x[at] += first - second
        np.rint(x, out=x)
        if not everywhere:
            with np.errstate(invalid="ignore"):
                x[~finite] = np.where(x[~finite] > 0, self.high, np.where(x[~finite] < 0, self.low, 0.0))
        if not everywhere or levels.last_top * self.scale + 1 >= self.high:  # else nothing reaches the ends
            np.clip(x, self.low, self.high, out=x)
        if self.shift:
            np.multiply(x, float(2 ** self.shift), out=x)  # exact: a power of two, within 32 bits
        return x.astype(np.int32).reshape(samples.shape)


class Levels:
    """What went into an output: its largest finite magnitude and the samples beyond full
    scale (clipped in integer and lossy formats, kept in float files)."""

    def __init__(self, format_clips):
        self.peak = 0.0
        self.last_top = 0.0  # the largest finite magnitude of the last samples added
        self.over = 0
        self.samples = 0
        self.format_clips = format_clips

    def add(self, samples):
        self.add_magnitudes(np.abs(samples))

    def add_magnitudes(self, magnitude):
        """Adds samples given as their magnitudes; returns whether every one was finite."""
        self.samples += magnitude.size
        top = float(magnitude.max()) if magnitude.size else 0.0
        everywhere = top <= _LARGEST_FLOAT  # NaN or infinity among them: reported where they came in
        if not everywhere:
            finite = magnitude[magnitude <= _LARGEST_FLOAT]
            top = float(finite.max()) if finite.size else 0.0
            self.over += int(np.count_nonzero(finite > 1))
        elif top > 1:
            self.over += int(np.count_nonzero(magnitude > 1))
        self.last_top = top
        self.peak = max(self.peak, top)
        return everywhere


class OutputFile:
    """An audio output settled and begun before any audio is processed. A WAV that
    would outgrow 4 GiB (or of a length not known beforehand) is written as RF64 (a WAV
    again if it stays smaller); a container that cannot hold the output is refused."""

    def __init__(self, path, fmt, channels, rate, frames):
        self.format = fmt
        self._handle = None
        self._temporary = None
        self._committed = False
        self.on_standard_output = False
        self._channels = channels
        self._bytes_per_frame = _sample_bytes(fmt) * channels
        self._byte_limit = 0
        self._bytes = 0

        def cannot(reason):
            return AudioError(f"cannot write {in_quotes(path)}: {reason}")

        length_known = frames != SF_COUNT_MAX
        expected = frames * self._bytes_per_frame if length_known else 0
        container = fmt & TYPEMASK
        downgrade = False
        if self._bytes_per_frame and container in (WAV, WAVEX) and (not length_known or expected > _THIRTY_TWO_BIT_LIMIT):
            self.format = RF64 | (fmt & SUBMASK)
            downgrade = not length_known
        elif self._bytes_per_frame and container in (AIFF, AU):
            self._byte_limit = _THIRTY_TWO_BIT_LIMIT
            if expected > self._byte_limit:
                raise cannot(f"{'AIFF' if container == AIFF else 'AU'} holds at most 4 GiB of audio, this output "
                             f"needs {_gib(expected)}; choose a .wav name (written as RF64), .w64, .caf or .flac")
        self.levels = Levels(format_clips=not _is_float(self.format))
        if not _format_check(self.format, channels, rate):
            raise cannot(f"libsndfile cannot write {describe_format(self.format)} with {channels} channels at "
                         f"{rate} Hz")
        try:
            self._where = where = _output_path.settle(path)
        except _output_path.OutputError as e:
            raise AudioError(str(e)) from None
        if where.straight:
            fd = where.fd
            st = os.fstat(fd)
            out = os.fstat(1) if fd != 1 else st
            self.on_standard_output = fd == 1 or (st.st_dev, st.st_ino) == (out.st_dev, out.st_ino)
            if (stat.S_ISFIFO(st.st_mode) or stat.S_ISSOCK(st.st_mode)) and not _can_stream(self.format, channels, rate):
                if fd != 1:
                    os.close(fd)
                raise cannot(f"libsndfile cannot write {describe_format(self.format)} into a pipe (its header is "
                             f"rewritten at the end); choose --format flac16 or flac24")
        else:
            try:
                fd, self._temporary = _output_path.begin_temporary(where)
            except _output_path.OutputError as e:
                raise AudioError(str(e)) from None
        info = _ffi.new("SF_INFO*")
        info.format, info.channels, info.samplerate = self.format, channels, rate
        # The temporary file's descriptor is libsndfile's to close; standard output stays open.
        handle = _snd.sf_open_fd(fd, _SFM_WRITE, info, 0 if fd == 1 else 1)
        if handle == _ffi.NULL:
            reason = _strerror()  # the descriptor was libsndfile's to close, and it has
            self.discard()
            raise cannot(reason)
        self._handle = handle
        if downgrade:
            _snd.sf_command(handle, _SFC_RF64_AUTO_DOWNGRADE, _ffi.NULL, 1)
        # Samples beyond full scale are clipped rather than wrapped round in the encodings
        # libsndfile converts itself (the integer PCM ones are converted here).
        _snd.sf_command(handle, _SFC_SET_CLIPPING, _ffi.NULL, 1)
        bits = integer_pcm_bits(self.format)
        self._integers = IntegerConversion(bits, dither=False) if bits else None

    def dither(self, on):
        """TPDF dither before the rounding of an integer output; False when the output is
        not integer PCM (nothing to dither)."""
        if self._integers is None:
            return False
        self._integers = IntegerConversion(integer_pcm_bits(self.format), dither=on)
        return True

    @property
    def shown(self):
        return self._where.shown

    def write(self, samples):
        """Writes `samples` (float32, C-contiguous, one row a frame)."""
        frames = samples.shape[0]
        self._bytes += frames * self._bytes_per_frame
        if self._byte_limit and self._bytes > self._byte_limit:
            raise AudioError(f"cannot write {in_quotes(self.shown)}: the audio outgrew the 4 GiB that "
                             f"{describe_format(self.format)} can hold")
        if self._integers is not None:
            converted = self._integers.convert(samples, self.levels)
            written = _snd.sf_writef_int(self._handle, _ffi.cast("int*", converted.ctypes.data), frames)
        else:
            self.levels.add(samples)
            written = _snd.sf_writef_float(self._handle, _ffi.cast("float*", samples.ctypes.data), frames)
        if written != frames:
            raise AudioError(f"cannot write {in_quotes(self.shown)}: {_strerror(self._handle)}")

    def commit(self):
        """Finishes the file and renames it to its destination (replacing what was there)."""
        _snd.sf_write_sync(self._handle)
        error = _snd.sf_close(self._handle)
        self._handle = None
        if error != 0:
            raise AudioError(f"cannot write {in_quotes(self.shown)}: "
                             f"{_ffi.string(_snd.sf_error_number(error)).decode(errors='replace')}")
        if self._temporary is not None:
            try:
                os.rename(self._temporary, self._where.destination)
            except OSError as e:
                raise AudioError(f"cannot write {in_quotes(self.shown)}: {e.strerror}") from None
            _cleanup.forget(self._temporary)
            self._temporary = None
        self._committed = True

    def discard(self):
        """Without commit(): closes and removes the temporary file."""
        if self._handle is not None:
            _snd.sf_close(self._handle)
            self._handle = None
        if self._temporary is not None:
            try:
                os.unlink(self._temporary)
            except OSError:
                pass
            _cleanup.forget(self._temporary)
            self._temporary = None


# --format names, as wahwah has them: (name, format, description); 0 keeps the input's.
FORMATS = [
    ("same", 0, "the input's format"),
    ("wav16", WAV | PCM_16, "WAV, 16-bit PCM"),
    ("wav24", WAV | PCM_24, "WAV, 24-bit PCM"),
    ("wav32f", WAV | FLOAT, "WAV, 32-bit float"),
    ("flac16", FLAC | PCM_16, "FLAC, 16-bit"),
    ("flac24", FLAC | PCM_24, "FLAC, 24-bit"),
    ("aiff16", AIFF | PCM_16, "AIFF, 16-bit PCM"),
    ("aiff24", AIFF | PCM_24, "AIFF, 24-bit PCM"),
]

_EXTENSIONS = {".wav": WAV, ".flac": FLAC, ".aif": AIFF, ".aiff": AIFF, ".ogg": OGG, ".caf": CAF, ".w64": W64,
               ".au": AU, ".rf64": RF64}


def _name_fits(extension, container):
    """Whether a file named with `extension`'s container may hold `container`: a .wav
    name holds the WAV family (RF64 and WAVE_FORMAT_EXTENSIBLE are WAV files to players)."""
    if extension == 0 or extension == container:
        return True
    return extension == WAV and container in (WAV, WAVEX, RF64)


def output_format(name, input_format, channels, rate, output_path):
    """The output format for a --format name. "same" keeps the input's format, unless
    OUT's extension names another container (out.flac from in.wav): then that
    container, keeping the input's encoding where it can. Raises AudioError naming the
    value when the name is unknown or names a container other than OUT's extension."""
    extension = _EXTENSIONS.get(os.path.splitext(output_path)[1].lower(), 0)
    for known, fmt, _ in FORMATS:
        if name != known:
            continue
        if fmt:
            if not _name_fits(extension, fmt & TYPEMASK):
                raise AudioError(f"--format {name}: writes {describe_format(fmt)}, but {in_quotes(output_path)} "
                                 f"names another container; choose a name or a format that agree")
            return fmt
        if _name_fits(extension, input_format & TYPEMASK):
            return input_format
        for subtype in (input_format & SUBMASK, PCM_24, PCM_16, VORBIS):
            if _format_check(extension | subtype, channels, rate):
                return extension | subtype
        return extension | (input_format & SUBMASK)  # refused, with a message, when opened
    raise AudioError(f"--format {printable(name)}: unknown format (known: {', '.join(f[0] for f in FORMATS)})")
