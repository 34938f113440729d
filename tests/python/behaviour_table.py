"""What `process` does with each kind of input, output and signal: one table for both
front ends, `wahwah process` and `python3 -m wahkern process` (front_ends_test.py runs
every row against each). A row is a small fixture made in a fresh folder, the arguments
(paths relative to that folder, which is the working directory), and what must hold:

  status     0, 1, 2, or -N for "ended by signal N"
  says       text the first stderr line (or, when the run succeeds, stderr) must hold
  check      a function(folder, result) that asserts what must hold afterwards
  same_text  a file (a name) that both front ends must write byte for byte alike
  same_audio the output file (a name) that both front ends must write alike: the same
             format and the same samples, bit for bit (a float WAV's header also holds
             the time it was written)
  differs    where the front ends differ on purpose: {"python": ..., "wahwah": ...}
             overrides of the fields above, with `why`; same_message=False where
             the two word the failure each in its own way
  fifo       a FIFO of that name, drained while the run writes it
  private_dev  the run in a private /dev (needs root), so that the machine's own
             devices are never at stake
  signal     sent once the run's temporary file exists
  memory_mb  how much more memory the run may take than the `baseline` run

Every failing row also asserts: one line naming the problem, then the usage hint and
nothing else, no traceback, and the folder exactly as it was. The two front ends' first
lines must be the same words (their program names aside) unless the row says why not.
"""

import os
import stat

import numpy as np
import soundfile

RATE = 48000


def tone(seconds, rate=RATE, channels=1, level=0.5):
    """A decaying note with a few harmonics, loud enough to open an auto wah."""
    t = np.arange(int(seconds * rate)) / rate
    x = sum(np.sin(2 * np.pi * 196.0 * h * t) / h for h in range(1, 6))
    x = (level * x * np.exp(-2.0 * t)).astype(np.float32)
    return x if channels == 1 else np.stack([x, 0.7 * np.roll(x, 333)], axis=1)


def write(folder, name, signal, subtype="PCM_16", rate=RATE, fmt=None):
    soundfile.write(os.path.join(folder, name), signal, rate, subtype=subtype, format=fmt)


def cut(folder, name, keep):
    """The file cut to `keep` (a fraction) of its bytes, in place."""
    path = os.path.join(folder, name)
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[:int(len(data) * keep)])


