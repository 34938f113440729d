// The C interface of the designer and the loader: a thin layer over the C++ API. Every
// function converts its plain arguments, calls the C++ function, and turns what it
// throws into a status code and a message in the caller's buffer; nothing the caller
// sees is allocated here.
#include <wahkern/wahkern_designer.h>

#include <wahkern/host/designer.h>
#include <wahkern/host/preset_file.h>
#include <wahkern/host/state_start.h>
#include <wahkern/host/variant_loader.h>

#include "escaped_text.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef WAHKERN_VERSION_STRING
#  error "the build defines WAHKERN_VERSION_STRING (the project version)"
#endif

namespace {

using wahkern::Release;
using wahkern::WahMode;
using wahkern::WahSettings;

// Any other integer gives an empty optional, so a caller has to test the result before it
// dereferences it.
std::optional<Release> release_of(int32_t release)
{
    if (release == WAHKERN_RELEASE_CURRENT) return Release::current;
    if (release == WAHKERN_RELEASE_OLDER) return Release::older;
    return std::nullopt;
}

// Copies `text` into the caller's buffer, cut to fit (never inside a character),
// always NUL-terminated.
void put_message(char* buffer, size_t size, const std::string& text)
{
    if (!buffer || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// A refusal: its status and its message. Thrown inside a function's body and turned
// into the two by `guarded`, so that the caller's message buffer is written once, after
// the body has read every input (a host may pass one buffer as an input and the message).
struct Failure {
    wahkern_status status;
    std::string text;
};

[[noreturn]] void fail(wahkern_status status, std::string text)
{
    throw Failure{status, std::move(text)};
}

// Runs `body` (which returns a status), turning whatever it throws into a status and a
// message; an empty message on success. The message is written only after the body
// returned, and with every control character of its text escaped (it repeats names and
// folders the caller passed).
template <typename Body> wahkern_status guarded(char* message, size_t size, Body&& body) noexcept
{
    wahkern_status status = WAHKERN_INTERNAL_ERROR;
    try {
        std::string text;
        try {
            status = body();
        } catch (const Failure& f) {
            status = f.status;
            text = f.text;
        } catch (const wahkern::DesignError& e) {
            status = WAHKERN_REFUSED;
            text = e.what();
        } catch (const std::bad_alloc&) {
            status = WAHKERN_OUT_OF_MEMORY;
            text = "out of memory";
        } catch (const std::exception& e) {
            status = WAHKERN_INTERNAL_ERROR;
            text = e.what();
        } catch (...) {
            status = WAHKERN_INTERNAL_ERROR;
            text = "unknown error";
        }
        put_message(message, size, wahkern::escaped_controls(text));
    } catch (...) {
        // No room to escape the text: the status alone, with its own text.
        status = WAHKERN_OUT_OF_MEMORY;
        put_message(message, size, std::string());
    }
    return status;
}

// Runs `body` for a function that answers with a value rather than a status: the
// fallback (0, NULL, NaN) when it throws (the name lists and the default variant are
// built on first use and can fail to allocate), since no exception may reach a C caller.
template <typename T, typename Body> T answered(T fallback, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

// The layouts this library knows: the current one and the one before the taper; a caller
// compiled against a newer header (a larger size) asks for fields it cannot honour.
void check_settings(const wahkern_settings* s)
{
    if (!s) fail(WAHKERN_INVALID_ARGUMENT, "settings: a null pointer");
    if (s->size != sizeof(wahkern_settings) && s->size != WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER) {
        fail(WAHKERN_INVALID_ARGUMENT, "settings size = " + std::to_string(s->size) + " bytes: this library (wahkern " +
                                           WAHKERN_VERSION_STRING + ") reads " +
                                           std::to_string(sizeof(wahkern_settings)) + " or " +
                                           std::to_string(WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER));
    }
    if (s->match_level != 0 && s->match_level != 1) {
        fail(WAHKERN_REFUSED, "match_level = " + std::to_string(s->match_level) + ": must be 0 or 1");
    }
    if (s->size == sizeof(wahkern_settings) && s->reserved2 != 0) {
        fail(WAHKERN_INVALID_ARGUMENT, "settings reserved2 = " + std::to_string(s->reserved2) + ": must be 0");
    }
    if (s->mode != WAHKERN_MODE_AUTOMATIC && s->mode != WAHKERN_MODE_MANUAL) {
        fail(WAHKERN_REFUSED,
             "mode = " + std::to_string(s->mode) + ": must be WAHKERN_MODE_AUTOMATIC (0) or WAHKERN_MODE_MANUAL (1)");
    }
}

// The fields the two records spell alike, and the ranges the C record spells as a _low
// and a _high field; mode and bypass differ in type and are converted by hand.
// clang-format off
#define WAHKERN_SAME_FIELDS(X)                                                                         \
    X(sample_rate) X(low_hz) X(high_hz) X(output_gain_db) X(pedal) X(sensitivity_db) X(floor_dbfs) \
    X(ceiling_dbfs) X(detector_low_hz) X(detector_high_hz) X(attack_ms) X(release_ms) X(detector_mix)
#define WAHKERN_RANGE_FIELDS(X) X(q) X(lowpass_gain) X(bandpass_gain) X(highpass_gain)
// clang-format on

// A field added to the C record's first layout and not to the tables above fails here;
// the taper, after it, is converted by hand.
#define WAHKERN_ONE(field) +1
static_assert(WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER ==
                  offsetof(wahkern_settings, sample_rate) +
                      sizeof(double) * (WAHKERN_SAME_FIELDS(WAHKERN_ONE) + 2 * (WAHKERN_RANGE_FIELDS(WAHKERN_ONE))),
              "every double of wahkern_settings is in WAHKERN_SAME_FIELDS or WAHKERN_RANGE_FIELDS");
#undef WAHKERN_ONE
static_assert(WAHKERN_TAPER_MAX_POINTS == wahkern::PedalTaper::kMaxPoints, "the C record holds every taper point");
static_assert(sizeof(wahkern_settings) ==
                  offsetof(wahkern_settings, taper_position) + sizeof(double) * WAHKERN_TAPER_MAX_POINTS,
              "the taper ends the C record");

// The taper of a record of the current layout.
wahkern::PedalTaper taper_of(const wahkern_settings& c)
{
    wahkern::PedalTaper t;
    t.points = c.taper_points;
    std::copy(std::begin(c.taper_travel), std::end(c.taper_travel), t.travel.begin());
    std::copy(std::begin(c.taper_position), std::end(c.taper_position), t.position.begin());
    return t;
}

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
    if (c.size == sizeof(wahkern_settings)) s.taper = taper_of(c);
    return s;
}

wahkern_settings to_c(const WahSettings& s)
{
    wahkern_settings c;
    std::memset(&c, 0, sizeof c);
    c.size = sizeof c;
#define WAHKERN_TO_C(field) c.field = s.field;
#define WAHKERN_RANGE_TO_C(field) \
  c.field##_low = s.field.low;    \
  c.field##_high = s.field.high;
    WAHKERN_SAME_FIELDS(WAHKERN_TO_C)
    WAHKERN_RANGE_FIELDS(WAHKERN_RANGE_TO_C)
#undef WAHKERN_TO_C
#undef WAHKERN_RANGE_TO_C
    c.mode = s.mode == WahMode::manual ? WAHKERN_MODE_MANUAL : WAHKERN_MODE_AUTOMATIC;
    c.bypass = s.bypass ? 1 : 0;
    c.match_level = s.match_level ? 1 : 0;
    c.taper_points = s.taper.points;
    std::copy(s.taper.travel.begin(), s.taper.travel.end(), std::begin(c.taper_travel));
    std::copy(s.taper.position.begin(), s.taper.position.end(), std::begin(c.taper_position));
    return c;
}

// Fills the caller's record: the whole of it when its size on entry says it is of this
// layout, else only the layout before the taper (what a caller built against that
// header, or one that did not set the size, has room for), refusing settings with a
// taper there rather than dropping it.
void store_settings(wahkern_settings* out, const WahSettings& s)
{
    const wahkern_settings c = to_c(s);
    if (out->size == sizeof(wahkern_settings)) {
        *out = c;
        return;
    }
    if (!s.taper.is_identity()) {
        fail(WAHKERN_INVALID_ARGUMENT, "settings size = " + std::to_string(out->size) +
                                           " bytes: a record without room for a taper (set size to " +
                                           std::to_string(sizeof(wahkern_settings)) + " first)");
    }
    std::memcpy(out, &c, WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER);
    out->size = WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER;
}

// The designed block, or the refusal, for either layout.
template <typename Block, typename Store>
wahkern_status design_c(const wahkern_settings* settings, Block* block, double* fit_error_cents, char* message,
                        size_t size, Store&& store) noexcept
{
    return guarded(message, size, [&]() -> wahkern_status {
        check_settings(settings);
        if (!block) fail(WAHKERN_INVALID_ARGUMENT, "block: a null pointer");
        const wahkern::WahDesign d = wahkern::design(to_cpp(*settings));
        store(d, *block);
        if (fit_error_cents) *fit_error_cents = d.fit_error_cents;
        return WAHKERN_OK;
    });
}

// The variants this library has opened and not closed: a record is open only when its
// handle is one of them, so that opening into an open record is refused and closing a
// copy, a cleared or an uninitialised record does nothing (a C host may pass one
// declared without an initialiser).
class OpenVariants {
public:
    bool holds(const void* handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return handle && open_.count(handle) != 0;
    }
    std::string file_of(const void* handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_.count(handle) ? static_cast<const wahkern::LoadedVariant*>(handle)->file() : std::string();
    }
    void add(const void* handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.insert(handle);
    }
    // Whether `handle` was open; it is not any more.
    bool take(const void* handle) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return handle && open_.erase(handle) != 0;
    }

private:
    std::mutex mutex_;
    std::set<const void*> open_;
};

OpenVariants& open_variants()
{
    static OpenVariants variants;
    return variants;
}

}  // namespace

extern "C" {

const char* WAHKERN_CALL wahkern_designer_version(void)
{
    return WAHKERN_VERSION_STRING;
}

wahkern_status WAHKERN_CALL wahkern_default_settings(wahkern_settings* settings)
{
    if (!settings) return WAHKERN_INVALID_ARGUMENT;
    return guarded(nullptr, 0, [&] {
        store_settings(settings, WahSettings{});
        return WAHKERN_OK;
    });
}

int32_t WAHKERN_CALL wahkern_preset_count(void)
{
    return answered(int32_t(0), [] { return int32_t(wahkern::presets().size()); });
}

const char* WAHKERN_CALL wahkern_preset_name(int32_t index)
{
    return answered<const char*>(nullptr, [&]() -> const char* {
        const auto& p = wahkern::presets();
        // Valid indices run from 0 to the count less one; with 3 presets, -1 and 3 both give NULL.
        // The string belongs to the library, so the caller reads it and does not free it.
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
        if (!name) fail(WAHKERN_INVALID_ARGUMENT, "preset name: a null pointer");
        if (!settings) fail(WAHKERN_INVALID_ARGUMENT, "settings: a null pointer");
        try {
            store_settings(settings, wahkern::find_preset(name).settings);
        } catch (const std::invalid_argument& e) {
            fail(WAHKERN_INVALID_ARGUMENT, e.what());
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
    // Only manual_position changes; the block's other fields stay as designed, and its mode is not
    // consulted. Narrowing to float cannot carry a position out of 0 to 1, as both ends are exact
    // floats.
    block->manual_position = float(position);
    return WAHKERN_OK;
}

double WAHKERN_CALL wahkern_taper_position(const wahkern_settings* settings, double travel)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!settings) return nan;
    if (settings->size == WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER)
        return std::isnan(travel) ? nan : std::clamp(travel, 0.0, 1.0);
    if (settings->size != sizeof(wahkern_settings)) return nan;
    const int points = settings->taper_points;
    if (points != 0 && (points < 2 || points > WAHKERN_TAPER_MAX_POINTS)) return nan;
    if (points == 0) return std::isnan(travel) ? nan : std::clamp(travel, 0.0, 1.0);
    // A taper the designer refuses can give anything: what is no position is not one.
    const double position = wahkern::taper_position(taper_of(*settings), travel);
    return position >= 0.0 && position <= 1.0 ? position : nan;
}

wahkern_status WAHKERN_CALL wahkern_state_start_at_pedal(WahState* state, const WahCoefficients* block)
{
    if (!state || !block) return WAHKERN_INVALID_ARGUMENT;
    wahkern::start_at_pedal(*state, *block);
    return WAHKERN_OK;
}

wahkern_status WAHKERN_CALL wahkern_stereo_state_start_at_pedal(WahStereoState* state,
                                                                const WahStereoCoefficients* block)
{
    if (!state || !block) return WAHKERN_INVALID_ARGUMENT;
    wahkern::start_at_pedal(*state, *block);
    return WAHKERN_OK;
}

wahkern_status WAHKERN_CALL wahkern_preset_text_settings(const char* text, size_t length, wahkern_settings* settings,
                                                         char* name, size_t name_size, char* message,
                                                         size_t message_size)
{
    return guarded(message, message_size, [&]() -> wahkern_status {
        if (!text && length != 0) fail(WAHKERN_INVALID_ARGUMENT, "text: a null pointer");
        if (!settings) fail(WAHKERN_INVALID_ARGUMENT, "settings: a null pointer");
        wahkern::PresetFile preset;
        try {
            preset = wahkern::parse_preset_text(std::string_view(text ? text : "", length), "preset text");
        } catch (const wahkern::PresetFileError& e) {
            fail(WAHKERN_REFUSED, e.what());
        }
        if (name && preset.name.size() >= name_size) {
            fail(WAHKERN_INVALID_ARGUMENT, "name_size = " + std::to_string(name_size) + ": the preset's name needs " +
                                               std::to_string(preset.name.size() + 1) + " bytes");
        }
        store_settings(settings, preset.settings);
        if (name) {
            std::memcpy(name, preset.name.c_str(), preset.name.size() + 1);
        }
        return WAHKERN_OK;
    });
}

wahkern_status WAHKERN_CALL wahkern_block_set_bypass(WahCoefficients* block, int32_t bypass)
{
    if (!block) return WAHKERN_INVALID_ARGUMENT;
    // Any nonzero value is stored as 1, so the block holds just 0 or 1.
    block->bypass = bypass ? 1 : 0;
    return WAHKERN_OK;
}

double WAHKERN_CALL wahkern_state_control(const WahState* state)
{
    return state ? double(state->smooth4) : 0.0;
}

double WAHKERN_CALL wahkern_block_centre_hz(const WahCoefficients* block, double sample_rate, double control)
{
    return answered(std::nan(""),
                    [&] { return block ? wahkern::block_centre_hz(*block, sample_rate, control) : std::nan(""); });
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
    // An unknown release counts as having no variants, so a loop over the names simply does not
    // run.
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
        // The index follows the order of the initialiser above: current first, older second. The
        // first call fills both entries, whichever release it asks for; if that throws, the call
        // returns NULL and the next one tries again.
        const std::string& name = names[*r == Release::current ? 0 : 1];
        // The name is looked up in the release's own list, so a default that is not listed gives
        // NULL rather than a name wahkern_variant_open() would turn down.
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
            // Filled in the order of the name list, so files[i] belongs to names[i] below. The
            // vector is not changed after this, which keeps the returned pointers valid for later
            // calls.
            std::vector<std::string> f;
            for (const auto& v : wahkern::variant_names(Release::current)) {
                f.push_back(wahkern::variant_library_file(v));
            }
            return f;
        }();
        const auto& names = wahkern::variant_names(Release::current);
        for (size_t i = 0; i < names.size(); ++i) {
            // A std::string compared with a C string compares the characters, so the caller may
            // pass its own copy of the name.
            if (names[i] == variant) return files[i].c_str();
        }
        return nullptr;
    });
}

