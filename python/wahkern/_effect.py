"""One effect instance run the way a host's audio callback runs it: blocks of a fixed
size through one kernel variant, a coefficient block and a state block carried from
call to call, so that a long signal streams through in pieces in constant memory.

One bad sample does not ruin the rest (as in wahwah): the kernel carries a NaN or an
infinity from its input into its memories, after which the effect would stay NaN; so a
call ends just after the last non-finite sample of its block, and after each call the
state is cleared when one of its memories is no longer finite. The first time, the
effect says so once, with the time in the signal."""

import ctypes
import math
import warnings

import numpy as np

from . import _native


class NonFiniteWarning(RuntimeWarning):
    """Samples that are not finite numbers (or an overflow) reset the effect."""


def checked_signal(signal):
    """`signal` as a float32 C-contiguous array of shape (n,), (n, 1) or (n, 2), or a
    TypeError / ValueError saying what is wrong with it. Floats of other widths are
    converted to float32 (rounded to nearest; beyond its range they become infinite);
    integers, booleans, complex numbers, strings and objects are refused: integer PCM
    would otherwise play as raw numbers thousands of times beyond full scale."""
    x = np.asarray(signal)
    kind = x.dtype.kind
    if kind in "iu":
        full = 2 ** (8 * x.dtype.itemsize - 1)
        raise TypeError(f"signal of dtype {x.dtype}: integer samples would play as raw numbers; scale them to floats "
                        f"between -1 and 1 first (for {x.dtype} PCM, signal / {full}.0)")
    if kind != "f":
        raise TypeError(f"signal of dtype {x.dtype}: not audio samples; expected floating-point numbers between "
                        f"-1 and 1 (float32; other float widths are converted)")
    if x.ndim == 0:
        raise ValueError("signal of shape (): a single number, not a signal; expected shape (n,) or (n, 1) for "
                         "mono, (n, 2) for stereo")
    if x.ndim > 2 or (x.ndim == 2 and x.shape[1] not in (1, 2)):
        hint = " (channels first? pass signal.T)" if x.ndim == 2 and x.shape[0] in (1, 2) else ""
        raise ValueError(f"signal of shape {x.shape}: expected (n,) or (n, 1) for mono, (n, 2) for stereo{hint}")
    return np.ascontiguousarray(x, dtype=np.float32)


def channels_of(x):
    return 2 if x.ndim == 2 and x.shape[1] == 2 else 1


