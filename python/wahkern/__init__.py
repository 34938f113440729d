"""wahkern from Python: design a coefficient block from musical settings and play mono or
stereo numpy arrays through a kernel variant, with the same libraries a C host uses
(libwahkern_designer and libwahkern_<variant>, through ctypes). Results are those of
`wahwah process` bit for bit.

    import numpy as np, wahkern
    settings = wahkern.preset("classic", sample_rate=44100)
    settings.pedal = 0.7
    wet = wahkern.process(settings, dry)          # dry: float32, shape (n,) or (n, 2)
"""

import ctypes

import numpy as np

from . import _native
from ._native import MODE_AUTOMATIC, MODE_MANUAL, Coefficients, Settings, State, StereoCoefficients, StereoState

__all__ = [
    "DesignError", "Effect", "Settings", "default_settings", "design", "designer_version", "magnitude_response",
    "preset", "preset_names", "process", "variant_names", "default_variant", "MODE_AUTOMATIC", "MODE_MANUAL",
]

_MESSAGE_SIZE = 512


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
    """The settings of preset `name` (at 48 kHz unless `sample_rate` is given)."""
    s = Settings()
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    _check(_native.designer().wahkern_preset_settings(name.encode(), ctypes.byref(s), message, _MESSAGE_SIZE),
           message)
    if sample_rate is not None:
        s.sample_rate = float(sample_rate)
    return s


def design(settings, stereo=False):
    """The mono (or stereo) coefficient block for `settings`; raises DesignError for
    settings that cannot work. Returns (block, fit_error_cents)."""
    block = StereoCoefficients() if stereo else Coefficients()
    fit = ctypes.c_double()
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    fn = _native.designer().wahkern_design_stereo if stereo else _native.designer().wahkern_design_mono
    _check(fn(ctypes.byref(settings), ctypes.byref(block), ctypes.byref(fit), message, _MESSAGE_SIZE), message)
    return block, fit.value


def magnitude_response(block, sample_rate, control, frequency_hz):
    """The block's analytic magnitude response (linear) at `frequency_hz`, control held."""
    if isinstance(block, StereoCoefficients):
        block = block.shared
    return _native.designer().wahkern_magnitude_response(ctypes.byref(block), sample_rate, control, frequency_hz)


def variant_names():
    return _native.variant_names()


def default_variant():
    """The variant suited to this processor (what wahwah loads when none is named)."""
    return _native.designer().wahkern_default_variant(_native.RELEASE_CURRENT).decode()


class Effect:
    """One effect instance: a designed block, a state block and a loaded variant, for a
    mono or a stereo signal processed in consecutive pieces."""

    def __init__(self, settings, channels, variant=None, block_size=256):
        if channels not in (1, 2):
            raise ValueError(f"channels = {channels}: the wah processes mono and stereo signals only")
        if not 1 <= block_size <= 65536:
            raise ValueError(f"block_size = {block_size}: must be between 1 and 65536")
        self.channels = channels
        self.block_size = block_size
        self.variant = variant or default_variant()
        self._lib = _native.variant(self.variant)
        self._block, self.fit_error_cents = design(settings, stereo=channels == 2)
        self._state = StereoState() if channels == 2 else State()

    @property
    def control(self):
        """Where the wah stands after the last processed frame (0 heel to 1 toe)."""
        state = self._state.shared if self.channels == 2 else self._state
        return float(state.smooth4)

    def process(self, signal):
        """Plays `signal` (float32; shape (n,) mono, (n, 2) stereo) through the effect and
        returns the output, a new array of the same shape. Refuses non-finite samples,
        which would leave the effect's memories NaN."""
        x = np.ascontiguousarray(signal, dtype=np.float32)
        frames = x.shape[0]
        expected = (frames,) if self.channels == 1 else (frames, 2)
        if x.shape != expected and not (self.channels == 1 and x.shape == (frames, 1)):
            raise ValueError(f"signal of shape {x.shape}: expected {expected} for {self.channels} channel(s)")
        bad = np.flatnonzero(~np.isfinite(x.reshape(frames, -1)).all(axis=1))
        if bad.size:
            raise ValueError(f"frame {int(bad[0])} holds a sample that is not a finite number")
        y = np.empty_like(x)
        f = ctypes.POINTER(ctypes.c_float)

        def channel(array, at, c):  # channel c of frame `at` onwards, every `channels`-th sample
            return _native.PortBuffer(ctypes.cast(array.ctypes.data + 4 * (at * self.channels + c), f),
                                      self.channels, 1, 0, 0)

        for at in range(0, frames, self.block_size):
            n = min(self.block_size, frames - at)
            if self.channels == 1:
                i, o = channel(x, at, 0), channel(y, at, 0)
                self._lib.GuitarWahWahMproc(ctypes.byref(i), 1, n, ctypes.byref(o), 1, 0, ctypes.byref(self._block),
                                            ctypes.byref(self._state))
            else:
                ins = (_native.PortBuffer * 2)(channel(x, at, 0), channel(x, at, 1))
                outs = (_native.PortBuffer * 2)(channel(y, at, 0), channel(y, at, 1))
                self._lib.GuitarWahWahSproc(ins, 2, n, outs, 2, 0, ctypes.byref(self._block),
                                            ctypes.byref(self._state))
        return y


def process(settings, signal, variant=None, block_size=256):
    """`signal` through a fresh effect with `settings`: mono for shape (n,) or (n, 1),
    stereo for (n, 2)."""
    x = np.asarray(signal)
    channels = 1 if x.ndim == 1 else x.shape[1]
    return Effect(settings, channels, variant, block_size).process(x)
