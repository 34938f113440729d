"""wahkern from Python: design a coefficient block from musical settings and play mono or
stereo numpy arrays through a kernel variant, with the same libraries a C host uses
(libwahkern_designer, which opens the variant libwahkern_<variant>), through ctypes.

    import soundfile, wahkern
    dry, rate = soundfile.read("in.wav", dtype="float32")
    settings = wahkern.preset("classic", sample_rate=rate)   # the file's own rate
    settings.mode, settings.pedal = wahkern.MODE_MANUAL, 0.7
    wet = wahkern.process(settings, dry)    # dry: shape (n,) or (n, 1) mono, (n, 2) stereo

process() plays the signal through a fresh effect in blocks of `block_size` frames, as
`wahwah process` plays a file's samples with the same settings, variant and block size:
the same output samples, bit for bit. Signals are float32 (other float widths are
converted; integers, booleans and strings are refused with a TypeError); an empty
signal gives an empty result. A non-finite sample resets the effect and it carries on,
with one NonFiniteWarning. Effect plays a long signal in consecutive pieces. In manual
mode `settings.pedal` is the pedal's travel, mapped through the design's taper, and the
effect starts where the pedal is (start_from_rest=True: at rest at the heel).

Preset files (the JSON of `wahwah presets --save`): load_preset(path) gives (name,
settings), save_preset(settings, path, name) writes one.

Files: `python3 -m wahkern process IN OUT` (see `python3 -m wahkern process --help`).
"""

import ctypes

import numpy as np

from . import _native
from ._effect import Effect, NonFiniteWarning, channels_of, checked_signal
from ._native import (MODE_AUTOMATIC, MODE_MANUAL, RELEASE_CURRENT, RELEASE_OLDER, Coefficients, LibraryError,
                      Settings, State, StereoCoefficients, StereoState)
from ._preset_file import PresetFileError, load_preset, preset_from_text, preset_text, save_preset
from ._text import plain_name

__all__ = [
    "DesignError", "Effect", "LibraryError", "NonFiniteWarning", "PresetFileError", "Settings", "default_settings",
    "default_variant", "design", "designer_version", "load_preset", "magnitude_response", "preset", "preset_from_text",
    "preset_names", "preset_text", "process", "save_preset", "taper_position", "variant_names",
    "MODE_AUTOMATIC", "MODE_MANUAL", "RELEASE_CURRENT", "RELEASE_OLDER",
]


class DesignError(ValueError):
    """Settings the designer refuses; str() is its message naming the setting and value."""

    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


def _check(status, message):
    if status != _native.OK:
        raise DesignError(message.value.decode(errors="replace"), status)


def designer_version():
    return _native.designer().wahkern_designer_version().decode()


def default_settings():
    s = Settings()
    _native.designer().wahkern_default_settings(ctypes.byref(s))
    return s


def preset_names():
    d = _native.designer()
    return [d.wahkern_preset_name(i).decode() for i in range(d.wahkern_preset_count())]


def preset(name, sample_rate=None):
    """The settings of preset `name` (at 48 kHz unless `sample_rate` is given: pass the
    signal's own rate, or the sweep is tuned for another one)."""
    plain_name("preset", name)
    s = Settings()
    message = ctypes.create_string_buffer(_native.MESSAGE_SIZE)
    _check(_native.designer().wahkern_preset_settings(name.encode(), ctypes.byref(s), message, _native.MESSAGE_SIZE),
           message)
    if sample_rate is not None:
        s.sample_rate = float(sample_rate)
    return s


def design(settings, stereo=False):
    """The mono (or stereo) coefficient block for `settings`; raises DesignError for
    settings that cannot work. Returns (block, fit_error_cents)."""
    if not isinstance(settings, Settings):
        raise TypeError(f"settings: expected wahkern.Settings (from preset() or default_settings()), "
                        f"not {type(settings).__name__}")
    block = StereoCoefficients() if stereo else Coefficients()
    fit = ctypes.c_double()
    message = ctypes.create_string_buffer(_native.MESSAGE_SIZE)
    fn = _native.designer().wahkern_design_stereo if stereo else _native.designer().wahkern_design_mono
    _check(fn(ctypes.byref(settings), ctypes.byref(block), ctypes.byref(fit), message, _native.MESSAGE_SIZE), message)
    return block, fit.value


def magnitude_response(block, sample_rate, control, frequency_hz):
    """The block's analytic magnitude response (linear) at `frequency_hz`, control held."""
    if isinstance(block, StereoCoefficients):
        block = block.shared
    return _native.designer().wahkern_magnitude_response(ctypes.byref(block), sample_rate, control, frequency_hz)


def variant_names(release=RELEASE_CURRENT):
    return _native.variant_names(release)


def default_variant(release=RELEASE_CURRENT):
    """The variant suited to this processor (what wahwah loads when none is named)."""
    return _native.designer().wahkern_default_variant(release).decode()


def taper_position(settings, travel):
    """The kernel's manual position for pedal `travel` (0 heel to 1 toe) through the
    settings' taper: what a design with settings.pedal = travel puts in its block."""
    return _native.designer().wahkern_taper_position(ctypes.byref(settings), float(travel))


def process(settings, signal, variant=None, block_size=256, start_from_rest=False):
    """`signal` through a fresh effect with `settings`: mono for shape (n,) or (n, 1),
    stereo for (n, 2); returns a new float32 array of the same shape. In manual mode the
    effect starts where the pedal is (see Effect)."""
    x = checked_signal(signal)
    effect = Effect(settings, channels_of(x), variant, block_size, start_from_rest=start_from_rest)
    y = x.copy() if np.may_share_memory(x, signal) else x
    effect.process_in_place(y)
    return y
