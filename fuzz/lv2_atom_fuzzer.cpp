// libFuzzer target: the LV2 plugins' MIDI (atom) input, driven through the plugin's own
// descriptor as a host drives it: instantiate at a rate, with or without a URID map,
// connect the ports, activate, then runs of any block size, each with an atom sequence
// of events at any frame (negative, past the block, out of order), of the MIDI event type
// or another, with any bytes of any length (well-formed as a sequence: a host's
// duty), and control values (NaN, infinities, out of range) changed between runs; the
// Pedal CC port any value.
//
// After every run: every output sample is finite, nothing past the block was written,
// and the position output is within 0 to 1. Any violation aborts.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "wah_ports.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// Decodes one fuzz input into a whole plugin session, the bytes drawn in a fixed order so that
// each choice depends on the ones before it. The ports are connected once, before activation, and
// stay on the same buffers: each run rewrites the controls, audio and event sequence in place,
// calls the plugin, then checks the outputs. One URI map serves both the plugin and the harness,
// so the event types written here carry the ids the plugin was given.
extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

using namespace wahkern::lv2;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "lv2_atom_fuzzer: %s\n", what.c_str());
    std::abort();
}

// An id is the URI's index plus one: the first URI gets 1, and asking again gives 1 again. 0 is
// never handed out, because LV2 keeps it for a failed mapping.
struct UridMap {
    std::vector<std::string> uris;
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*>(handle);
        for (std::size_t i = 0; i < self.uris.size(); ++i) {
            if (self.uris[i] == uri) return LV2_URID(i + 1);
        }
        self.uris.push_back(uri);
        return LV2_URID(self.uris.size());
    }
};

// Half of the six cases (3 to 5) stay within low to high. Once the input is used up the draw gives
// 0, so the result is NaN.
float special_float(FuzzedDataProvider& in, float low, float high)
{
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return std::numeric_limits<float>::quiet_NaN();
    case 1:
        return in.ConsumeBool() ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    case 2:
        return in.ConsumeFloatingPointInRange(-1e6f, 1e6f);
    default:
        return in.ConsumeFloatingPointInRange(low, high);
    }
}

constexpr std::uint32_t kMaxBlock = 1024;
// Outputs hold kMaxBlock + kGuard samples, so even a full block of 1024 has its guard, indices
// 1024 to 1039, inside the buffer.
constexpr std::uint32_t kGuard = 16;
constexpr float kGuardValue = 12345.0f;

// A well-formed atom sequence in 8-byte-aligned storage.
class Sequence {
public:
    // The storage never grows after this, so the address header() gives to the port stays valid
    // through every run.
    explicit Sequence(std::size_t capacity) : words_(capacity / 8 + 8) { clear(); }
    void clear()
    {
        used_ = sizeof(LV2_Atom_Sequence);
        header()->atom.type = 0;
        // An atom's size leaves out its own 8-byte header: an empty sequence uses 16 bytes and
        // states 8.
        header()->atom.size = sizeof(LV2_Atom_Sequence_Body);
        header()->body.unit = 0;
        header()->body.pad = 0;
    }
    bool add(int64_t frames, LV2_URID type, const std::vector<std::uint8_t>& body)
    {
        const std::size_t bytes = sizeof(LV2_Atom_Event) + body.size();
        // Events start on 8-byte boundaries. A 3-byte message after the 16-byte event header takes
        // 19 bytes, padded to 24, while the event's own size stays 3.
        const std::size_t padded = (bytes + 7) & ~std::size_t(7);
        if (used_ + padded > words_.size() * 8) return false;
        auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<std::uint8_t*>(words_.data()) + used_);
        event->time.frames = frames;
        event->body.type = type;
        event->body.size = std::uint32_t(body.size());
        // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
        if (!body.empty()) std::memcpy(event + 1, body.data(), body.size());
        used_ += padded;
        header()->atom.size = std::uint32_t(used_ - sizeof(LV2_Atom));
        return true;
    }
    void set_type(LV2_URID type) { header()->atom.type = type; }
    LV2_Atom_Sequence* header() { return reinterpret_cast<LV2_Atom_Sequence*>(words_.data()); }

