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
 *     on success); on failure the output is left as it was. Every input is read before
 *     the message is written, so the message buffer may also hold an input string.
 *     Text of the caller's that a message repeats (names, folders) has its control
 *     characters escaped (\x1b, \u202e): a message is safe to print to a terminal;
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

/* A short, static, one-line English text for a status ("a variant library could not be
 * loaded"), for a host that kept no message; an unknown status has a text that says so.
 * Never NULL. */
WAHKERN_DESIGNER_API const char* WAHKERN_CALL wahkern_status_text(wahkern_status status);

/* What moves the wah. */
#define WAHKERN_MODE_AUTOMATIC 0 /* the player's level (the envelope) */
#define WAHKERN_MODE_MANUAL 1    /* the host, through `pedal` */

/* Musical settings. Fill one with wahkern_default_settings or wahkern_preset_settings,
 * then change fields. `size` must hold sizeof(wahkern_settings) as the caller's header
 * has it (448 bytes, or 184 before the taper), so that later versions can add fields at
 * the end and still read this one.
 * Every double sits at a multiple of 8 bytes and the size is a multiple of 8, so the
 * layout is the same under every compiler and packing rule.
 *
 * Units: frequencies in Hz, levels in dBFS, gains linear (1 = unity) unless named _db,
 * times in milliseconds; "low"/"high" are the values at control value 0 (heel) and 1
 * (toe). The designer refuses a value outside its range with a message that names the
 * setting, its value and the range. */
/* clang-format off */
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
    double   pedal;             /* 112 manual mode: pedal travel, 0 (heel) to 1 (toe), through the taper */
    double   sensitivity_db;    /* 120 envelope sensitivity, dB */
    double   floor_dbfs;        /* 128 envelope level at control value 0 */
    double   ceiling_dbfs;      /* 136 envelope level at control value 1, above the floor */
    double   detector_low_hz;   /* 144 envelope detector band, lower corner */
    double   detector_high_hz;  /* 152 envelope detector band, upper corner */
    double   attack_ms;         /* 160 10-90 % rise time of the sweep */
    double   release_ms;        /* 168 90-10 % fall time of the sweep */
    double   detector_mix;      /* 176 stereo: the right channel's share of the envelope, 0 to 1 */
    /* Pedal taper (from 1.2.0): the curve from pedal travel to the kernel's manual
     * position, a monotone cubic through its points. 0 points is the identity (position =
     * travel), as for a record of the older 184-byte layout, which ends above. */
    int32_t  taper_points;      /* 184 0, or 2 to WAHKERN_TAPER_MAX_POINTS */
    int32_t  reserved2;         /* 188 must be 0 */
    double   taper_travel[16];  /* 192 each point's travel: 0 first, rising strictly, 1 last */
    double   taper_position[16];/* 320 each point's position, 0 to 1, never falling */
} wahkern_settings;
/* clang-format on */

#define WAHKERN_TAPER_MAX_POINTS 16
/* The size of the record before the taper: a caller built against that header passes
 * it, and gets the identity taper. A function that fills a record (defaults, presets,
 * preset text) fills the whole of it only when its `size` holds sizeof(wahkern_settings)
 * on entry (wahkern_settings s = {sizeof s};), and otherwise only the first 184 bytes,
 * with size = 184: the room every caller has. Settings with a taper are refused
 * (WAHKERN_INVALID_ARGUMENT) rather than cut to that. */
#define WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER 184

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

