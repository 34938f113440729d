"""python3 -m wahkern: the wah on audio files, with the output rules, messages and
options of `wahwah process` (not --library; and --preset-file, presets --save for
preset files).

    python3 -m wahkern process in.wav out.wav [--preset classic] [--position 0.7] ...
    python3 -m wahkern presets
"""

import argparse
import math
import os
import sys

import numpy as np

from . import DesignError, Effect, LibraryError, MODE_AUTOMATIC, MODE_MANUAL, designer_version, preset, preset_names
from . import _cleanup, _native
from . import _motion as _motions
from ._preset_file import PresetFileError, load_preset, save_preset
from ._text import in_quotes, printable

_PROGRAM = "wahkern"
_HINT = "Run 'python3 -m wahkern --help' (or 'python3 -m wahkern COMMAND --help') for usage."

# Settings on the command line, named as wahwah names them: (option, fields, help).
# A field pair takes "V" (both ends) or "LOW,HIGH".
_SETTINGS = [
    ("--low-hz", ["low_hz"], "centre frequency at the heel (control value 0), Hz"),
    ("--high-hz", ["high_hz"], "centre frequency at the toe (control value 1), Hz"),
    ("--q", ["q_low", "q_high"], "resonance Q, one value or LOW,HIGH for the two ends"),
    ("--lowpass-gain", ["lowpass_gain_low", "lowpass_gain_high"], "low-pass part, linear gain (1 = unity), V or LOW,HIGH"),
    ("--bandpass-gain", ["bandpass_gain_low", "bandpass_gain_high"],
     "band-pass part at the resonance, linear gain, V or LOW,HIGH"),
    ("--highpass-gain", ["highpass_gain_low", "highpass_gain_high"], "high-pass part, linear gain, V or LOW,HIGH"),
    ("--gain", ["output_gain_db"], "output gain, dB"),
    ("--sensitivity", ["sensitivity_db"], "envelope sensitivity (auto mode), dB"),
    ("--floor", ["floor_dbfs"], "envelope level that leaves the wah at the heel, dBFS"),
    ("--ceiling", ["ceiling_dbfs"], "envelope level that opens it fully, dBFS"),
    ("--attack", ["attack_ms"], "rise time (10-90 %%) of the sweep, ms"),
    ("--release", ["release_ms"], "fall time (90-10 %%) of the sweep, ms"),
    ("--detector-mix", ["detector_mix"], "stereo: the right channel's share of the envelope, 0 to 1"),
]

# The designer's settings (the start of its messages) and the options that set them.
_SETTING_OPTIONS = [
    ("sample_rate", "the sample rate"), ("low_hz", "--low-hz"), ("high_hz", "--high-hz"), ("q.", "--q"),
    ("lowpass_gain", "--lowpass-gain"), ("bandpass_gain", "--bandpass-gain"), ("highpass_gain", "--highpass-gain"),
    ("output_gain_db", "--gain"), ("pedal", "--position"), ("sensitivity_db", "--sensitivity"),
    ("floor_dbfs", "--floor"), ("ceiling_dbfs", "--ceiling"), ("attack_ms", "--attack"), ("release_ms", "--release"),
    ("detector_mix", "--detector-mix"), ("detector_", "the preset's detector band"),
]

_CHUNK_FRAMES = 16384  # frames read, played and written at a time (rounded to whole blocks)


class _Failure(Exception):
    """One line for the user, naming the file or the value."""


def _number(option):
    def parse(text):
        if not text.strip():
            raise argparse.ArgumentTypeError("an empty value is not a number")
        try:
            return float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{in_quotes(text)} is not a number") from None
    parse.__name__ = option
    return parse


def _whole_number(text):
    if not text.strip():
        raise argparse.ArgumentTypeError("an empty value is not a number")
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{in_quotes(text)} is not a whole number") from None


def _not_empty(text):
    if not text.strip():
        raise argparse.ArgumentTypeError("an empty value is not a number")
    return text


def _value(option, text):
    try:
        return float(text)
    except ValueError:
        raise _Failure(f"{option} {in_quotes(text)}: not a number") from None


def _ends(option, text):
    """"2" or "2,5": the value at both ends, or at the low and the high end of the sweep."""
    low, comma, high = text.partition(",")
    return (_value(option, low), _value(option, high)) if comma else (_value(option, text),) * 2


