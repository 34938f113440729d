/* wahkern designer: the coefficient designer and the variant loader behind a plain C
 * interface, for hosts in any language (C, MSVC C++, Delphi, C# P/Invoke, Python
 * ctypes). Library: libwahkern_designer.so.1 on Linux, wahkern_designer.dll on Windows.
 *
 * Conventions of every function here:
 *   - plain C types only; on 32-bit Windows every function is __cdecl;
 *   - nothing is allocated for the caller and nothing must be freed by it: blocks and
 *     messages go into memory the caller passes, names are static strings;
 *   - functions that can fail return a wahkern_status and, when the caller passes a
 *     buffer, write a one-line message there (cut to fit, always NUL-terminated; empty
 *     on success); on failure the output is left as it was;
 *   - no exception, signal or longjmp crosses the interface.
 *
 * Design runs in double precision and is not for the audio thread (it allocates inside
 * the library and runs a least-squares fit); the wahkern_block_* helpers are: they
 * allocate nothing, take no lock and run in constant time. Every function may be called
 * from any thread; functions on distinct output memory may run at the same time. */
#ifndef WAHKERN_WAHKERN_DESIGNER_H
#define WAHKERN_WAHKERN_DESIGNER_H

#include <stddef.h>

#include <wahkern/wahkern.h>

#if defined(_WIN32)
#  if defined(WAHKERN_BUILDING_DESIGNER)
#    define WAHKERN_DESIGNER_API /* exported by wahkern_designer.def */
#  else
#    define WAHKERN_DESIGNER_API __declspec(dllimport)
#  endif
#else
#  define WAHKERN_DESIGNER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the functions that can fail. */
typedef int32_t wahkern_status;
#define WAHKERN_OK 0
#define WAHKERN_REFUSED 1          /* a setting cannot work; the message names it and its value */
#define WAHKERN_INVALID_ARGUMENT 2 /* a null pointer, an unknown name, a settings size this library does not know */
#define WAHKERN_LOAD_FAILED 3      /* a variant library could not be loaded, or lacks an entry point */
#define WAHKERN_OUT_OF_MEMORY 4    /* the design's working memory could not be had */
#define WAHKERN_INTERNAL_ERROR 5   /* anything else; the message says what */

/* What moves the wah. */
#define WAHKERN_MODE_AUTOMATIC 0 /* the player's level (the envelope) */
#define WAHKERN_MODE_MANUAL 1    /* the host, through `pedal` */

/* Musical settings. Fill one with wahkern_default_settings or wahkern_preset_settings,
 * then change fields. `size` must hold sizeof(wahkern_settings) as the caller's header
 * has it, so that later versions can add fields at the end and still read this one.
 * Every double sits at a multiple of 8 bytes and the size is a multiple of 8, so the
 * layout is the same under every compiler and packing rule.
 *
 * Units: frequencies in Hz, levels in dBFS, gains linear (1 = unity) unless named _db,
 * times in milliseconds; "low"/"high" are the values at control value 0 (heel) and 1
 * (toe). The designer refuses a value outside its range with a message that names the
 * setting, its value and the range. */
typedef struct wahkern_settings {
    uint32_t size;              /*  0 bytes: sizeof(wahkern_settings) */
    int32_t  mode;              /*  4 WAHKERN_MODE_AUTOMATIC or WAHKERN_MODE_MANUAL */
    int32_t  bypass;            /*  8 nonzero: the output is the dry input */
    int32_t  match_level;       /* 12 0 or 1: 1 adds the gain that levels the engaged sound with the dry sound
                                 *    on guitar material (output_gain_db is then a trim; <wahkern/host/designer.h>) */
    double   sample_rate;       /* 16 Hz */
    double   low_hz;            /* 24 centre frequency at control value 0 */
    double   high_hz;           /* 32 centre frequency at control value 1 */
    double   q_low;             /* 40 quality factor (centre / bandwidth) at control value 0 */
    double   q_high;            /* 48 quality factor at control value 1 */
    double   lowpass_gain_low;  /* 56 low-pass part */
    double   lowpass_gain_high; /* 64 */
    double   bandpass_gain_low; /* 72 band-pass part, at the resonance */
    double   bandpass_gain_high;/* 80 */
    double   highpass_gain_low; /* 88 high-pass part */
    double   highpass_gain_high;/* 96 */
    double   output_gain_db;    /* 104 dB */
    double   pedal;             /* 112 manual mode: position, 0 (heel) to 1 (toe) */
    double   sensitivity_db;    /* 120 envelope sensitivity, dB */
    double   floor_dbfs;        /* 128 envelope level at control value 0 */
    double   ceiling_dbfs;      /* 136 envelope level at control value 1, above the floor */
    double   detector_low_hz;   /* 144 envelope detector band, lower corner */
    double   detector_high_hz;  /* 152 envelope detector band, upper corner */
    double   attack_ms;         /* 160 10-90 % rise time of the sweep */
    double   release_ms;        /* 168 90-10 % fall time of the sweep */
    double   detector_mix;      /* 176 stereo: the right channel's share of the envelope, 0 to 1 */
} wahkern_settings;

/* The library's version as "major.minor.patch" (static storage). */
WAHKERN_DESIGNER_API const char* WAHKERN_CALL wahkern_designer_version(void);

/* The designer's defaults at 48 kHz, with `size` filled in. */
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL wahkern_default_settings(wahkern_settings* settings);

/* Presets: their number, and the name and one-line description of preset `index`
 * (0 ... count - 1; NULL outside that range). Static strings. */
