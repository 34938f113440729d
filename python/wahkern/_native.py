"""The two C libraries through ctypes: the designer (libwahkern_designer) and a kernel
variant (libwahkern_<variant>), with the records of <wahkern/wahkern_designer.h>,
<wahkern/wahkern.h> and <wahkern/wah_blocks.h> mirrored field for field."""

import ctypes
import os
import sys

_WINDOWS = sys.platform == "win32"
# Where the libraries are when they are not where the system looks (a build tree, an
# unpacked SDK): WAHKERN_LIBRARY_DIR names the folder.
LIBRARY_DIR_VARIABLE = "WAHKERN_LIBRARY_DIR"
_SOVERSION = "1"

OK = 0
REFUSED = 1
INVALID_ARGUMENT = 2
LOAD_FAILED = 3
OUT_OF_MEMORY = 4
INTERNAL_ERROR = 5

MODE_AUTOMATIC = 0
MODE_MANUAL = 1

_f = ctypes.c_float
_i = ctypes.c_int32
_d = ctypes.c_double


class Settings(ctypes.Structure):
    """wahkern_settings: musical settings (see <wahkern/wahkern_designer.h>)."""

    _fields_ = [
        ("size", ctypes.c_uint32), ("mode", _i), ("bypass", _i), ("reserved", _i),
        ("sample_rate", _d), ("low_hz", _d), ("high_hz", _d), ("q_low", _d), ("q_high", _d),
        ("lowpass_gain_low", _d), ("lowpass_gain_high", _d),
        ("bandpass_gain_low", _d), ("bandpass_gain_high", _d),
        ("highpass_gain_low", _d), ("highpass_gain_high", _d),
        ("output_gain_db", _d), ("pedal", _d), ("sensitivity_db", _d), ("floor_dbfs", _d),
        ("ceiling_dbfs", _d), ("detector_low_hz", _d), ("detector_high_hz", _d),
        ("attack_ms", _d), ("release_ms", _d), ("detector_mix", _d),
    ]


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


class PortBuffer(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(_f)), ("stride", _i), ("valid", _i),
                ("host_word3", ctypes.c_uint32), ("host_word4", ctypes.c_uint32)]


assert ctypes.sizeof(Settings) == 184
assert ctypes.sizeof(Coefficients) == 124 and ctypes.sizeof(StereoCoefficients) == 128
assert ctypes.sizeof(State) == 84 and ctypes.sizeof(StereoState) == 104

# The kernel's entry points are __cdecl: ctypes.CDLL on every platform.
_PROC_ARGS = [ctypes.POINTER(PortBuffer), _i, _i, ctypes.POINTER(PortBuffer), _i, ctypes.c_uint32]


def _library_path(file_name):
    folder = os.environ.get(LIBRARY_DIR_VARIABLE)
    if folder:
        return os.path.join(folder, file_name)
    return file_name  # the system's own search


def _load(file_name):
    path = _library_path(file_name)
    try:
        return ctypes.CDLL(path)
    except OSError as e:
        raise OSError(f"cannot load {path}: {e} (set {LIBRARY_DIR_VARIABLE} to the folder that holds it)") from None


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
        "wahkern_block_set_pedal": (_i, [ctypes.POINTER(Coefficients), _d]),
        "wahkern_magnitude_response": (_d, [ctypes.POINTER(Coefficients), _d, _d, _d]),
        "wahkern_block_centre_hz": (_d, [ctypes.POINTER(Coefficients), _d, _d]),
        "wahkern_variant_count": (_i, [_i]),
        "wahkern_variant_name": (c_char_p, [_i, _i]),
        "wahkern_default_variant": (c_char_p, [_i]),
        "wahkern_variant_file": (c_char_p, [c_char_p]),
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
        _designer = _bind_designer(_load("wahkern_designer.dll" if _WINDOWS else f"libwahkern_designer.so.{_SOVERSION}"))
    return _designer


_variants = {}


def variant(name):
    """The kernel variant library `name` ("generic", ...), its two entry points typed."""
    if name not in _variants:
        file_name = designer().wahkern_variant_file(name.encode())
        if file_name is None:
            known = ", ".join(variant_names())
            raise ValueError(f"unknown variant '{name}' (known: {known})")
        lib = _load(file_name.decode())
        lib.GuitarWahWahMproc.restype = None
        lib.GuitarWahWahMproc.argtypes = _PROC_ARGS + [ctypes.POINTER(Coefficients), ctypes.POINTER(State)]
        lib.GuitarWahWahSproc.restype = None
        lib.GuitarWahWahSproc.argtypes = _PROC_ARGS + [ctypes.POINTER(StereoCoefficients),
                                                       ctypes.POINTER(StereoState)]
        _variants[name] = lib
    return _variants[name]


RELEASE_CURRENT = 0


def variant_names():
    """The current release's variants."""
    d = designer()
    return [d.wahkern_variant_name(RELEASE_CURRENT, i).decode() for i in range(d.wahkern_variant_count(RELEASE_CURRENT))]
