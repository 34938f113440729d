/* A host in plain C: designs coefficient blocks through the designer library's C
 * interface, and plays a test signal through every kernel variant, mono and stereo,
 * loading each variant at run time as audio applications do (and calling the generic
 * variant once more through its import library). Prints one line per run: the variant,
 * the layout, the preset and a 64-bit FNV-1a hash of the output samples and the final
 * state block, so that two builds can be compared line by line.
 *
 *   c_host [DIR]    DIR: where the variant libraries are (default: beside c_host)
 *
 * Builds against the Windows SDK archive alone, for instance:
 *   i686-w64-mingw32-gcc -std=c11 -Iinclude c_host.c -Llib -lwahkern_designer -lwahkern_generic
 * or with MSVC: cl c_host.c /I include lib\wahkern_designer.lib lib\wahkern_generic.lib */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <wahkern/wahkern_designer.h>

#define FRAMES 6000
#define BLOCK 256
#define SILENCE 500

/* The test signal from integers alone (silence, then a noise burst under a falling
 * ramp), so that every compiler and floating-point unit produces the same samples. The
 * silence tells the variants apart: all but generic_multi_core keep the denormal offset
 * in their recursions, and it shows while there is nothing else. */
static void make_signal(float* left, float* right)
{
    uint32_t noise = 12345u;
    int k;
    for (k = 0; k < FRAMES; ++k) {
        const int32_t ramp = 4 * (FRAMES - k); /* 24000 down to 4 */
        int32_t sample;
        noise = noise * 1664525u + 1013904223u;
        sample = (int32_t)(noise >> 16) - 32768; /* -32768 to 32767 */
        if (k < SILENCE) sample = 0;
        left[k] = (float)(sample * ramp) / 1073741824.0f; /* |x| < 0.75 */
        right[k] = (float)((sample / 2) * (ramp / 2)) / 1073741824.0f;
    }
}

static uint64_t fnv1a(uint64_t hash, const void* data, size_t size)
{
    const unsigned char* p = (const unsigned char*)data;
    size_t i;
    for (i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 1099511628211u;
    }
    return hash;
}

static const uint64_t kFnvStart = 14695981039346656037u;

static void print_hash(const char* variant, const char* layout, const char* preset, uint64_t hash)
{
    printf("%-20s %-6s %-8s %08lx%08lx\n", variant, layout, preset, (unsigned long)(hash >> 32),
           (unsigned long)(hash & 0xFFFFFFFFu));
}

/* One run through `mono` in blocks, as an audio callback would. */
static uint64_t run_mono(GuitarWahWahMprocFn mono, const WahCoefficients* block, const float* in)
{
    static float out[FRAMES];
    WahState state;
    int at;
    memset(&state, 0, sizeof state);
    for (at = 0; at < FRAMES; at += BLOCK) {
        const int n = FRAMES - at < BLOCK ? FRAMES - at : BLOCK;
        PortBuffer i, o;
        i.data = (float*)(in + at);
        i.stride = 1;
        i.valid = 1;
        i.host_word3 = i.host_word4 = 0;
        o = i;
        o.data = out + at;
        mono(&i, 1, n, &o, 1, 0, block, &state);
    }
    return fnv1a(fnv1a(kFnvStart, out, sizeof out), &state, sizeof state);
}

static uint64_t run_stereo(GuitarWahWahSprocFn stereo, const WahStereoCoefficients* block, const float* left,
                           const float* right)
{
    static float out[2][FRAMES];
    WahStereoState state;
    int at;
    memset(&state, 0, sizeof state);
    for (at = 0; at < FRAMES; at += BLOCK) {
        const int n = FRAMES - at < BLOCK ? FRAMES - at : BLOCK;
        PortBuffer i[2], o[2];
        memset(i, 0, sizeof i);
        i[0].data = (float*)(left + at);
        i[1].data = (float*)(right + at);
        i[0].stride = i[1].stride = 1;
        i[0].valid = i[1].valid = 1;
        memcpy(o, i, sizeof o);
        o[0].data = out[0] + at;
        o[1].data = out[1] + at;
        stereo(i, 2, n, o, 2, 0, block, &state);
    }
    return fnv1a(fnv1a(kFnvStart, out, sizeof out), &state, sizeof state);
}

int main(int argc, char** argv)
{
    static float left[FRAMES], right[FRAMES];
    static const char* const presets[] = {"classic", "funk"};
    const char* directory = argc > 1 ? argv[1] : NULL;
    char message[256];
    int p, v;

    make_signal(left, right);
    fprintf(stderr, "c_host: wahkern designer %s\n", wahkern_designer_version());
    for (p = 0; p < 2; ++p) {
        wahkern_settings settings;
        WahCoefficients mono;
        WahStereoCoefficients stereo;
        if (wahkern_preset_settings(presets[p], &settings, message, sizeof message) != WAHKERN_OK) {
            fprintf(stderr, "c_host: %s\n", message);
            return 1;
        }
        settings.sample_rate = 44100.0;
        settings.detector_mix = 0.25;
        if (wahkern_design_mono(&settings, &mono, NULL, message, sizeof message) != WAHKERN_OK ||
            wahkern_design_stereo(&settings, &stereo, NULL, message, sizeof message) != WAHKERN_OK) {
            fprintf(stderr, "c_host: %s\n", message);
            return 1;
        }
        for (v = 0; v < wahkern_variant_count(WAHKERN_RELEASE_CURRENT); ++v) {
            const char* name = wahkern_variant_name(WAHKERN_RELEASE_CURRENT, v);
            wahkern_variant loaded;
            if (wahkern_variant_open(name, WAHKERN_RELEASE_CURRENT, directory, &loaded, message, sizeof message) !=
                WAHKERN_OK) {
                fprintf(stderr, "c_host: %s\n", message);
                return 1;
            }
            print_hash(name, "mono", presets[p], run_mono(loaded.mono, &mono, left));
            print_hash(name, "stereo", presets[p], run_stereo(loaded.stereo, &stereo, left, right));
            wahkern_variant_close(&loaded);
        }
        /* The same variant once more, linked through its import library. */
        print_hash("generic (linked)", "mono", presets[p], run_mono(GuitarWahWahMproc, &mono, left));
    }

    /* A refused setting comes back as a status and a message. */
    {
        wahkern_settings settings;
        WahCoefficients block;
        wahkern_default_settings(&settings);
        settings.q_high = 1e9;
        printf("refused (%d): %s\n", (int)wahkern_design_mono(&settings, &block, NULL, message, sizeof message),
               message);
    }
    return 0;
}