wahkern_status WAHKERN_CALL wahkern_variant_open(const char* variant, int32_t release, const char* directory,
                                                 wahkern_variant* loaded, char* message, size_t message_size)
{
    return guarded(message, message_size, [&]() -> wahkern_status {
        if (!variant) fail(WAHKERN_INVALID_ARGUMENT, "variant name: a null pointer");
        if (!loaded) fail(WAHKERN_INVALID_ARGUMENT, "loaded: a null pointer");
        const std::string name = variant;
        const std::string folder = directory ? directory : "";
        const auto r = release_of(release);
        if (!r) {
            fail(WAHKERN_INVALID_ARGUMENT, "release = " + std::to_string(release) +
                                               ": must be WAHKERN_RELEASE_CURRENT (0) or WAHKERN_RELEASE_OLDER (1)");
        }
        if (open_variants().holds(loaded->handle)) {
            fail(WAHKERN_INVALID_ARGUMENT, "loaded: a record that is still open (" +
                                               open_variants().file_of(loaded->handle) + "); close it first");
        }
        const auto& names = wahkern::variant_names(*r);
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            std::string known;
            for (const auto& v : names)
                known += (known.empty() ? "" : ", ") + v;
            fail(WAHKERN_INVALID_ARGUMENT, "unknown variant '" + name + "' of the " + wahkern::release_name(*r) +
                                               " release (known: " + known + ")");
        }
        std::unique_ptr<wahkern::LoadedVariant> kept;
        try {
            kept = std::make_unique<wahkern::LoadedVariant>(wahkern::LoadedVariant::open(name, folder, *r));
        } catch (const std::runtime_error& e) {
            fail(WAHKERN_LOAD_FAILED, e.what());
        }
        open_variants().add(kept.get());
        wahkern::LoadedVariant* v = kept.release();
        loaded->handle = v;
        loaded->mono = v->mono();
        loaded->stereo = v->stereo();
        loaded->release = v->release() == Release::older ? WAHKERN_RELEASE_OLDER : WAHKERN_RELEASE_CURRENT;
        loaded->file = v->file().c_str();
        return WAHKERN_OK;
    });
}

void WAHKERN_CALL wahkern_variant_close(wahkern_variant* loaded)
{
    if (!loaded || !open_variants().take(loaded->handle)) return;
    delete static_cast<wahkern::LoadedVariant*>(loaded->handle);
    loaded->handle = nullptr;
    loaded->mono = nullptr;
    loaded->stereo = nullptr;
    loaded->release = 0;
    loaded->file = nullptr;
}

const char* WAHKERN_CALL wahkern_status_text(wahkern_status status)
{
    switch (status) {
    case WAHKERN_OK:
        return "success";
    case WAHKERN_REFUSED:
        return "a setting cannot work";
    case WAHKERN_INVALID_ARGUMENT:
        return "an invalid argument (a null pointer, an unknown name or a record it cannot take)";
    case WAHKERN_LOAD_FAILED:
        return "a variant library could not be loaded";
    case WAHKERN_OUT_OF_MEMORY:
        return "out of memory";
    case WAHKERN_INTERNAL_ERROR:
        return "an internal error";
    default:
        return "not a status of this library";
    }
}

}  // extern "C"