/* Reads a preset file's text (the versioned JSON that `wahwah presets --save` writes: a
 * name and every designer setting, the taper included; docs/HOSTS.md) from text[0,
 * length) into `settings`, and its name into `name` (may be NULL). A setting the text
 * leaves out keeps the designer's default. WAHKERN_REFUSED, settings and name left as
 * they were, with a message naming the key and its value ("settings.q.low = 200: must
 * be from 0.1 to 100"), for text that is not such a preset or holds a setting the
 * designer refuses; WAHKERN_INVALID_ARGUMENT when the name does not fit in name_size
 * bytes (its terminator included). */
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL wahkern_preset_text_settings(const char* text, size_t length,
                                                                              wahkern_settings* settings, char* name,
                                                                              size_t name_size, char* message,
                                                                              size_t message_size);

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
 * wahkern_block_set_pedal: the block for a new manual position (0 heel to 1 toe) in
 * manual mode; exactly what a design with the identity taper and settings.pedal =
 * position gives. WAHKERN_INVALID_ARGUMENT, block untouched, for a position outside 0 to
 * 1 or not a number. A host that has pedal travel maps it first:
 *     wahkern_block_set_pedal(block, wahkern_taper_position(&settings, travel));
 *
 * wahkern_taper_position: the manual position for pedal `travel` (held to 0 to 1)
 * through the record's taper, exactly what a design with settings.pedal = travel puts in
 * its block; `travel` itself for the identity taper. NaN (which
 * wahkern_block_set_pedal refuses) for a NULL record, a size this library does not
 * know, a point count out of range, or a travel that is not a number, and for any
 * answer outside 0 to 1. The taper must be one the designer accepts (design with the
 * record first): to run in constant time this function does not check its points, so
 * another taper gives some position of 0 to 1 or NaN. */
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL wahkern_block_set_pedal(WahCoefficients* block, double position);
WAHKERN_DESIGNER_API double WAHKERN_CALL wahkern_taper_position(const wahkern_settings* settings, double travel);
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL wahkern_block_set_bypass(WahCoefficients* block, int32_t bypass);

/* Where a manual-mode effect starts: on a fresh (or cleared) state block, after the
 * design, sets the smoother at the block's manual position, so that the first frame
 * plays where the pedal is instead of gliding up from the heel. Four words written; for
 * the audio thread. WAHKERN_INVALID_ARGUMENT for a NULL pointer. */
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL wahkern_state_start_at_pedal(WahState* state,
                                                                              const WahCoefficients* block);
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL
wahkern_stereo_state_start_at_pedal(WahStereoState* state, const WahStereoCoefficients* block);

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

/* A loaded variant: its two processing functions, resolved by name, its release and the
 * file it came from. `handle` belongs to the library; give it back with
 * wahkern_variant_close. Start from a cleared record (wahkern_variant v = {0};) or
 * one that was closed: opening into a record that is still open is refused. */
/* clang-format off */
typedef struct wahkern_variant {
    void*               handle;
    GuitarWahWahMprocFn mono;
    GuitarWahWahSprocFn stereo;
    int32_t             release;
    const char*         file;    /* the full path of the library loaded, UTF-8; valid until closed */
} wahkern_variant;
/* clang-format on */

/* Loads `variant` of `release`: from `directory` when it is not NULL or empty (that
 * folder only), else from beside this designer library (and ../lib from there), then
 * beside the running program (and ../lib), the older release first from the folder
 * wahkern-older below each; on Linux last through the dynamic linker's own search. A
 * library of the other release is passed over. Folders are UTF-8 on every platform. On
 * Windows a library is only ever loaded by its full path (never from the current folder
 * or PATH). A file is taken only when it is a regular file exporting exactly what a
 * variant library of the release exports; anything else (a directory, a FIFO, an
 * empty file, another library) is refused before it is loaded. WAHKERN_LOAD_FAILED with
 * a one-line message naming each file tried and why; WAHKERN_INVALID_ARGUMENT for an
 * unknown name or release, or a record that is still open. */
WAHKERN_DESIGNER_API wahkern_status WAHKERN_CALL wahkern_variant_open(const char* variant, int32_t release,
                                                                      const char* directory, wahkern_variant* loaded,
                                                                      char* message, size_t message_size);
/* Unloads it and clears `loaded`; a cleared, closed or NULL one is left alone. */
WAHKERN_DESIGNER_API void WAHKERN_CALL wahkern_variant_close(wahkern_variant* loaded);

#ifdef __cplusplus
}
#endif

WAHKERN_STATIC_ASSERT(offsetof(wahkern_settings, sample_rate) == 16, "doubles start at byte 16");
WAHKERN_STATIC_ASSERT(offsetof(wahkern_settings, detector_mix) == 176, "wahkern_settings.detector_mix at byte 176");
WAHKERN_STATIC_ASSERT(offsetof(wahkern_settings, taper_points) == WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER,
                      "the taper follows the record's older layout");
WAHKERN_STATIC_ASSERT(sizeof(wahkern_settings) == 448, "wahkern_settings is 448 bytes");

#endif /* WAHKERN_WAHKERN_DESIGNER_H */