def _given(args):
    """The options the user typed (of those that set the design)."""
    typed = {option for option, _, _ in _SETTINGS if getattr(args, option[2:].replace("-", "_")) is not None}
    if args.position is not None:
        typed.add("--position")
    return typed


def _settings(args, sample_rate):
    """The settings for a file at `sample_rate`: the preset (or the preset file), then
    every option given."""
    if args.preset_file is not None:
        try:
            args.preset_name, s = load_preset(args.preset_file)
        except PresetFileError as e:
            raise _Failure(f"--preset-file: {e}") from None
        s.sample_rate = float(sample_rate)
    else:
        args.preset_name = args.preset or "funk"
        try:
            s = preset(args.preset_name, sample_rate)
        except DesignError as e:
            raise _Failure(f"--preset: {e}") from None
    for option, fields, _ in _SETTINGS:
        value = getattr(args, option[2:].replace("-", "_"))
        if value is not None:
            for field, v in zip(fields, _ends(option, value) if len(fields) == 2 else (value,)):
                setattr(s, field, v)
    if args.bypass:
        s.bypass = 1
    if args.pedal is not None and args.mode not in (None, "manual"):
        raise _Failure(f"--pedal {in_quotes(args.pedal)}: a pedal file moves the pedal by hand; it cannot go with "
                       f"--mode {args.mode}")
    # An explicit --mode wins; a pedal file or a position alone mean manual mode.
    if args.mode is not None:
        s.mode = MODE_AUTOMATIC if args.mode == "auto" else MODE_MANUAL
    elif args.position is not None or args.pedal is not None:
        s.mode = MODE_MANUAL
    if args.position is not None:
        s.pedal = args.position
    if args.mode == "lfo":
        # A foot rocks a few times a second; the pedal moves once a block, so a rate far
        # above that is a mistake.
        if not 0 < args.lfo_rate <= 50:
            raise _Failure(f"--lfo-rate {args.lfo_rate:.6g}: must be greater than zero and at most 50 Hz")
        if not 0 <= args.lfo_depth <= 1:
            raise _Failure(f"--lfo-depth {args.lfo_depth:.6g}: must be between 0 and 1")
    return s


def _motion(args):
    """How the pedal moves (None: where the design puts it); reads the pedal file."""
    if args.pedal is not None:
        try:
            return _motions.curve(_motions.read_pedal_file(args.pedal, lambda note: print(
                f"{_PROGRAM}: note: {note}", file=sys.stderr)))
        except _motions.MotionError as e:
            raise _Failure(str(e)) from None
    if args.mode == "lfo":
        return _motions.lfo(args.lfo_rate, args.lfo_depth)
    return None


def _motion_name(args, settings):
    if args.pedal is not None:
        return f"pedal file {printable(args.pedal)}"
    if args.mode == "lfo":
        return "lfo"
    return "auto" if settings.mode == MODE_AUTOMATIC else "manual"


def _explained(e, typed):
    """A designer's refusal with the option the user typed in front ("--q: q.high = ...").
    A refusal of one setting against another names the one the user gave, when only that
    one was given."""
    message = str(e)
    setting = message.split(" = ", 1)[0]
    option = next((name for prefix, name in _SETTING_OPTIONS if setting.startswith(prefix)), "setting")
    if option not in typed:
        for prefix, name in _SETTING_OPTIONS:
            if not setting.startswith(prefix) and prefix in message and name in typed:
                option = name
                break
    return _Failure(f"{option}: {message}")


def _dbfs(linear):
    return f"{20 * math.log10(linear):+.1f} dBFS" if linear > 0 else "silence"


def _report_levels(levels, shown):
    """Says on stderr when samples went past full scale: clipped in integer and lossy
    formats, kept in float files (where a player clips them instead)."""
    if levels.over == 0:
        return
    share = 100.0 * levels.over / max(1, levels.samples)
    if levels.format_clips:
        excess = math.ceil(20 * math.log10(levels.peak) * 10) / 10
        print(f"{_PROGRAM}: clipped {levels.over} samples ({share:.2g} %) of {in_quotes(shown)}: the peak would have "
              f"been {levels.peak:.3g} ({_dbfs(levels.peak)}); decrease --gain by {excess:.1f} dB, or use --norm -1",
              file=sys.stderr)
    else:
        print(f"{_PROGRAM}: note: {levels.over} samples ({share:.2g} %) of {in_quotes(shown)} lie above full scale, "
              f"peak {levels.peak:.3g} ({_dbfs(levels.peak)}); the float file keeps them, a player will clip them "
              f"(--norm -1 scales the peak to -1 dBFS)", file=sys.stderr)


