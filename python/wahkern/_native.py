"""The two C libraries through ctypes: the designer (libwahkern_designer) and a kernel
variant, with the records of <wahkern/wahkern_designer.h>, <wahkern/wahkern.h> and
<wahkern/wah_blocks.h> mirrored field for field.

Only the designer is loaded here by path. A variant is always opened by the designer's
own loader (wahkern_variant_open), which checks that the file is a library of the release
asked for; this module never hands a variant file to ctypes itself.

Where the designer comes from, first match:
  WAHKERN_LIBRARY_DIR   the folder named (a build tree, an unpacked SDK); its variants too
  wahkern/_libs         the folder inside this package (the wheel carries its libraries)
  the system's search   an installed package (libwahkern_designer.so.1 under /usr/lib)
"""

import ctypes
import os
import stat
import sys

from ._text import in_quotes, plain_name

_WINDOWS = sys.platform == "win32"
LIBRARY_DIR_VARIABLE = "WAHKERN_LIBRARY_DIR"
_BUNDLED_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_libs")
DESIGNER_FILE = "wahkern_designer.dll" if _WINDOWS else "libwahkern_designer.so.1"

OK = 0
REFUSED = 1
INVALID_ARGUMENT = 2
LOAD_FAILED = 3
OUT_OF_MEMORY = 4
INTERNAL_ERROR = 5

MODE_AUTOMATIC = 0
MODE_MANUAL = 1

RELEASE_CURRENT = 0
RELEASE_OLDER = 1

_f = ctypes.c_float
_i = ctypes.c_int32
_d = ctypes.c_double


TAPER_MAX_POINTS = 16


class Settings(ctypes.Structure):
    """wahkern_settings: musical settings (see <wahkern/wahkern_designer.h>). `pedal` is
    the pedal's travel (0 heel to 1 toe), which the taper maps to the kernel's position;
    `taper` reads and sets the taper's points as (travel, position) pairs ([] is the
    identity)."""

    _fields_ = [
        ("size", ctypes.c_uint32), ("mode", _i), ("bypass", _i), ("match_level", _i),
        ("sample_rate", _d), ("low_hz", _d), ("high_hz", _d), ("q_low", _d), ("q_high", _d),
        ("lowpass_gain_low", _d), ("lowpass_gain_high", _d),
        ("bandpass_gain_low", _d), ("bandpass_gain_high", _d),
        ("highpass_gain_low", _d), ("highpass_gain_high", _d),
        ("output_gain_db", _d), ("pedal", _d), ("sensitivity_db", _d), ("floor_dbfs", _d),
        ("ceiling_dbfs", _d), ("detector_low_hz", _d), ("detector_high_hz", _d),
        ("attack_ms", _d), ("release_ms", _d), ("detector_mix", _d),
        ("taper_points", _i), ("reserved2", _i),
        ("taper_travel", _d * TAPER_MAX_POINTS), ("taper_position", _d * TAPER_MAX_POINTS),
    ]

    def __init__(self, *args, **fields):
        super().__init__(*args, **fields)
        self.size = ctypes.sizeof(Settings)  # the whole record, taper included, is ours to fill

    @property
    def taper(self):
        return [(self.taper_travel[i], self.taper_position[i]) for i in range(max(0, min(self.taper_points, 16)))]

    @taper.setter
    def taper(self, points):
        points = list(points)
        if len(points) > TAPER_MAX_POINTS:
            raise ValueError(f"taper of {len(points)} points: at most {TAPER_MAX_POINTS}")
        self.taper_points = len(points)
        for i in range(TAPER_MAX_POINTS):
            travel, position = points[i] if i < len(points) else (0.0, 0.0)
            self.taper_travel[i], self.taper_position[i] = float(travel), float(position)


_COEFFICIENT_FIELDS = [
    ("det_b2", _f), ("det_b0", _f), ("det_b1", _f), ("det_a2", _f), ("det_a1", _f), ("det_shift", _i),
    ("env_ceiling", _f), ("env_floor", _f), ("sens_gain", _f), ("sens_shift", _i), ("auto_mode", _i),
    ("manual_position", _f), ("attack_coef", _f), ("release_coef", _f),
    ("tune_c5", _f), ("tune_c4", _f), ("tune_c3", _f), ("tune_c2", _f), ("tune_c1", _f),
    ("tune_scale", _f), ("tune_offset", _f),
    ("lowpass_mix_min", _f), ("lowpass_mix_max", _f), ("bandpass_mix_min", _f), ("bandpass_mix_max", _f),
    ("highpass_mix_min", _f), ("highpass_mix_max", _f), ("resonance_min", _f), ("resonance_max", _f),
    ("output_gain", _f), ("bypass", _i),
]