class Effect:
    """One effect instance: a designed block, a state block and a loaded variant, for a
    mono or a stereo signal processed in consecutive pieces (each piece carries on where
    the last one ended).

    In manual mode the effect starts where the pedal is: its smoother stands at the
    design's position before the first frame (and again after a reset), as a real pedal
    is already where the foot is. `start_from_rest=True` starts it at rest at the heel
    instead, gliding up to the position over the first tens of milliseconds."""

    def __init__(self, settings, channels, variant=None, block_size=256, release=_native.RELEASE_CURRENT,
                 start_from_rest=False, motion=None):
        from . import default_variant, design  # the public functions, one definition each
        if channels not in (1, 2):
            raise ValueError(f"channels = {channels}: the wah processes mono and stereo signals only")
        if isinstance(block_size, bool) or not isinstance(block_size, int) or not 1 <= block_size <= 65536:
            raise ValueError(f"block_size = {block_size!r}: must be a whole number of frames between 1 and 65536")
        self.channels = channels
        self.block_size = block_size
        self.sample_rate = float(settings.sample_rate)
        self._settings = _native.Settings.from_buffer_copy(settings)  # for the taper of set_pedal
        self._start_at_pedal = settings.mode == _native.MODE_MANUAL and not start_from_rest
        # A function from seconds into the signal to the pedal's travel, applied through
        # the taper before each call (the command line's LFO and pedal files); None: the
        # design's own.
        self._motion = motion
        self._block, self.fit_error_cents = design(settings, stereo=channels == 2)
        self._kernel = _native.variant(variant if variant is not None else default_variant(release), release)
        self.variant = self._kernel.name
        self.release = self._kernel.release
        self.library_file = self._kernel.file  # the variant library's full path
        self._state = _native.StereoState() if channels == 2 else _native.State()
        self._state_words = memoryview(self._state).cast("B").cast("f")
        self._memories = list(_native.STEREO_MEMORY_WORDS if channels == 2 else _native.MONO_MEMORY_WORDS)
        self._done = 0  # frames processed so far
        self.reset_at = None  # seconds into the signal of the first reset, once there was one
        # Called with the one-line note and its details ("bypass") instead of a
        # NonFiniteWarning, once.
        self.on_reset = None
        # A bypassed design plays its input unchanged (the kernel's bypass writes each
        # input sample as it is): the same bits without the calls.
        self._plays_dry = bool(settings.bypass)

        # One port record for input and output alike (the kernel plays in place): each
        # call only moves its data address.
        self._ports = (_native.PortBuffer * channels)()
        for c in range(channels):
            self._ports[c].stride = channels
            self._ports[c].valid = 1
        self._call = self._kernel.stereo if channels == 2 else self._kernel.mono
        self._block_ref = ctypes.byref(self._block)
        self._state_ref = ctypes.byref(self._state)
        if motion is None:
            self._start()
        self._fresh = True  # with a motion: started at the first call's position

    def _start(self):
        """A fresh (or cleared) state block: in manual mode, at the pedal unless from rest."""
        if self._start_at_pedal:
            d = _native.designer()
            if self.channels == 2:
                d.wahkern_stereo_state_start_at_pedal(ctypes.byref(self._state), ctypes.byref(self._block))
            else:
                d.wahkern_state_start_at_pedal(ctypes.byref(self._state), ctypes.byref(self._block))

    def set_pedal(self, travel):
        """Moves the pedal (manual mode) to `travel`, 0 heel to 1 toe, through the design's
        taper, from the next frame processed on; the smoother glides there as the kernel
        moves it."""
        d = _native.designer()
        position = d.wahkern_taper_position(ctypes.byref(self._settings), float(travel))
        block = self._block.shared if self.channels == 2 else self._block
        if d.wahkern_block_set_pedal(ctypes.byref(block), position) != _native.OK:
            raise ValueError(f"travel = {travel!r}: must be between 0 and 1")

    @property
    def control(self):
        """Where the wah stands after the last processed frame (0 heel to 1 toe)."""
        state = self._state.shared if self.channels == 2 else self._state
        return float(state.smooth4)

    def process(self, signal):
        """Plays `signal` through the effect and returns the output, a new float32 array
        of the same shape: (n,) or (n, 1) for a mono effect, (n, 2) for a stereo one.
        See checked_signal for the types taken; an empty signal gives an empty result."""
        x = checked_signal(signal)
        if channels_of(x) != self.channels:
            raise ValueError(f"signal of shape {x.shape}: this effect is {'stereo' if self.channels == 2 else 'mono'}; "
                             f"expected {'(n, 2)' if self.channels == 2 else '(n,) or (n, 1)'}")
        y = x.copy() if np.may_share_memory(x, signal) else x
        self.process_in_place(y)
        return y

    def process_in_place(self, x):
        """Plays `x` (float32, C-contiguous, this effect's channels, rows of frames) in
        place: what a streaming caller hands in block after block."""
        frames = x.shape[0]
        if frames == 0:
            return
        # A sum of the state's words is finite exactly when every word is (26 floats stay
        # far below the double range): the cheapest whole check after each call, with
        # the exact one on the memories alone only when it fails.
        words, isfinite = self._state_words, math.isfinite
        ports, call, block, state = self._ports, self._call, self._block_ref, self._state_ref
        channels, size, base = self.channels, self.block_size, x.ctypes.data
        frame_bytes = 4 * channels
        left, right = ports[0], ports[channels - 1]
        # Likewise for the samples: their sum in double precision is finite exactly when
        # every sample is.
        if self._plays_dry:
            return self._pass_through(x, frames)
        if self._motion is not None:
            return self._process_moving(x, frames)
        if isfinite(float(np.add.reduce(x, axis=None, dtype=np.float64))):
            for at in range(0, frames, size):
                n = size if at + size <= frames else frames - at
                address = base + at * frame_bytes
                left.data = address
                right.data = address + frame_bytes - 4
                call(ports, channels, n, ports, channels, 0, block, state)
                if not isfinite(sum(words)):
                    self._after_non_finite_state(None)
                self._done += n
            return
        self._play_calls(x, frames)

    def _play_calls(self, x, frames, before_call=None):
        """One kernel call a block, checked for samples that are not finite numbers: each
        call then ends just after the last of its block, so that the reset comes where
        wahwah's does. `before_call`, if given, runs before each call."""
        words, isfinite = self._state_words, math.isfinite
        ports, call, block, state = self._ports, self._call, self._block_ref, self._state_ref
        channels, size, base = self.channels, self.block_size, x.ctypes.data
        frame_bytes = 4 * channels
        left, right = ports[0], ports[channels - 1]
        bad = ~np.isfinite(x.reshape(frames, -1)).all(axis=1)
        at = 0
        while at < frames:
            n = min(size, frames - at)
            first_bad = None
            hits = np.flatnonzero(bad[at:at + n])
            if hits.size:
                first_bad, n = int(hits[0]), int(hits[-1]) + 1
            if before_call is not None:
                before_call()
            address = base + at * frame_bytes
            left.data = address
            right.data = address + frame_bytes - 4
            call(ports, channels, n, ports, channels, 0, block, state)
            if not isfinite(sum(words)):
                self._after_non_finite_state(first_bad)
            at += n
            self._done += n

    def _process_moving(self, x, frames):
        """The pedal moved before each call, as wahwah moves it: the travel at the call's
        first frame through the taper; a fresh or cleared state starts at that position."""
        d = _native.designer()
        block = self._block.shared if self.channels == 2 else self._block
        settings_ref = ctypes.byref(self._settings)

        def place_pedal():
            block.manual_position = d.wahkern_taper_position(settings_ref, self._motion(self._done / self.sample_rate))
            if self._fresh:
                self._start()
                self._fresh = False

        self._play_calls(x, frames, place_pedal)

    def _pass_through(self, x, frames):
        if self.reset_at is None and not math.isfinite(float(np.add.reduce(x, axis=None, dtype=np.float64))):
            first_bad = int(np.flatnonzero(~np.isfinite(x.reshape(frames, -1)).all(axis=1))[0])
            self.reset_at = (self._done + first_bad) / self.sample_rate
            self._say(f"samples that are not finite numbers at {self.reset_at:.3f} s, passed through unchanged",
                      ["bypass"])
        self._done += frames

    def _say(self, note, details):
        if self.on_reset is not None:
            self.on_reset(note, details)
        else:
            warnings.warn(note + (f" ({'; '.join(details)})" if details else ""), NonFiniteWarning, stacklevel=5)

    def _after_non_finite_state(self, first_bad):
        """Clears the state when one of its memories is not finite (the display words do
        not count), and says so the first time."""
        if all(math.isfinite(self._state_words[i]) for i in self._memories):
            return
        ctypes.memset(ctypes.addressof(self._state), 0, ctypes.sizeof(self._state))
        if self._motion is None:
            self._start()
        else:
            self._fresh = True
        if self.reset_at is not None:
            return
        self.reset_at = (self._done + (first_bad if first_bad is not None else 0)) / self.sample_rate
        what = "samples that are not finite numbers" if first_bad is not None else "the effect overflowed"
        self._say(f"{what} at {self.reset_at:.3f} s; the effect was reset and carries on", [])