private:
    std::vector<std::uint64_t> words_;
    std::size_t used_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const LV2_Descriptor* descriptor = lv2_descriptor(in.ConsumeIntegralInRange<uint32_t>(0, 1));
    if (!descriptor) fail("no descriptor");
    static const double rates[] = {44100, 48000, 8000, 384000, 96000, 7999, 0};
    const double rate = rates[in.ConsumeIntegralInRange<std::size_t>(0, std::size(rates) - 1)];

    UridMap urids;
    LV2_URID_Map map{&urids, UridMap::map};
    const LV2_Feature map_feature{LV2_URID__map, &map};
    const LV2_Feature* with_map[] = {&map_feature, nullptr};
    const LV2_Feature* without[] = {nullptr};
    const bool mapped = in.ConsumeIntegralInRange(0, 7) != 0;
    LV2_Handle plugin = descriptor->instantiate(descriptor, rate, "/nonexistent-bundle/", mapped ? with_map : without);
    if (!plugin) {
        // The rates 7999 and 0 lie outside this range, so a null instance is accepted there and
        // ends the input. Inside it, an instance is required even without the URID map.
        if (rate >= 8000 && rate <= 384000) fail("no instance at " + std::to_string(rate) + " Hz");
        return 0;
    }
    // Called directly, so the ids exist even when the plugin was given no map.
    const LV2_URID midi_type = LV2_URID(UridMap::map(&urids, LV2_MIDI__MidiEvent));
    const LV2_URID sequence_type = LV2_URID(UridMap::map(&urids, LV2_ATOM__Sequence));

    PortLayout layout{descriptor == lv2_descriptor(1) ? 2u : 1u};
    std::vector<float> audio_in[2], audio_out[2];
    for (std::uint32_t c = 0; c < layout.channels; ++c) {
        audio_in[c].assign(kMaxBlock, 0.0f);
        audio_out[c].assign(kMaxBlock + kGuard, 0.0f);
        descriptor->connect_port(plugin, layout.first_input() + c, audio_in[c].data());
        descriptor->connect_port(plugin, layout.first_output() + c, audio_out[c].data());
    }
    float controls[kControlCount];
    for (std::uint32_t i = 0; i < layout.control_count(); ++i) {
        const ControlPort& port = kControls[i];
        controls[i] = port.minimum + (port.maximum - port.minimum) / 2;
        descriptor->connect_port(plugin, layout.first_control() + i, &controls[i]);
    }
    // Replaces the midpoint set above. The port already points at this element, so the plugin sees
    // 1 on its first run.
    controls[kEnabled] = 1;
    // Starting at -1, outside the accepted range, makes the first run fail unless the plugin
    // writes the position, even for a block of 0 frames.
    float position = -1, pedal_cc = kDefaultPedalCc;
    descriptor->connect_port(plugin, layout.position_port(), &position);
    descriptor->connect_port(plugin, layout.pedal_cc_port(), &pedal_cc);
    Sequence sequence(4096);
    const bool midi_connected = in.ConsumeIntegralInRange(0, 7) != 0;
    descriptor->connect_port(plugin, layout.midi_port(), midi_connected ? sequence.header() : nullptr);
    descriptor->activate(plugin);

    const int runs = in.ConsumeIntegralInRange(1, 6);
    for (int r = 0; r < runs; ++r) {
        const std::uint32_t frames = in.ConsumeIntegralInRange<std::uint32_t>(0, kMaxBlock);
        // Controls the host moves between runs.
        const int moves = in.ConsumeIntegralInRange(0, 3);
        for (int m = 0; m < moves; ++m) {
            const std::uint32_t which = in.ConsumeIntegralInRange<std::uint32_t>(0, layout.control_count() - 1);
            controls[which] = special_float(in, kControls[which].minimum, kControls[which].maximum);
        }
        // Changes in about one run in eight, and also whenever the input has run out, since the
        // draw is then 0 and the value becomes NaN.
        if (in.ConsumeIntegralInRange(0, 7) == 0) pedal_cc = special_float(in, 0, 127);
        sequence.clear();
        // Must follow clear(), which resets the type to 0.
        sequence.set_type(sequence_type);
        const int events = in.ConsumeIntegralInRange(0, 24);
        for (int e = 0; e < events; ++e) {
            int64_t at;
            switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0:
                at = in.ConsumeIntegral<int64_t>();
                break;
            default:
                // The upper bound is included, so an event can fall exactly one frame past the
                // last; in a block of 0 frames, frame 0 is already past it.
                at = in.ConsumeIntegralInRange<int64_t>(0, frames);
                break;
            }
            const LV2_URID type = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegral<LV2_URID>() : midi_type;
            std::vector<std::uint8_t> body;
            if (in.ConsumeIntegralInRange(0, 3) == 0) {
                body = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 12));
            } else {  // a control change, mostly of the pedal's controller
                const std::uint8_t status = std::uint8_t(LV2_MIDI_MSG_CONTROLLER | in.ConsumeIntegralInRange(0, 15));
                const std::uint8_t cc =
                    in.ConsumeBool() ? std::uint8_t(kDefaultPedalCc) : in.ConsumeIntegralInRange<std::uint8_t>(0, 127);
                // The value is a full byte, so it can exceed 127, the highest a MIDI data byte may
                // be.
                body = {status, cc, in.ConsumeIntegral<std::uint8_t>()};
            }
            if (!sequence.add(at, type, body)) break;
        }
        for (std::uint32_t c = 0; c < layout.channels; ++c) {
            for (std::uint32_t k = 0; k < frames; ++k) {
                // The offset of 97 samples per run starts each block at another phase. Peaks are
                // 0.25 on the first channel and 0.5 on the second, so the two inputs differ.
                audio_in[c][k] = float(0.5 * std::sin(0.01 * double(k + 97 * r)) * (c + 1) / 2);
            }
            // Refills the whole buffer, not just the guard: after a run of 1024 frames, a run of
            // 64 would otherwise find old output in its guard at 64 to 79.
            std::fill(audio_out[c].begin(), audio_out[c].end(), kGuardValue);
        }
        descriptor->run(plugin, frames);
        for (std::uint32_t c = 0; c < layout.channels; ++c) {
            for (std::uint32_t k = 0; k < frames; ++k) {
                if (!std::isfinite(audio_out[c][k])) fail("output sample not finite at frame " + std::to_string(k));
            }
            for (std::uint32_t k = frames; k < frames + kGuard; ++k) {
                if (audio_out[c][k] != kGuardValue) fail("written past the block of " + std::to_string(frames));
            }
        }
        // Written as a negated range so that NaN, which fails both comparisons, is caught too.
        if (!(position >= 0 && position <= 1)) fail("position output " + std::to_string(position));
    }
    // The instance still holds pointers to the local buffers, so it is shut down before they go
    // out of scope.
    descriptor->deactivate(plugin);
    descriptor->cleanup(plugin);
    return 0;
}