class Coefficients(ctypes.Structure):
    """WahCoefficients: the mono coefficient block, 31 words."""

    _fields_ = _COEFFICIENT_FIELDS


class StereoCoefficients(ctypes.Structure):
    """WahStereoCoefficients: detector_mix, then the mono block."""

    _fields_ = [("detector_mix", _f), ("shared", Coefficients)]


class State(ctypes.Structure):
    """WahState: the mono state block, 21 words (all zeros is a fresh start)."""

    _fields_ = [("words", ctypes.c_uint32 * 11), ("smooth4", _f), ("rest", ctypes.c_uint32 * 9)]


class StereoState(ctypes.Structure):
    """WahStereoState: the mono layout, then the right channel's filter."""

    _fields_ = [("shared", State), ("right", ctypes.c_uint32 * 5)]


# The words of a state block that are the effect's memories (detector, smoother, filter;
# not the host's words nor the shares shown for display): what must stay finite.
MONO_MEMORY_WORDS = (3, 4, 5, 6, 8, 9, 10, 11, 16, 17, 18, 19, 20)
STEREO_MEMORY_WORDS = MONO_MEMORY_WORDS + (21, 22, 23, 24, 25)


class PortBuffer(ctypes.Structure):
    # `data` as an address, so that a block's position is set with a plain integer.
    _fields_ = [("data", ctypes.c_void_p), ("stride", _i), ("valid", _i),
                ("host_word3", ctypes.c_uint32), ("host_word4", ctypes.c_uint32)]


assert ctypes.sizeof(Settings) == 448
assert ctypes.sizeof(Coefficients) == 124 and ctypes.sizeof(StereoCoefficients) == 128
assert ctypes.sizeof(State) == 84 and ctypes.sizeof(StereoState) == 104

# The kernel's entry points are __cdecl: CFUNCTYPE on every platform.
_PROC_ARGS = [ctypes.POINTER(PortBuffer), _i, _i, ctypes.POINTER(PortBuffer), _i, ctypes.c_uint32]
MonoProc = ctypes.CFUNCTYPE(None, *_PROC_ARGS, ctypes.POINTER(Coefficients), ctypes.POINTER(State))
StereoProc = ctypes.CFUNCTYPE(None, *_PROC_ARGS, ctypes.POINTER(StereoCoefficients), ctypes.POINTER(StereoState))


class VariantRecord(ctypes.Structure):
    """wahkern_variant: a loaded variant's two entry points and its release."""

    _fields_ = [("handle", ctypes.c_void_p), ("mono", ctypes.c_void_p), ("stereo", ctypes.c_void_p),
                ("release", _i), ("file", ctypes.c_char_p)]


class LibraryError(OSError):
    """A library that cannot be found or loaded; str() is one line naming the file."""


def library_directory():
    """The folder the libraries come from: WAHKERN_LIBRARY_DIR, the package's own
    folder, or None for the system's search."""
    named = os.environ.get(LIBRARY_DIR_VARIABLE)
    if named:
        return named
    if os.path.isfile(os.path.join(_BUNDLED_DIR, DESIGNER_FILE)):
        return _BUNDLED_DIR
    return None


def _designer_path():
    folder = library_directory()
    if folder is None:
        return DESIGNER_FILE  # the system's own search
    path = os.path.join(folder, DESIGNER_FILE)
    where = f"{LIBRARY_DIR_VARIABLE}={in_quotes(folder)}" if folder != _BUNDLED_DIR else in_quotes(folder)
    try:
        st = os.stat(path)
    except OSError as e:
        raise LibraryError(f"cannot load {in_quotes(path)} ({where}): {e.strerror}") from None
    # dlopen of a FIFO waits for a writer for good; a folder or a device is no library.
    if not stat.S_ISREG(st.st_mode):
        raise LibraryError(f"cannot load {in_quotes(path)} ({where}): it is not a regular file")
    return path


