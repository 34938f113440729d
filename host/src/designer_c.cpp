// The C interface of the designer and the loader: a thin layer over the C++ API. Every
// function converts its plain arguments, calls the C++ function, and turns what it
// throws into a status code and a message in the caller's buffer; nothing the caller
// sees is allocated here.
#include <wahkern/wahkern_designer.h>

#include <wahkern/host/designer.h>
#include <wahkern/host/variant_loader.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef WAHKERN_VERSION_STRING
#error "the build defines WAHKERN_VERSION_STRING (the project version)"
#endif

namespace {

using wahkern::Release;
using wahkern::WahMode;
using wahkern::WahSettings;

std::optional<Release> release_of(int32_t release)
{
    if (release == WAHKERN_RELEASE_CURRENT) return Release::current;
    if (release == WAHKERN_RELEASE_OLDER) return Release::older;
    return std::nullopt;
}

// Copies `text` into the caller's buffer, cut to fit, always NUL-terminated.
void put_message(char* buffer, size_t size, const char* text)
{
    if (!buffer || size == 0) return;
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

wahkern_status fail(wahkern_status status, char* buffer, size_t size, const std::string& text)
{
    put_message(buffer, size, text.c_str());
    return status;
}

// Runs `body` (which returns a status), turning whatever it throws into a status and a
// message; an empty message on success.
template <typename Body>
wahkern_status guarded(char* message, size_t size, Body&& body) noexcept
{
    try {
        put_message(message, size, "");
        return body();
    } catch (const wahkern::DesignError& e) {
        return fail(WAHKERN_REFUSED, message, size, e.what());
    } catch (const std::bad_alloc&) {
        put_message(message, size, "out of memory");
        return WAHKERN_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        put_message(message, size, e.what());
        return WAHKERN_INTERNAL_ERROR;
    } catch (...) {
        put_message(message, size, "unknown error");
        return WAHKERN_INTERNAL_ERROR;
    }
}

// Runs `body` for a function that answers with a value rather than a status: the
// fallback (0, NULL, NaN) when it throws (the name lists and the default variant are
// built on first use and can fail to allocate), since no exception may reach a C caller.
template <typename T, typename Body>
T answered(T fallback, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

// The layout this library knows; a caller compiled against a newer header (a larger
// size) asks for fields it cannot honour.
wahkern_status check_settings(const wahkern_settings* s, char* message, size_t size)
{
    if (!s) return fail(WAHKERN_INVALID_ARGUMENT, message, size, "settings: a null pointer");
    if (s->size != sizeof(wahkern_settings)) {
        return fail(WAHKERN_INVALID_ARGUMENT, message, size,
                    "settings size = " + std::to_string(s->size) + " bytes: this library (wahkern " +
                        WAHKERN_VERSION_STRING + ") reads " + std::to_string(sizeof(wahkern_settings)));
    }
    if (s->match_level != 0 && s->match_level != 1) {
        return fail(WAHKERN_REFUSED, message, size,
                    "match_level = " + std::to_string(s->match_level) + ": must be 0 or 1");
    }
    if (s->mode != WAHKERN_MODE_AUTOMATIC && s->mode != WAHKERN_MODE_MANUAL) {
        return fail(WAHKERN_REFUSED, message, size,
                    "mode = " + std::to_string(s->mode) +
                        ": must be WAHKERN_MODE_AUTOMATIC (0) or WAHKERN_MODE_MANUAL (1)");
    }
    return WAHKERN_OK;
}

// The fields the two records spell alike, and the ranges the C record spells as a _low
// and a _high field; mode and bypass differ in type and are converted by hand.
#define WAHKERN_SAME_FIELDS(X)                                                                         \
    X(sample_rate) X(low_hz) X(high_hz) X(output_gain_db) X(pedal) X(sensitivity_db) X(floor_dbfs) \
    X(ceiling_dbfs) X(detector_low_hz) X(detector_high_hz) X(attack_ms) X(release_ms) X(detector_mix)
#define WAHKERN_RANGE_FIELDS(X) X(q) X(lowpass_gain) X(bandpass_gain) X(highpass_gain)

// A field added to the C record and not to the tables above fails here.
#define WAHKERN_ONE(field) +1
static_assert(sizeof(wahkern_settings) ==
                  offsetof(wahkern_settings, sample_rate) +
                      sizeof(double) * (WAHKERN_SAME_FIELDS(WAHKERN_ONE) + 2 * (WAHKERN_RANGE_FIELDS(WAHKERN_ONE))),
              "every double of wahkern_settings is in WAHKERN_SAME_FIELDS or WAHKERN_RANGE_FIELDS");
#undef WAHKERN_ONE

WahSettings to_cpp(const wahkern_settings& c)
{
    WahSettings s;
#define WAHKERN_FROM_C(field) s.field = c.field;
#define WAHKERN_RANGE_FROM_C(field) s.field = {c.field##_low, c.field##_high};
    WAHKERN_SAME_FIELDS(WAHKERN_FROM_C)
    WAHKERN_RANGE_FIELDS(WAHKERN_RANGE_FROM_C)
#undef WAHKERN_FROM_C
#undef WAHKERN_RANGE_FROM_C
    s.bypass = c.bypass != 0;
    s.match_level = c.match_level != 0;
    s.mode = c.mode == WAHKERN_MODE_MANUAL ? WahMode::manual : WahMode::automatic;
    return s;
}

wahkern_settings to_c(const WahSettings& s)
{
    wahkern_settings c;
    std::memset(&c, 0, sizeof c);
    c.size = sizeof c;
#define WAHKERN_TO_C(field) c.field = s.field;
#define WAHKERN_RANGE_TO_C(field) c.field##_low = s.field.low; c.field##_high = s.field.high;
    WAHKERN_SAME_FIELDS(WAHKERN_TO_C)
    WAHKERN_RANGE_FIELDS(WAHKERN_RANGE_TO_C)
#undef WAHKERN_TO_C
#undef WAHKERN_RANGE_TO_C
    c.mode = s.mode == WahMode::manual ? WAHKERN_MODE_MANUAL : WAHKERN_MODE_AUTOMATIC;
    c.bypass = s.bypass ? 1 : 0;
    c.match_level = s.match_level ? 1 : 0;
    return c;
}

// The designed block, or the refusal, for either layout.
template <typename Block, typename Store>
wahkern_status design_c(const wahkern_settings* settings, Block* block, double* fit_error_cents, char* message,
                        size_t size, Store&& store) noexcept
{
    return guarded(message, size, [&]() -> wahkern_status {
        const wahkern_status checked = check_settings(settings, message, size);
        if (checked != WAHKERN_OK) return checked;
        if (!block) return fail(WAHKERN_INVALID_ARGUMENT, message, size, "block: a null pointer");
        const wahkern::WahDesign d = wahkern::design(to_cpp(*settings));
        store(d, *block);
        if (fit_error_cents) *fit_error_cents = d.fit_error_cents;
        return WAHKERN_OK;
    });
}

}  // namespace

extern "C" {

const char* WAHKERN_CALL wahkern_designer_version(void) { return WAHKERN_VERSION_STRING; }

wahkern_status WAHKERN_CALL wahkern_default_settings(wahkern_settings* settings)
{
    if (!settings) return WAHKERN_INVALID_ARGUMENT;
    *settings = to_c(WahSettings{});
    return WAHKERN_OK;
}

int32_t WAHKERN_CALL wahkern_preset_count(void)
{
    return answered(int32_t(0), [] { return int32_t(wahkern::presets().size()); });
}

const char* WAHKERN_CALL wahkern_preset_name(int32_t index)
{
    return answered<const char*>(nullptr, [&]() -> const char* {
        const auto& p = wahkern::presets();
        return index >= 0 && size_t(index) < p.size() ? p[size_t(index)].name.c_str() : nullptr;
    });
}

const char* WAHKERN_CALL wahkern_preset_description(int32_t index)
{
    return answered<const char*>(nullptr, [&]() -> const char* {
        const auto& p = wahkern::presets();
        return index >= 0 && size_t(index) < p.size() ? p[size_t(index)].description.c_str() : nullptr;
    });
}

wahkern_status WAHKERN_CALL wahkern_preset_settings(const char* name, wahkern_settings* settings, char* message,
                                                   size_t message_size)
{
    return guarded(message, message_size, [&]() -> wahkern_status {
        if (!name) return fail(WAHKERN_INVALID_ARGUMENT, message, message_size, "preset name: a null pointer");
        if (!settings) return fail(WAHKERN_INVALID_ARGUMENT, message, message_size, "settings: a null pointer");
        try {
            *settings = to_c(wahkern::find_preset(name).settings);
        } catch (const std::invalid_argument& e) {
            return fail(WAHKERN_INVALID_ARGUMENT, message, message_size, e.what());
        }
        return WAHKERN_OK;
    });
}

wahkern_status WAHKERN_CALL wahkern_design_mono(const wahkern_settings* settings, WahCoefficients* block,
                                               double* fit_error_cents, char* message, size_t message_size)
{
    return design_c(settings, block, fit_error_cents, message, message_size,
                    [](const wahkern::WahDesign& d, WahCoefficients& out) { out = d.block; });
}

wahkern_status WAHKERN_CALL wahkern_design_stereo(const wahkern_settings* settings, WahStereoCoefficients* block,
                                                 double* fit_error_cents, char* message, size_t message_size)
{
    return design_c(settings, block, fit_error_cents, message, message_size,
                    [](const wahkern::WahDesign& d, WahStereoCoefficients& out) { out = d.stereo_block(); });
}

wahkern_status WAHKERN_CALL wahkern_block_set_pedal(WahCoefficients* block, double position)
{
    // The designer's own range for settings.pedal; a NaN fails both comparisons.
    if (!block || !(position >= 0.0 && position <= 1.0)) return WAHKERN_INVALID_ARGUMENT;
    block->manual_position = float(position);
    return WAHKERN_OK;
}

wahkern_status WAHKERN_CALL wahkern_block_set_bypass(WahCoefficients* block, int32_t bypass)
{
    if (!block) return WAHKERN_INVALID_ARGUMENT;
    block->bypass = bypass ? 1 : 0;
    return WAHKERN_OK;
}

double WAHKERN_CALL wahkern_state_control(const WahState* state) { return state ? double(state->smooth4) : 0.0; }

double WAHKERN_CALL wahkern_block_centre_hz(const WahCoefficients* block, double sample_rate, double control)
{
    return answered(std::nan(""), [&] {
        return block ? wahkern::block_centre_hz(*block, sample_rate, control) : std::nan("");
    });
}

double WAHKERN_CALL wahkern_magnitude_response(const WahCoefficients* block, double sample_rate, double control,
                                              double frequency_hz)
{
    return answered(std::nan(""), [&] {
        return block ? wahkern::magnitude_response(*block, sample_rate, control, frequency_hz) : std::nan("");
    });
}

int32_t WAHKERN_CALL wahkern_variant_count(int32_t release)
{
    const auto r = release_of(release);
    return answered(int32_t(0), [&] { return r ? int32_t(wahkern::variant_names(*r).size()) : 0; });
}

const char* WAHKERN_CALL wahkern_variant_name(int32_t release, int32_t index)
{
    const auto r = release_of(release);
    if (!r) return nullptr;
    return answered<const char*>(nullptr, [&]() -> const char* {
        const auto& v = wahkern::variant_names(*r);
        return index >= 0 && size_t(index) < v.size() ? v[size_t(index)].c_str() : nullptr;
    });
}

const char* WAHKERN_CALL wahkern_default_variant(int32_t release)
{
    const auto r = release_of(release);
    if (!r) return nullptr;
    return answered<const char*>(nullptr, [&]() -> const char* {
        // Decided once per release: the processor does not change under a running program.
        static const std::string names[] = {wahkern::default_variant(Release::current),
                                            wahkern::default_variant(Release::older)};
        const std::string& name = names[*r == Release::current ? 0 : 1];
        for (const auto& v : wahkern::variant_names(*r)) {
            if (v == name) return v.c_str();
        }
        return nullptr;
    });
}

const char* WAHKERN_CALL wahkern_variant_file(const char* variant)
{
    if (!variant) return nullptr;
    return answered<const char*>(nullptr, [&]() -> const char* {
        // Every release's variants are among the current release's names.
        static const std::vector<std::string> files = [] {
            std::vector<std::string> f;
            for (const auto& v : wahkern::variant_names(Release::current)) {
                f.push_back(wahkern::variant_library_file(v));
            }
            return f;
        }();
        const auto& names = wahkern::variant_names(Release::current);
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == variant) return files[i].c_str();
        }
        return nullptr;
    });
}

wahkern_status WAHKERN_CALL wahkern_variant_open(const char* variant, int32_t release, const char* directory,
                                                wahkern_variant* loaded, char* message, size_t message_size)
{
    return guarded(message, message_size, [&]() -> wahkern_status {
        if (!variant) return fail(WAHKERN_INVALID_ARGUMENT, message, message_size, "variant name: a null pointer");
        if (!loaded) return fail(WAHKERN_INVALID_ARGUMENT, message, message_size, "loaded: a null pointer");
        const auto r = release_of(release);
        if (!r) {
            return fail(WAHKERN_INVALID_ARGUMENT, message, message_size,
                        "release = " + std::to_string(release) +
                            ": must be WAHKERN_RELEASE_CURRENT (0) or WAHKERN_RELEASE_OLDER (1)");
        }
        const auto& names = wahkern::variant_names(*r);
        if (std::find(names.begin(), names.end(), variant) == names.end()) {
            std::string known;
            for (const auto& v : names) known += (known.empty() ? "" : ", ") + v;
            return fail(WAHKERN_INVALID_ARGUMENT, message, message_size,
                        "unknown variant '" + std::string(variant) + "' of the " + wahkern::release_name(*r) +
                            " release (known: " + known + ")");
        }
        wahkern::LoadedVariant* kept = nullptr;
        try {
            kept = new wahkern::LoadedVariant(
                wahkern::LoadedVariant::open(variant, directory ? directory : "", *r));
        } catch (const std::runtime_error& e) {
            return fail(WAHKERN_LOAD_FAILED, message, message_size, e.what());
        }
        loaded->handle = kept;
        loaded->mono = kept->mono();
        loaded->stereo = kept->stereo();
        loaded->release = kept->release() == Release::older ? WAHKERN_RELEASE_OLDER : WAHKERN_RELEASE_CURRENT;
        return WAHKERN_OK;
    });
}

void WAHKERN_CALL wahkern_variant_close(wahkern_variant* loaded)
{
    if (!loaded || !loaded->handle) return;
    delete static_cast<wahkern::LoadedVariant*>(loaded->handle);
    loaded->handle = nullptr;
    loaded->mono = nullptr;
    loaded->stereo = nullptr;
    loaded->release = 0;
}

}  // extern "C"