WAHKERN_DESIGNER_API int32_t WAHKERN_CALL wahkern_preset_count(void);
WAHKERN_DESIGNER_API const char* WAHKERN_CALL wahkern_preset_name(int32_t index);
WAHKERN_DESIGNER_API const char* WAHKERN_CALL wahkern_preset_description(int32_t index);

/* The settings of the preset called `name` (at 48 kHz: set sample_rate before
 * designing). WAHKERN_INVALID_ARGUMENT, naming the known presets, when there is none. */
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL wahkern_preset_settings(const char* name, wahkern_settings* settings,
                                                                        char* message, size_t message_size);

/* Designs the mono (or stereo, with settings->detector_mix) coefficient block for
 * `settings` into `block`. WAHKERN_REFUSED, with a message naming the setting and its
 * value, for settings that cannot work; nothing is ever clamped silently.
 * `fit_error_cents` (may be NULL) receives the tuning curve's worst error over the
 * sweep. Not for the audio thread. */
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL wahkern_design_mono(const wahkern_settings* settings,
                                                                    WahCoefficients* block, double* fit_error_cents,
                                                                    char* message, size_t message_size);
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL wahkern_design_stereo(const wahkern_settings* settings,
                                                                      WahStereoCoefficients* block,
                                                                      double* fit_error_cents, char* message,
                                                                      size_t message_size);

/* Frame-accurate changes without a redesign, for the audio thread. The kernel reads its
 * block afresh every frame, so a host that splits its call at frame k and changes the
 * block in between has the change from frame k on.
 *
 * wahkern_block_set_pedal: the block for a new pedal position (0 heel to 1 toe) in
 * manual mode; exactly what a design with settings.pedal = position gives.
 * WAHKERN_INVALID_ARGUMENT, block untouched, for a position outside 0 to 1 or not a
 * number. */
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL wahkern_block_set_pedal(WahCoefficients* block, double position);
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL wahkern_block_set_bypass(WahCoefficients* block, int32_t bypass);

/* The control value a state block holds (its last smoother stage, 0 to 1): where the
 * wah stands after the last processed frame. */
WAHKERN_DESIGNER_API double WAHKERN_CALL wahkern_state_control(const WahState* state);

/* The centre frequency, Hz, a block gives at `control`, evaluated the way the kernel
 * evaluates its tuning curve. */
WAHKERN_DESIGNER_API double WAHKERN_CALL wahkern_block_centre_hz(const WahCoefficients* block, double sample_rate,
                                                                double control);

/* The analytic magnitude response (linear) of a block at `frequency_hz` with the control
 * value held at `control`, output gain included (1 in bypass): what plots draw and what
 * measurements are held to. */
WAHKERN_DESIGNER_API double WAHKERN_CALL wahkern_magnitude_response(const WahCoefficients* block, double sample_rate,
                                                                   double control, double frequency_hz);

/* The two releases of the kernel: the current one (five variants) and the older one
 * (generic_multi_core, pentium4 and athlon4 under the same file names, only the two
 * processing functions exported, a few computations grouped differently; kept for hosts
 * that must reproduce what it rendered). State blocks mean the same to both. */
#define WAHKERN_RELEASE_CURRENT 0
#define WAHKERN_RELEASE_OLDER 1

/* The variants of a release: their number and names ("generic", "generic_multi_core",
 * "pentium4", "athlon", "athlon4"), the one to load on this processor when the user
 * names none, and a variant's library file name (libwahkern_<v>.so.1 or
 * wahkern_<v>.dll). Static strings; 0 or NULL for a release, index or name out of
 * range. */
WAHKERN_DESIGNER_API int32_t WAHKERN_CALL wahkern_variant_count(int32_t release);
WAHKERN_DESIGNER_API const char* WAHKERN_CALL wahkern_variant_name(int32_t release, int32_t index);
WAHKERN_DESIGNER_API const char* WAHKERN_CALL wahkern_default_variant(int32_t release);
WAHKERN_DESIGNER_API const char* WAHKERN_CALL wahkern_variant_file(const char* variant);

/* A loaded variant: its two processing functions, resolved by name, and its release.
 * `handle` belongs to the library; give it back with wahkern_variant_close. */
typedef struct wahkern_variant {
    void*               handle;
    GuitarWahWahMprocFn mono;
    GuitarWahWahSprocFn stereo;
    int32_t             release;
} wahkern_variant;

/* Loads `variant` of `release`: from `directory` when it is not NULL or empty, else from
 * beside the running program (and ../lib from there; the older release first from the
 * folder wahkern-older below both), else through the system's own search. A library of
 * the other release is passed over. */
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL wahkern_variant_open(const char* variant, int32_t release,
                                                                     const char* directory, wahkern_variant* loaded,
                                                                     char* message, size_t message_size);
/* Unloads it and clears `loaded`; a cleared or NULL one is left alone. */
WAHKERN_DESIGNER_API void WAHKERN_CALL wahkern_variant_close(wahkern_variant* loaded);

#ifdef __cplusplus
}
#endif

WAHKERN_STATIC_ASSERT(offsetof(wahkern_settings, sample_rate) == 16, "doubles start at byte 16");
WAHKERN_STATIC_ASSERT(offsetof(wahkern_settings, detector_mix) == 176, "wahkern_settings.detector_mix at byte 176");
WAHKERN_STATIC_ASSERT(sizeof(wahkern_settings) == 184, "wahkern_settings is 184 bytes");

#endif /* WAHKERN_WAHKERN_DESIGNER_H */