def _normalising_gain(peak, target_dbfs):
    """The gain that brings `peak` to `target_dbfs`, rounded down so that the scaled peak
    never lands above the target in single precision."""
    if not peak > 0:
        return np.float32(1)
    target = 10.0 ** (target_dbfs / 20)
    with np.errstate(over="ignore"):
        gain = np.float32(target / peak)
    if not np.isfinite(gain):
        raise _Failure(f"--norm {target_dbfs:.6g}: the output's peak is {peak:.3g}; no finite gain brings it to "
                       f"{target_dbfs:.6g} dBFS")
    while gain > 0 and float(np.float32(float(gain) * peak)) > target:
        gain = np.nextafter(gain, np.float32(0))
    return gain


class _Progress:
    """Progress on stderr while a file plays, only on a terminal."""

    def __init__(self, source, quiet, label):
        self.shown = not quiet and sys.stderr.isatty() and source.length_known and source.frames > 0
        self.total, self.name, self.label, self.percent = source.frames, printable(source.path), label, -1

    def at(self, done):
        if self.shown and int(100 * done / self.total) != self.percent:
            self.percent = int(100 * done / self.total)
            sys.stderr.write(f"\r{_PROGRAM}: {self.label}{self.name} {self.percent:3d} %")
            sys.stderr.flush()

    def end(self):
        if self.shown and self.percent >= 0:
            sys.stderr.write("\n")


