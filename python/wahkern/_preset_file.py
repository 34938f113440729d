"""Preset files: a named set of designer settings as versioned JSON text, the same text
`wahwah presets --save` writes (docs/VOICING.md). Reading goes through the C interface's
reader (wahkern_preset_text_settings), so that a file is refused here exactly as the
tools and the libraries refuse it, naming the key and the value; writing writes every
setting in the order and form the library's writer uses."""

import ctypes
import json
import os

from . import _native, _output_path
from ._text import in_quotes, printable

FORMAT_NAME = "wahkern-preset"
FORMAT_VERSION = 1
_NAME_SIZE = 4096


class PresetFileError(ValueError):
    """A preset file that cannot be read or written: one line naming the file, the key
    with its value, and why ("mine.json: settings.q.low = 200: must be between ...")."""


def preset_from_text(text, origin="preset text"):
    """(name, Settings) from preset text (str or bytes); `origin` names it in refusals."""
    data = text.encode() if isinstance(text, str) else bytes(text)
    settings = _native.Settings()
    name = ctypes.create_string_buffer(_NAME_SIZE)
    message = ctypes.create_string_buffer(_native.MESSAGE_SIZE)
    status = _native.designer().wahkern_preset_text_settings(data, len(data), ctypes.byref(settings), name,
                                                             _NAME_SIZE, message, _native.MESSAGE_SIZE)
    if status != _native.OK:
        said = message.value.decode(errors="replace")
        said = said[len("preset text: "):] if said.startswith("preset text: ") else said
        raise PresetFileError(f"{origin}: {said}")
    return name.value.decode(errors="surrogateescape"), settings


def load_preset(path):
    """(name, Settings) of the preset file at `path`."""
    try:
        with open(path, "rb") as f:
            text = f.read()
    except OSError as e:
        raise PresetFileError(f"{printable(path)}: cannot open: {e.strerror}") from None
    return preset_from_text(text, printable(path))


def _ends(settings, field):
    return {"low": getattr(settings, field + "_low"), "high": getattr(settings, field + "_high")}


def preset_text(settings, name):
    """The text of a preset holding every setting of `settings`, ending in a newline.
    Settings the designer refuses are refused (as DesignError), so that what is written
    can always be read back."""
    from . import design
    design(settings)
    taper = settings.taper
    fields = {
        "sample_rate": settings.sample_rate, "low_hz": settings.low_hz, "high_hz": settings.high_hz,
        "q": _ends(settings, "q"), "lowpass_gain": _ends(settings, "lowpass_gain"),
        "bandpass_gain": _ends(settings, "bandpass_gain"), "highpass_gain": _ends(settings, "highpass_gain"),
        "output_gain_db": settings.output_gain_db, "match_level": bool(settings.match_level),
        "bypass": bool(settings.bypass),
        "mode": "manual" if settings.mode == _native.MODE_MANUAL else "automatic", "pedal": settings.pedal,
        "taper": {"travel": [t for t, _ in taper], "position": [p for _, p in taper]},
        "sensitivity_db": settings.sensitivity_db, "floor_dbfs": settings.floor_dbfs,
        "ceiling_dbfs": settings.ceiling_dbfs, "detector_low_hz": settings.detector_low_hz,
        "detector_high_hz": settings.detector_high_hz, "attack_ms": settings.attack_ms,
        "release_ms": settings.release_ms, "detector_mix": settings.detector_mix,
    }
    root = {"format": FORMAT_NAME, "version": FORMAT_VERSION, "name": name, "settings": fields}
    # Python writes a float in its shortest exact form, as the library's writer does.
    return json.dumps(root, indent=2, ensure_ascii=False, allow_nan=False) + "\n"


def save_preset(settings, path, name):
    """Writes `settings` as preset `name` to `path`, whole or not at all: a temporary file
    beside it, renamed into place, with the rules of every output (an existing file's
    permissions kept, a read-only one refused, a link followed; never a device)."""
    text = preset_text(settings, name).encode("utf-8", "surrogateescape")
    try:
        where = _output_path.settle(path, straight_allowed=False)
        fd, temporary = _output_path.begin_temporary(where)
    except _output_path.OutputError as e:
        raise PresetFileError(str(e)) from None
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(text)
        os.rename(temporary, where.destination)
    except OSError as e:
        os.unlink(temporary)
        raise PresetFileError(f"cannot write {in_quotes(path)}: {e.strerror}") from None
    finally:
        from . import _cleanup
        _cleanup.forget(temporary)