def _bind_designer(lib):
    c_char_p, c_size_t = ctypes.c_char_p, ctypes.c_size_t
    signatures = {
        "wahkern_designer_version": (c_char_p, []),
        "wahkern_default_settings": (_i, [ctypes.POINTER(Settings)]),
        "wahkern_preset_count": (_i, []),
        "wahkern_preset_name": (c_char_p, [_i]),
        "wahkern_preset_description": (c_char_p, [_i]),
        "wahkern_preset_settings": (_i, [c_char_p, ctypes.POINTER(Settings), c_char_p, c_size_t]),
        "wahkern_design_mono": (_i, [ctypes.POINTER(Settings), ctypes.POINTER(Coefficients),
                                     ctypes.POINTER(_d), c_char_p, c_size_t]),
        "wahkern_design_stereo": (_i, [ctypes.POINTER(Settings), ctypes.POINTER(StereoCoefficients),
                                       ctypes.POINTER(_d), c_char_p, c_size_t]),
        "wahkern_status_text": (c_char_p, [_i]),
        "wahkern_preset_text_settings": (_i, [c_char_p, c_size_t, ctypes.POINTER(Settings), c_char_p, c_size_t,
                                              c_char_p, c_size_t]),
        "wahkern_block_set_pedal": (_i, [ctypes.POINTER(Coefficients), _d]),
        "wahkern_taper_position": (_d, [ctypes.POINTER(Settings), _d]),
        "wahkern_state_start_at_pedal": (_i, [ctypes.POINTER(State), ctypes.POINTER(Coefficients)]),
        "wahkern_stereo_state_start_at_pedal": (_i, [ctypes.POINTER(StereoState), ctypes.POINTER(StereoCoefficients)]),
        "wahkern_magnitude_response": (_d, [ctypes.POINTER(Coefficients), _d, _d, _d]),
        "wahkern_block_centre_hz": (_d, [ctypes.POINTER(Coefficients), _d, _d]),
        "wahkern_variant_count": (_i, [_i]),
        "wahkern_variant_name": (c_char_p, [_i, _i]),
        "wahkern_default_variant": (c_char_p, [_i]),
        "wahkern_variant_file": (c_char_p, [c_char_p]),
        "wahkern_variant_open": (_i, [c_char_p, _i, c_char_p, ctypes.POINTER(VariantRecord), c_char_p, c_size_t]),
        "wahkern_variant_close": (None, [ctypes.POINTER(VariantRecord)]),
    }
    for name, (restype, argtypes) in signatures.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


_designer = None


def designer():
    """The designer library, loaded on first use."""
    global _designer
    if _designer is None:
        path = _designer_path()
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            hint = "" if os.sep in path else f" (set {LIBRARY_DIR_VARIABLE} to the folder that holds it)"
            raise LibraryError(f"cannot load {in_quotes(path)}: {str(e).splitlines()[0]}{hint}") from None
        _designer = _bind_designer(lib)
    return _designer


MESSAGE_SIZE = 1024


class Variant:
    """A kernel variant opened by the designer's loader: its two entry points."""

    def __init__(self, name, record):
        self.name = name
        self.release = record.release
        self.file = os.fsdecode(record.file) if record.file else ""  # the library loaded, full path
        self._record = record  # kept open for the life of the process
        self.mono = MonoProc(record.mono)
        self.stereo = StereoProc(record.stereo)


_variants = {}


def variant(name, release=RELEASE_CURRENT):
    """Variant `name` ("generic", ...) of `release`, through wahkern_variant_open: from
    the library folder (see library_directory), else where the loader looks by itself."""
    plain_name("variant", name)
    key = (name, release)
    if key not in _variants:
        record = VariantRecord()
        message = ctypes.create_string_buffer(MESSAGE_SIZE)
        folder = library_directory()
        status = designer().wahkern_variant_open(name.encode(), release, None if folder is None else os.fsencode(folder),
                                                 ctypes.byref(record), message, MESSAGE_SIZE)
        if status != OK:
            text = " ".join(message.value.decode(errors="replace").split("\n"))
            error = ValueError if status == INVALID_ARGUMENT else LibraryError
            raise error(text)
        _variants[key] = Variant(name, record)
    return _variants[key]


def variant_names(release=RELEASE_CURRENT):
    """The variants of a release."""
    d = designer()
    return [d.wahkern_variant_name(release, i).decode() for i in range(d.wahkern_variant_count(release))]
