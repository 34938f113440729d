"""python3 -m wahkern: the wah on audio files, as `wahwah process` plays it.

    python3 -m wahkern process in.wav out.wav [--preset classic] [--position 0.7] ...
    python3 -m wahkern presets
"""

import argparse
import os
import sys
import tempfile

from . import DesignError, MODE_AUTOMATIC, MODE_MANUAL, Effect, designer_version, preset, preset_names
from . import _native

# Settings on the command line, named as wahwah names them: (option, fields, help).
# A field pair takes "V" (both ends) or "LOW,HIGH".
_SETTINGS = [
    ("--low-hz", ["low_hz"], "centre frequency at the heel (control value 0), Hz"),
    ("--high-hz", ["high_hz"], "centre frequency at the toe (control value 1), Hz"),
    ("--q", ["q_low", "q_high"], "resonance Q, V or LOW,HIGH"),
    ("--lowpass-gain", ["lowpass_gain_low", "lowpass_gain_high"], "low-pass part, linear gain, V or LOW,HIGH"),
    ("--bandpass-gain", ["bandpass_gain_low", "bandpass_gain_high"], "band-pass part, linear gain, V or LOW,HIGH"),
    ("--highpass-gain", ["highpass_gain_low", "highpass_gain_high"], "high-pass part, linear gain, V or LOW,HIGH"),
    ("--gain", ["output_gain_db"], "output gain, dB"),
    ("--sensitivity", ["sensitivity_db"], "envelope sensitivity (auto mode), dB"),
    ("--floor", ["floor_dbfs"], "envelope level that leaves the wah at the heel, dBFS"),
    ("--ceiling", ["ceiling_dbfs"], "envelope level that opens it fully, dBFS"),
    ("--attack", ["attack_ms"], "rise time (10-90 %%) of the sweep, ms"),
    ("--release", ["release_ms"], "fall time (90-10 %%) of the sweep, ms"),
    ("--detector-mix", ["detector_mix"], "stereo: the right channel's share of the envelope, 0 to 1"),
]


class _Failure(Exception):
    pass


def _numbers(option, text, count):
    parts = text.split(",")
    if len(parts) > count:
        raise _Failure(f"{option} {text}: expected {'one value' if count == 1 else 'V or LOW,HIGH'}")
    try:
        values = [float(p) for p in parts]
    except ValueError:
        raise _Failure(f"{option} {text}: not a number") from None
    return values * count if len(values) == 1 else values


def _settings(args, sample_rate):
    try:
        s = preset(args.preset, sample_rate)
    except DesignError as e:
        raise _Failure(f"--preset: {e}") from None
    for option, fields, _ in _SETTINGS:
        text = getattr(args, option[2:].replace("-", "_"))
        if text is not None:
            for field, value in zip(fields, _numbers(option, text, len(fields))):
                setattr(s, field, value)
    if args.bypass:
        s.bypass = 1
    if args.mode is not None:
        s.mode = MODE_AUTOMATIC if args.mode == "auto" else MODE_MANUAL
    elif args.position is not None:
        s.mode = MODE_MANUAL
    if args.position is not None:
        s.pedal = args.position
    return s


def _process(args):
    import soundfile  # only this command needs it (Debian: python3-soundfile)

    if os.path.exists(args.output) and os.path.samefile(args.input, args.output):
        raise _Failure(f"'{args.output}' is the input file; choose another output name")
    try:
        info = soundfile.info(args.input)
        signal, rate = soundfile.read(args.input, dtype="float32", always_2d=True)
    except (RuntimeError, OSError) as e:  # soundfile's errors name the file
        raise _Failure(f"cannot read '{args.input}': {e}") from None
    if signal.shape[1] > 2:
        raise _Failure(f"'{args.input}' has {signal.shape[1]} channels; the wah processes mono and stereo files only")
    settings = _settings(args, rate)
    try:
        effect = Effect(settings, signal.shape[1], args.variant, args.block_size)
    except DesignError as e:
        raise _Failure(str(e)) from None
    try:
        wet = effect.process(signal[:, 0] if signal.shape[1] == 1 else signal)
    except ValueError as e:
        raise _Failure(f"'{args.input}': {e}") from None

    # Written beside the destination and renamed into place when complete, so that a
    # failure leaves nothing half-written.
    folder = os.path.dirname(os.path.abspath(args.output))
    handle, temporary = tempfile.mkstemp(prefix=".wahkern-", suffix=os.path.splitext(args.output)[1], dir=folder)
    os.close(handle)
    # mkstemp makes the file private; the result gets the mode any new file would.
    umask = os.umask(0)
    os.umask(umask)
    os.chmod(temporary, 0o666 & ~umask)
    try:
        with soundfile.SoundFile(temporary, "w", rate, signal.shape[1], info.subtype, info.endian, info.format) as out:
            # Integer formats clip beyond full scale rather than wrap round, as wahwah does.
            soundfile._snd.sf_command(out._file, _SFC_SET_CLIPPING, soundfile._ffi.NULL, 1)
            out.write(wet)
        os.replace(temporary, args.output)
    except BaseException:
        os.unlink(temporary)
        raise
    if not args.quiet:
        print(f"wrote {args.output}: {signal.shape[0]} frames, {signal.shape[1]} channel"
              f"{'' if signal.shape[1] == 1 else 's'} at {rate} Hz, {info.format} {info.subtype}; "
              f"preset {args.preset}, variant {effect.variant}")
    return 0


_SFC_SET_CLIPPING = 0x10C0  # libsndfile's sf_command code


def _presets(_args):
    d = _native.designer()
    for i, name in enumerate(preset_names()):
        print(f"{name:10} {d.wahkern_preset_description(i).decode()}")
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m wahkern", description="A guitar wah-wah effect for audio files "
                                     "(the wahkern designer and kernel through ctypes).")
    parser.add_argument("--version", action="version", version=f"wahkern {_version()}")
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("process", help="play IN through the wah into OUT (mono or stereo)")
    p.add_argument("input", metavar="IN", help="input audio file (anything libsndfile reads)")
    p.add_argument("output", metavar="OUT", help="output audio file, in the input's format; never the input")
    p.add_argument("-p", "--preset", default="funk", help="starting point for the settings (default funk): "
                   + _preset_list())
    for option, _, text in _SETTINGS:
        p.add_argument(option, metavar="V", help=text)
    p.add_argument("--bypass", action="store_true", help="pass the input through unchanged")
    p.add_argument("-m", "--mode", choices=["auto", "manual"], help="what moves the wah (default: the preset's)")
    p.add_argument("--position", type=float, help="manual mode: pedal position, 0 (heel) to 1 (toe)")
    p.add_argument("--variant", help="kernel variant to load (default: the one suited to this processor)")
    p.add_argument("--block-size", type=int, default=256, help="frames per kernel call, 1 to 65536 (default 256)")
    p.add_argument("-q", "--quiet", action="store_true", help="no summary")
    p.set_defaults(run=_process)
    commands.add_parser("presets", help="list the presets").set_defaults(run=_presets)
    args = parser.parse_args(argv)
    try:
        return args.run(args)
    except (_Failure, ValueError, OSError) as e:
        print(f"wahkern: {e}\nRun 'python3 -m wahkern --help' for usage.", file=sys.stderr)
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