def spill(folder, name, data):
    with open(os.path.join(folder, name), "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def slurp(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def mode_of(folder, name):
    return os.lstat(os.path.join(folder, name)).st_mode


def audio_of(folder, name):
    """A file's format and its samples' bits (the stored floats, or the PCM values)."""
    path = os.path.join(folder, name)
    info = soundfile.info(path)
    if info.subtype in ("FLOAT", "DOUBLE"):
        data = soundfile.read(path, dtype="float32", always_2d=True)[0].view(np.uint32)
    else:
        data = soundfile.read(path, dtype="int32", always_2d=True)[0]
    return (info.format, info.subtype, info.channels, info.samplerate), data


def frames_in(folder, name):
    with soundfile.SoundFile(os.path.join(folder, name)) as f:
        return f.frames


def damaged_flac(folder, name="damaged.flac"):
    """A FLAC whose second half is garbage: it fails only once processing has begun."""
    write(folder, name, tone(2.0), "PCM_16")
    data = bytearray(slurp(folder, name))
    for i in range(len(data) // 2, len(data) // 2 + 2000):
        data[i] = (data[i] * 7 + 13) & 0xFF
    spill(folder, name, bytes(data))


def sparse_wav(folder, name, seconds, rate=8000):
    """A WAV header announcing `seconds` of 16-bit mono over a sparse file of zeros:
    hours of input that take no disk space."""
    data_bytes = int(seconds * rate) * 2
    header = b"".join([
        b"RIFF", (36 + data_bytes).to_bytes(4, "little"), b"WAVEfmt ", (16).to_bytes(4, "little"),
        (1).to_bytes(2, "little"), (1).to_bytes(2, "little"), rate.to_bytes(4, "little"),
        (rate * 2).to_bytes(4, "little"), (2).to_bytes(2, "little"), (16).to_bytes(2, "little"),
        b"data", data_bytes.to_bytes(4, "little")])
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(header)
    os.truncate(path, len(header) + data_bytes)


def sparse_rf64(folder, name, data_bytes):
    """An RF64 header announcing `data_bytes` of 16-bit mono at 48 kHz over a sparse file."""
    u16, u32, u64 = (lambda v: v.to_bytes(2, "little")), (lambda v: v.to_bytes(4, "little")), (
        lambda v: v.to_bytes(8, "little"))
    header = b"".join([b"RF64", u32(0xFFFFFFFF), b"WAVEds64", u32(28), u64(80 - 8 + data_bytes), u64(data_bytes),
                       u64(data_bytes // 2), u32(0), b"fmt ", u32(16), u16(1), u16(1), u32(48000), u32(96000), u16(2),
                       u16(16), b"data", u32(0xFFFFFFFF)])
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(header)
    os.truncate(path, len(header) + data_bytes)


def with_nan_burst(folder, name, channels=1, start=0.5, length=100, value=np.nan):
    x = tone(1.0, channels=channels)
    first = int(start * RATE)
    if channels == 1:
        x[first:first + length] = value
    else:
        x[first:first + length, 0] = value  # one channel: both channels' memories must be cleared
    write(folder, name, x, "FLOAT")


def square(folder, name, subtype):
    """A near-full-scale square wave: the bass preset takes it past full scale."""
    x = np.where((np.arange(RATE) // 218) % 2 == 1, 0.999, -0.999).astype(np.float32)
    write(folder, name, x, subtype)


def mono(folder):
    write(folder, "in.wav", tone(0.25), "PCM_16")


# ---------------------------------------------------------------------------------
# The rows. `prepare` makes the fixture in the folder; `args` follow the program name.

def _truncated(container, subtype, extension, keep=1 / 3):
    def prepare(d):
        write(d, "whole." + extension, tone(2.0), subtype, fmt=container)
        os.rename(os.path.join(d, "whole." + extension), os.path.join(d, "cut." + extension))
        cut(d, "cut." + extension, keep)
    return prepare


ROWS = [
    # Inputs cut short, in every container whose header announces a length.
    dict(name="WAV cut inside its data", prepare=_truncated("WAV", "PCM_16", "wav"),
         args=["process", "cut.wav", "out.wav"], status=1, says="'cut.wav': the file is truncated"),
    dict(name="AIFF cut inside its data", prepare=_truncated("AIFF", "PCM_16", "aiff"),
         args=["process", "cut.aiff", "out.wav"], status=1, says="'cut.aiff': the file is truncated"),
    dict(name="AU cut inside its data", prepare=_truncated("AU", "PCM_16", "au"),
         args=["process", "cut.au", "out.au"], status=1, says="'cut.au': the file is truncated"),
    dict(name="W64 cut inside its data", prepare=_truncated("W64", "PCM_16", "w64"),
         args=["process", "cut.w64", "out.w64"], status=1, says="'cut.w64': the file is truncated"),
    dict(name="RF64 cut inside its data", prepare=_truncated("RF64", "PCM_16", "rf64"),
         args=["process", "cut.rf64", "out.wav"], status=1, says="'cut.rf64': the file is truncated"),
    dict(name="Ogg cut before its last page (fails after the output is begun)",
         prepare=_truncated("OGG", "VORBIS", "ogg", keep=0.9),
         args=["process", "cut.ogg", "out.ogg"], status=1, says="'cut.ogg': the file is truncated"),
    dict(name="FLAC damaged half-way (fails after the output is begun)", prepare=damaged_flac,
         args=["process", "damaged.flac", "out.flac"], status=1, says="'damaged.flac'"),
    dict(name="zero-length WAV", prepare=lambda d: spill(d, "empty.wav", b""),
         args=["process", "empty.wav", "out.wav"], status=1, says="'empty.wav'"),
    dict(name="WAV cut inside its header", prepare=lambda d: (mono(d), spill(d, "head.wav", slurp(d, "in.wav")[:30])),
         args=["process", "head.wav", "out.wav"], status=1, says="'head.wav'"),
    dict(name="a directory as input", prepare=lambda d: os.mkdir(os.path.join(d, "folder.wav")),
         args=["process", "folder.wav", "out.wav"], status=1, says="'folder.wav': it is a directory"),
    dict(name="three channels", prepare=lambda d: write(d, "three.wav", np.zeros((100, 3), np.float32)),
         args=["process", "three.wav", "out.wav"], status=1, says="3 channels"),

    # Where the output goes.
    dict(name="a new file gets the permissions a new file gets", prepare=mono,
         args=["process", "-q", "in.wav", "out.wav"], status=0, same_audio="out.wav",
         check=lambda d, r: _assert(stat.S_IMODE(mode_of(d, "out.wav")) == 0o666 & ~_umask(), "new file's mode")),
    dict(name="an existing private file stays private",
         prepare=lambda d: (mono(d), spill(d, "out.wav", "previous"), os.chmod(os.path.join(d, "out.wav"), 0o600)),
         args=["process", "-q", "in.wav", "out.wav"], status=0, same_audio="out.wav",
         check=lambda d, r: _assert(stat.S_IMODE(mode_of(d, "out.wav")) == 0o600, "0600 kept")),
    dict(name="a read-only file is refused and left as it was, even for root",
         prepare=lambda d: (mono(d), spill(d, "out.wav", "previous"), os.chmod(os.path.join(d, "out.wav"), 0o444)),
         args=["process", "-q", "in.wav", "out.wav"], status=1, says="'out.wav': it is read-only",
         check=lambda d, r: _assert(slurp(d, "out.wav") == b"previous", "read-only file untouched")),
    dict(name="a symbolic link is followed: its target is replaced, the link stays",
         prepare=lambda d: (mono(d), os.mkdir(os.path.join(d, "elsewhere")), spill(d, "elsewhere/target.wav", "x"),
                            os.chmod(os.path.join(d, "elsewhere/target.wav"), 0o640),
                            os.symlink("elsewhere/target.wav", os.path.join(d, "out.wav"))),
         args=["process", "-q", "in.wav", "out.wav"], status=0, same_audio="elsewhere/target.wav",
         check=lambda d, r: (_assert(stat.S_ISLNK(mode_of(d, "out.wav")), "the link stays a link"),
                             _assert(frames_in(d, "elsewhere/target.wav") == RATE // 4, "the target is the audio"),
                             _assert(stat.S_IMODE(mode_of(d, "elsewhere/target.wav")) == 0o640, "target's mode"))),
    dict(name="a link to nothing is refused",
         prepare=lambda d: (mono(d), os.symlink("missing.wav", os.path.join(d, "out.wav"))),
         args=["process", "-q", "in.wav", "out.wav"], status=1, says="'out.wav': it is a symbolic link"),
    dict(name="a directory is refused before anything is processed (a damaged input would fail later)",
         prepare=lambda d: (damaged_flac(d), os.mkdir(os.path.join(d, "out.wav"))),
         args=["process", "-q", "damaged.flac", "out.wav"], status=1, says="'out.wav': it is a directory"),
    dict(name="an output name ending in a slash", prepare=lambda d: (mono(d), os.mkdir(os.path.join(d, "sub"))),
         args=["process", "in.wav", "sub/"], status=1, says="'sub/'"),
    dict(name="an empty output name", prepare=mono, args=["process", "in.wav", ""], status=1, says="'': not a file name"),
    dict(name="output in a missing folder", prepare=mono, args=["process", "in.wav", "no/such/out.wav"], status=1,
         says="'no/such/out.wav': No such file or directory"),
    dict(name="output is the input", prepare=mono, args=["process", "in.wav", "in.wav"], status=1,
         says="is the input file"),
    dict(name="output is the input, spelt otherwise", prepare=lambda d: (mono(d), os.mkdir(os.path.join(d, "sub"))),
         args=["process", "in.wav", "./sub/../in.wav"], status=1, says="is the input file"),
    dict(name="output is a hard link to the input",
         prepare=lambda d: (mono(d), os.link(os.path.join(d, "in.wav"), os.path.join(d, "link.wav"))),
         args=["process", "in.wav", "link.wav"], status=1, says="is the input file"),
    dict(name="a FIFO is written straight in a format that streams", fifo="out.flac",
         prepare=lambda d: write(d, "in.wav", tone(0.5, rate=8000), rate=8000),
         args=["process", "-q", "--bypass", "in.wav", "out.flac"], status=0,
         check=lambda d, r: (_assert(r.fifo_bytes[:4] == b"fLaC", "FLAC came through the FIFO"),
                             _assert(stat.S_ISFIFO(mode_of(d, "out.flac")), "the FIFO stays a FIFO"))),
    dict(name="a WAV into a FIFO is refused before a byte reaches it", fifo="out.wav", prepare=mono,
         args=["process", "-q", "in.wav", "out.wav"], status=1, says="into a pipe",
         check=lambda d, r: _assert(r.fifo_bytes == b"", "nothing reached the FIFO")),
    dict(name="/dev/null (a device, in a private /dev) is written, not replaced", private_dev=True, prepare=mono,
         args=["process", "-q", "in.wav", "/dev/null"], status=0),
    dict(name="a write error (/dev/full, in a private /dev) is one line naming the output", private_dev=True,
         prepare=mono,
         args=["process", "-q", "in.wav", "/dev/full"], status=1, says="'/dev/full': System error : No space left"),
    dict(name="standard output (a pipe here: FLAC streams)", prepare=mono,
         args=["process", "--format", "flac16", "in.wav", "-"], status=0,
         check=lambda d, r: (_assert(r.stdout[:4] == b"fLaC", "the audio on stdout"),
                             _assert(b"wrote standard output: " in r.stderr, "the summary on stderr"))),

    # The output's format from OUT's name.
    dict(name="OUT's extension names the container, the input's encoding kept", prepare=mono,
         args=["process", "-q", "in.wav", "out.flac"], status=0, same_audio="out.flac",
         check=lambda d, r: (_assert(slurp(d, "out.flac")[:4] == b"fLaC", "FLAC written"),
                             _assert(soundfile.info(os.path.join(d, "out.flac")).subtype == "PCM_16", "16-bit kept"))),
    dict(name="AIFF cannot hold 4.4 GB of audio: refused before writing",
         prepare=lambda d: sparse_rf64(d, "in.rf64", 4400000000),
         args=["process", "-q", "in.rf64", "out.aiff"], status=1,
         says="'out.aiff': AIFF holds at most 4 GiB of audio, this output needs 4.10 GiB"),
    dict(name="a format naming another container than OUT's name", prepare=mono,
         args=["process", "--format", "aiff24", "in.wav", "out.wav"], status=1, says="--format aiff24: writes AIFF"),
    dict(name="an unknown format", prepare=mono, args=["process", "--format", "mp9", "in.wav", "out.wav"], status=1,
         says="--format mp9: unknown format"),

    # Integer outputs: rounded to nearest (the inverse of how they are read), or dithered.
    dict(name="a 24-bit file played through unchanged comes back bit for bit",
         prepare=lambda d: write(d, "in.wav", tone(0.5), "PCM_24"),
         args=["process", "-q", "--bypass", "in.wav", "out.wav"], status=0, says="", same_audio="out.wav",
         check=lambda d, r: _assert(np.array_equal(audio_of(d, "out.wav")[1], audio_of(d, "in.wav")[1]),
                                    "the samples changed")),
    dict(name="--dither: TPDF noise within one step of the rounded samples",
         prepare=lambda d: write(d, "in.wav", tone(0.5), "PCM_16"),
         args=["process", "-q", "--bypass", "--dither", "in.wav", "out.wav"], status=0, says="",
         same_audio="out.wav", check=lambda d, r: _within_one_step(audio_of(d, "out.wav")[1], audio_of(d, "in.wav")[1])),
    dict(name="8-bit unsigned output, rounded alike", prepare=lambda d: write(d, "in.wav", tone(0.25), "PCM_U8"),
         args=["process", "-q", "in.wav", "out.wav"], status=0, says="", same_audio="out.wav"),
    dict(name="32-bit PCM with dither", prepare=lambda d: write(d, "in.wav", tone(0.25), "PCM_32"),
         args=["process", "-q", "--dither", "in.wav", "out.wav"], status=0, says="", same_audio="out.wav"),
    dict(name="--dither on a float output: a note, nothing to dither",
         prepare=lambda d: write(d, "in.wav", tone(0.25), "FLOAT"),
         args=["process", "-q", "--dither", "in.wav", "out.wav"], status=0, says="which is not integer PCM; nothing "
         "to dither", same_audio="out.wav"),

    # Levels: clipping reported, never silent.
    dict(name="16-bit output past full scale: clipped, counted, with the peak",
         prepare=lambda d: square(d, "in.wav", "PCM_16"), args=["process", "-q", "--preset", "bass", "in.wav", "out.wav"],
         status=0, says="clipped ", same_audio="out.wav"),
    dict(name="float output past full scale: kept, with the peak",
         prepare=lambda d: square(d, "in.wav", "FLOAT"), args=["process", "-q", "--preset", "bass", "in.wav", "out.wav"],
         status=0, says="lie above full scale, peak ", same_audio="out.wav"),
    dict(name="--norm -1: scaled below full scale, nothing to report",
         prepare=lambda d: square(d, "in.wav", "PCM_16"),
         args=["process", "-q", "--preset", "bass", "--norm", "-1", "in.wav", "out.wav"], status=0, says="",
         same_audio="out.wav"),

    # Samples that are not finite numbers: the effect is reset and carries on, once said.
    dict(name="a NaN burst in mono", prepare=lambda d: with_nan_burst(d, "in.wav"),
         args=["process", "-q", "in.wav", "out.wav"], status=0, says="not finite numbers at 0.500 s",
         same_audio="out.wav", check=lambda d, r: _assert(r.stderr.count(b"\n") == 1, "one note")),
    dict(name="a NaN burst in a bypassed run: passed through unchanged, once said",
         prepare=lambda d: with_nan_burst(d, "in.wav"), args=["process", "-q", "--bypass", "in.wav", "out.wav"],
         status=0, says="not finite numbers at 0.500 s, passed through unchanged (bypass; said once per file)",
         same_audio="out.wav", check=lambda d, r: _assert(np.array_equal(audio_of(d, "out.wav")[1],
                                                                         audio_of(d, "in.wav")[1]), "changed")),
    dict(name="one infinite sample in stereo, one frame a call",
         prepare=lambda d: with_nan_burst(d, "in.wav", channels=2, start=0.25, length=1, value=np.inf),
         args=["process", "-q", "--block-size", "1", "in.wav", "out.wav"], status=0, says="at 0.250 s",
         same_audio="out.wav"),

    # Manual mode: the pedal's travel through the design's taper, the start where the pedal is.
    dict(name="manual mode starts where the pedal is", prepare=mono,
         args=["process", "-q", "--preset", "classic", "--position", "0.8", "in.wav", "out.wav"], status=0, says="",
         same_audio="out.wav"),
    dict(name="--start-from-rest starts at the heel", prepare=mono,
         args=["process", "-q", "--preset", "classic", "--position", "0.8", "--start-from-rest", "in.wav", "out.wav"],
         status=0, says="", same_audio="out.wav"),
    dict(name="after a reset, manual mode starts where the pedal is again", prepare=lambda d: with_nan_burst(d, "in.wav"),
         args=["process", "-q", "--preset", "classic", "--position", "0.6", "in.wav", "out.wav"], status=0,
         says="not finite numbers at 0.500 s", same_audio="out.wav"),
    dict(name="a preset file with a taper: the position is travel through it",
         prepare=lambda d: (mono(d), spill(d, "tapered.json", TAPERED_PRESET)),
         args=["process", "-q", "--preset-file", "tapered.json", "--position", "0.5", "in.wav", "out.wav"], status=0,
         says="", same_audio="out.wav"),
    dict(name="a preset file's refusal names the file, the key and the value",
         prepare=lambda d: (mono(d), spill(d, "bad.json", TAPERED_PRESET.replace('"low": 8', '"low": 200'))),
         args=["process", "--preset-file", "bad.json", "in.wav", "out.wav"], status=1,
         says="--preset-file: bad.json: settings.q.low = 200: must be between 0.1 and 100"),
    dict(name="a preset and a preset file", prepare=lambda d: (mono(d), spill(d, "tapered.json", TAPERED_PRESET)),
         args=["process", "--preset", "wide", "--preset-file", "tapered.json", "in.wav", "out.wav"], status=2,
         says="--preset", differs=dict(why="each command-line parser words its own usage error", same_message=False)),
    dict(name="presets --save writes the library's text", prepare=lambda d: None,
         args=["presets", "--save", "classic", "classic.json"], status=0, same_text="classic.json",
         check=lambda d, r: _assert(r.stdout == b"wrote classic.json: the classic preset\n", "the summary")),

    # The pedal moved by an LFO or a pedal file, once a block, through the taper.
    dict(name="an LFO rocks the pedal, stereo", prepare=lambda d: write(d, "in.wav", tone(1.0, channels=2), "FLOAT"),
         args=["process", "-q", "--preset", "wide", "--mode", "lfo", "--lfo-rate", "3", "--lfo-depth", "0.8",
               "--gain", "-6", "in.wav", "out.wav"], status=0, says="", same_audio="out.wav"),
    dict(name="a pedal file as people write them (a byte-order mark, a header, semicolons, tabs, comments)",
         prepare=lambda d: (mono(d), spill(d, "moves.csv", b"\xef\xbb\xbftime;position\n0;0 # heel\n\n0.1\t1\r\n"
                                                             b"0.2 , 0.25\n")),
         args=["process", "-q", "--preset", "classic", "--pedal", "moves.csv", "in.wav", "out.wav"], status=0,
         says="line 1 ('time;position') holds no number: read as a header", same_audio="out.wav"),
    dict(name="a pedal file with a NaN burst: reset, and started again where the pedal then is",
         prepare=lambda d: (with_nan_burst(d, "in.wav"), spill(d, "moves.csv", "0,0.2\n1,0.9\n")),
         args=["process", "-q", "--block-size", "100", "--pedal", "moves.csv", "in.wav", "out.wav"], status=0,
         says="not finite numbers at 0.500 s", same_audio="out.wav"),
    dict(name="a pedal file line that is not two numbers", prepare=lambda d: (mono(d), spill(d, "bad.csv", "0,0\n1,seven\n")),
         args=["process", "--pedal", "bad.csv", "in.wav", "out.wav"], status=1,
         says="pedal file 'bad.csv' line 2: expected 'time,position', got '1,seven'"),
    dict(name="a pedal file cannot go with auto mode", prepare=lambda d: (mono(d), spill(d, "p.csv", "0,0.5\n")),
         args=["process", "--pedal", "p.csv", "--mode", "auto", "in.wav", "out.wav"], status=1,
         says="--pedal 'p.csv': a pedal file moves the pedal by hand"),
    dict(name="an LFO far faster than a foot", prepare=mono,
         args=["process", "--mode", "lfo", "--lfo-rate", "1e300", "in.wav", "out.wav"], status=1,
         says="--lfo-rate 1e+300: must be greater than zero and at most 50 Hz"),

    # Settings and options.
    dict(name="a refused setting names the option and the value", prepare=mono,
         args=["process", "--q", "3,1e9", "in.wav", "out.wav"], status=1, says="--q: q.high = 1000000000"),
    dict(name="an unknown preset names the known ones", prepare=mono,
         args=["process", "--preset", "cocked", "in.wav", "out.wav"], status=1, says="unknown preset 'cocked'"),
    dict(name="an unknown variant", prepare=mono, args=["process", "--variant", "z80", "in.wav", "out.wav"],
         status=1, says="--variant: unknown variant 'z80' of the current release (",
         differs=dict(why="the Python front end opens variants only through the C interface, which lists the known "
                          "ones in its own words", same_message=False)),
    dict(name="block size zero", prepare=mono, args=["process", "--block-size", "0", "in.wav", "out.wav"], status=1,
         says="--block-size 0: must be between 1 and 65536"),
    dict(name="an empty value is not zero", prepare=mono, args=["process", "--low-hz", "", "in.wav", "out.wav"],
         status=2, says="--low-hz: an empty value is not a number"),
    dict(name="a pair with an empty end", prepare=mono, args=["process", "--q", "3,", "in.wav", "out.wav"],
         status=1, says="--q '': not a number"),
    dict(name="a value that is not a number", prepare=mono, args=["process", "--position", "abc", "in.wav", "out.wav"],
         status=2, says="--position",
         differs=dict(why="each command-line parser words its own conversion error", same_message=False)),
    dict(name="an unknown option", prepare=mono, args=["process", "--wobble", "in.wav", "out.wav"], status=2,
         says="--wobble", differs=dict(why="each command-line parser words its own usage error", same_message=False)),

    # Signals: whichever ends the run, no file is left and the previous output is intact.
    dict(name="SIGTERM in mid-run", signal="SIGTERM", prepare=lambda d: (sparse_wav(d, "long.wav", 4 * 3600.0),
                                                                         spill(d, "out.flac", "previous")),
         args=["process", "-q", "--block-size", "16", "long.wav", "out.flac"], status=-15,
         says="interrupted by SIGTERM", check=lambda d, r: _assert(slurp(d, "out.flac") == b"previous", "kept")),
    dict(name="SIGHUP in mid-run", signal="SIGHUP", prepare=lambda d: (sparse_wav(d, "long.wav", 4 * 3600.0),
                                                                       spill(d, "out.flac", "previous")),
         args=["process", "-q", "--block-size", "16", "long.wav", "out.flac"], status=-1,
         says="interrupted by SIGHUP", check=lambda d, r: _assert(slurp(d, "out.flac") == b"previous", "kept")),

    # Memory: a long file streams through; what the run takes beyond a one-second run's.
    dict(name="five minutes of mono stream through in flat memory", memory_mb=4,
         prepare=lambda d: (sparse_wav(d, "long.wav", 300.0, rate=48000), sparse_wav(d, "short.wav", 1.0, rate=48000)),
         args=["process", "-q", "long.wav", "out.wav"], baseline=["process", "-q", "short.wav", "out.wav"], status=0),
]


def _within_one_step(dithered, rounded):
    steps = np.abs(dithered.astype(np.int64) - rounded) >> 16  # 16-bit samples, read left-justified
    _assert(steps.max() <= 1, "dither moved a sample by more than one step")
    _assert(np.count_nonzero(steps) > steps.size // 8, "no dither")


TAPERED_PRESET = ('{"format": "wahkern-preset", "version": 1, "name": "tapered", "settings": {"mode": "manual", '
                  '"q": {"low": 8, "high": 2}, "taper": {"travel": [0, 0.5, 1], "position": [0, 0.3, 1]}}}')


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _assert(condition, what):
    if not condition:
        raise AssertionError(what)


# ---------------------------------------------------------------------------------
# The array front end (wahkern.process) has no counterpart in wahwah, which reads files:
# what it takes, converts or refuses.

ARRAY_ROWS = [
    # (name, signal, outcome): outcome is the result's shape, or (exception, text it holds)
    ("float32 mono", np.zeros(100, np.float32), (100,)),
    ("float32 mono as a column", np.zeros((100, 1), np.float32), (100, 1)),
    ("float32 stereo", np.zeros((100, 2), np.float32), (100, 2)),
    ("float64 converted", np.zeros(100, np.float64), (100,)),
    ("a list of floats converted", [0.0, 0.25, -0.25], (3,)),
    ("empty mono", np.zeros(0, np.float32), (0,)),
    ("empty stereo", np.zeros((0, 2), np.float32), (0, 2)),
    ("int16 refused, with the scale to use", np.zeros(100, np.int16), (TypeError, "signal / 32768.0")),
    ("int32 refused", np.zeros(100, np.int32), (TypeError, "dtype int32: integer samples")),
    ("bool refused", np.zeros(100, bool), (TypeError, "dtype bool: not audio samples")),
    ("strings refused", np.array(["0.5", "0.25"]), (TypeError, "not audio samples")),
    ("complex refused", np.zeros(4, np.complex64), (TypeError, "not audio samples")),
    ("0-D refused", np.float32(0.5), (ValueError, "signal of shape (): a single number")),
    ("three channels refused", np.zeros((100, 3), np.float32), (ValueError, "signal of shape (100, 3)")),
    ("channels first refused, with the hint", np.zeros((2, 100), np.float32), (ValueError, "pass signal.T")),
    ("three dimensions refused", np.zeros((4, 4, 2), np.float32), (ValueError, "signal of shape (4, 4, 2)")),
]