def _play(source, effect, progress, sink):
    """Plays `source` from where it stands to its end through `effect`, handing each
    processed chunk to `sink`, then checks that the file held every frame its header
    announced. Memory: one chunk, whatever the file's length."""
    chunk = max(1, _CHUNK_FRAMES // effect.block_size) * effect.block_size
    buffer = np.empty((chunk, source.channels), dtype=np.float32)
    done = 0
    while True:
        got = source.read_into(buffer)
        if got == 0:
            break
        part = buffer[:got]
        effect.process_in_place(part)
        sink(part)
        done += got
        progress.at(done)
    progress.end()
    source.check_complete()
    return done


def _process(args):
    from ._sndfile import InputFile, OutputFile, describe_format, output_format
    if not 1 <= args.block_size <= 65536:
        raise _Failure(f"--block-size {args.block_size}: must be between 1 and 65536 frames")
    normalise = args.norm is not None
    if normalise and not -100 <= args.norm <= 0:
        raise _Failure(f"--norm {args.norm:.6g}: the peak to normalise to must be between -100 and 0 dBFS")
    source = InputFile(args.input)
    if source.channels > 2:
        raise _Failure(f"{in_quotes(args.input)} has {source.channels} channels; {_PROGRAM} processes mono and stereo "
                       f"files only")
    if _same_file(args.input, args.output):
        raise _Failure(f"{in_quotes(args.output)} is the input file; choose another output name")
    if normalise and not source.seekable:
        raise _Failure(f"--norm: {in_quotes(args.input)} cannot be read twice (it cannot seek); drop --norm")
    settings = _settings(args, source.sample_rate)
    release = _native.RELEASE_OLDER if args.kernel_release == "older" else _native.RELEASE_CURRENT
    try:
        effect = Effect(settings, source.channels, args.variant, args.block_size, release, args.start_from_rest,
                        _motion(args))
    except DesignError as e:
        raise _explained(e, _given(args)) from None
    except (ValueError, LibraryError) as e:
        raise _Failure(f"--variant: {e}") from None
    if effect.fit_error_cents > 5:
        print(f"{_PROGRAM}: note: the sweep's tuning curve is off by up to {effect.fit_error_cents:.1f} cents at "
              f"{settings.sample_rate:.0f} Hz", file=sys.stderr)
    fmt = output_format(args.format, source.format, source.channels, source.sample_rate, args.output)
    out = OutputFile(args.output, fmt, source.channels, source.sample_rate, source.frames)  # every check on OUT first
    if args.dither and not out.dither(True):
        print(f"{_PROGRAM}: note: --dither: {in_quotes(out.shown)} is written as {describe_format(out.format)}, which "
              f"is not integer PCM; nothing to dither", file=sys.stderr)
    said_once = []

    def note_reset(note, details):
        if not said_once:
            print(f"{_PROGRAM}: note: {note} ({'; '.join(details + ['said once per file'])})", file=sys.stderr)
            said_once.append(note)

    try:
        gain = np.float32(1)
        if normalise:
            # First pass: the effect's own peak; the second plays the same bits, scaled.
            peak = [0.0]

            def measure(samples):
                magnitude = np.abs(samples)
                finite = magnitude[np.isfinite(magnitude)]  # a non-finite sample is no peak
                if finite.size:
                    peak[0] = max(peak[0], float(finite.max()))

            effect.on_reset = note_reset
            _play(source, effect, _Progress(source, args.quiet, "measuring the peak of "), measure)
            source.rewind()
            gain = _normalising_gain(peak[0], args.norm)
            effect = Effect(settings, source.channels, args.variant, args.block_size, release, args.start_from_rest,
                            _motion(args))

        def write(samples):
            if gain != 1:
                np.multiply(samples, gain, out=samples)
            out.write(samples)

        effect.on_reset = note_reset
        done = _play(source, effect, _Progress(source, args.quiet, ""), write)
        out.commit()
    finally:
        out.discard()
        source.close()
    if not args.quiet:
        channels = source.channels
        normalised = f" (normalised, gain {20 * math.log10(float(gain)):+.2f} dB)" if normalise else ""
        mode = _motion_name(args, settings)
        print(f"wrote {printable(out.shown)}: {done} frames, {channels} channel{'' if channels == 1 else 's'} at "
              f"{source.sample_rate} Hz, {describe_format(out.format)}, peak {_dbfs(out.levels.peak)}{normalised}; "
              f"preset {printable(args.preset_name)}, {mode}, variant {effect.variant} "
              f"({'older' if effect.release == _native.RELEASE_OLDER else 'current'} release) from "
              f"{printable(effect.library_file)}",
              file=sys.stderr if out.on_standard_output else sys.stdout)
    _report_levels(out.levels, out.shown)
    return 0


def _same_file(a, b):
    """Whether two paths name the same existing file, however they are spelt."""
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def _presets(args):
    if args.save is not None:
        name, path = args.save
        try:
            save_preset(preset(name), path, name)
        except DesignError as e:
            raise _Failure(f"--save: {e}") from None
        except PresetFileError as e:
            raise _Failure(f"--save: {e}") from None
        print(f"wrote {printable(path)}: the {printable(name)} preset")
        return 0
    d = _native.designer()
    for i, name in enumerate(preset_names()):
        print(f"{name:10} {d.wahkern_preset_description(i).decode()}")
    return 0


class _Parser(argparse.ArgumentParser):
    """Usage mistakes as one line and the hint, like every other failure."""

    def error(self, message):
        message = message[len("argument "):] if message.startswith("argument ") else message
        sys.stderr.write(f"{_PROGRAM}: {printable(message)}\n{_HINT}\n")
        sys.exit(2)


def _parser():
    from ._sndfile import FORMATS
    parser = _Parser(prog="python3 -m wahkern", description="A guitar wah-wah effect for audio files (the wahkern "
                     "designer and kernel through ctypes), with the options and output rules of `wahwah process`.")
    parser.add_argument("--version", action="version", version=f"wahkern {_version()}")
    commands = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)
    p = commands.add_parser("process", help="play IN through the wah into OUT (mono or stereo)",
                            description="Play IN through the wah into OUT, in blocks, in constant memory.")
    p.add_argument("input", metavar="IN", help="input audio file (anything libsndfile reads)")
    p.add_argument("output", metavar="OUT", help=(
        "output audio file, never the input. A file is written to a temporary file beside it and renamed when "
        "complete, so a failed or interrupted run leaves the previous OUT as it was; an existing OUT keeps its "
        "permissions, a symbolic link is followed to the file it names, and a read-only OUT is refused, even for "
        "root. A device, a FIFO or - (standard output) is written straight (FLAC or AU into a pipe: WAV and AIFF "
        "need to seek back); a terminal is refused. A WAV that would pass 4 GiB is written as RF64"))
    start = p.add_mutually_exclusive_group()
    start.add_argument("-p", "--preset", help="starting point for the settings (default funk): " + _preset_list())
    start.add_argument("--preset-file", metavar="FILE", help="starting point for the settings: a preset file (the "
                       "JSON that 'presets --save' writes: every setting, the pedal taper and a name); the options "
                       "below still override it, and the sample rate is the input's")
    for option, fields, text in _SETTINGS:
        p.add_argument(option, metavar="V", help=text, type=_not_empty if len(fields) == 2 else _number(option))
    p.add_argument("--bypass", action="store_true", help="pass the input through unchanged")
    p.add_argument("-m", "--mode", choices=["auto", "manual", "lfo"], help="what moves the wah: auto (the playing "
                   "level), manual (a fixed --position) or lfo (a rocking foot; --lfo-rate, --lfo-depth). Default: the "
                   "preset's")
    p.add_argument("--lfo-rate", type=_number("--lfo-rate"), default=1.5, metavar="HZ",
                   help="lfo mode: rocks per second, Hz (default 1.5)")
    p.add_argument("--lfo-depth", type=_number("--lfo-depth"), default=1.0, metavar="V",
                   help="lfo mode: travel, 0 to 1 of the sweep (default 1)")
    p.add_argument("--pedal", metavar="FILE", help="file of time_seconds,position lines that moves the pedal "
                   "(implies manual mode); a comma, semicolon, tab or blanks between the two, '#' comments, and a first "
                   "line without a digit read as a header")
    p.add_argument("--position", type=_number("--position"), metavar="V",
                   help="manual mode (implied): pedal travel, 0 (heel) to 1 (toe), through the design's taper")
    p.add_argument("--start-from-rest", action="store_true", help="manual mode: start with the wah at rest at the "
                   "heel, gliding to the position over the first tens of milliseconds (by default it starts where "
                   "the pedal is)")
    p.add_argument("--variant", help="kernel variant to load (default: the one suited to this processor)")
    p.add_argument("--kernel-release", choices=["current", "older"], default="current",
                   help="kernel release: current (default) or older, where it is built")
    p.add_argument("--block-size", type=_whole_number, default=256, metavar="N",
                   help="frames per kernel call, 1 to 65536 (default 256)")
    p.add_argument("--format", default="same", help="output format: " + ", ".join(f[0] for f in FORMATS)
                   + " (default same: the input's, or the container OUT's extension names)")
    p.add_argument("--norm", type=_number("--norm"), metavar="DB", help=(
        "scale the output so that its peak is DB dBFS (-100 to 0), in a second pass over IN. Without it, samples "
        "beyond full scale are clipped (kept in float files) and counted on stderr"))
    p.add_argument("--dither", action="store_true", help=(
        "add TPDF dither (triangular noise of +-1 LSB, from a fixed seed) before an integer output is rounded. "
        "Without it, integer outputs (8 to 32-bit PCM, FLAC) are rounded to nearest, the inverse of how they are "
        "read: a file played through unchanged comes back bit for bit"))
    p.add_argument("-q", "--quiet", action="store_true", help="no progress and no summary (clipping is still "
                   "reported)")
    p.set_defaults(run=_process)
    s = commands.add_parser("presets", help="list the presets, or write one as a preset file")
    s.add_argument("--save", nargs=2, metavar=("NAME", "FILE"), help="write preset NAME to FILE (JSON, every "
                   "setting; written whole or not at all)")
    s.set_defaults(run=_presets)
    return parser


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    for a in argv:
        if "\0" in a:  # only a caller of main() can pass one; C would read it as the end
            sys.stderr.write(f"{_PROGRAM}: {in_quotes(a)}: holds a NUL character\n{_HINT}\n")
            return 2
    args = _parser().parse_args(argv)
    _cleanup.install(_PROGRAM)
    try:
        return args.run(args)
    except Exception as e:  # one line, whatever failed: never a traceback
        message = str(e) if isinstance(e, (_Failure, DesignError)) or type(e).__name__ == "AudioError" else (
            f"{e.strerror}: {in_quotes(e.filename)}" if isinstance(e, OSError) and e.filename and e.strerror
            else str(e) or type(e).__name__)
        sys.stderr.write(f"{_PROGRAM}: {' '.join(message.splitlines())}\n{_HINT}\n")
        return 1


def _preset_list():
    try:
        return ", ".join(preset_names())
    except OSError:
        return "(designer library not found)"


def _version():
    try:
        return designer_version()
    except OSError:
        return "(designer library not found)"


if __name__ == "__main__":
    sys.exit(main())
