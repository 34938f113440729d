// The wah as LV2 plugins: a mono and a stereo one from the same code.
//
// run() is hard real-time: it allocates nothing, takes no lock and makes no system
// call. It reads the control ports, and only when one of them other than the pedal and
// Enabled changed since the last run is a new coefficient block designed (with the
// designer's allocation-free entry point). The pedal only moves the block's pedal
// position, as a host moving a pedal does between kernel calls; it comes from the Pedal
// port or from a MIDI controller, whichever moved last, as travel (heel 0 to toe 1)
// that the voicing's pedal taper turns into the kernel's position, and a MIDI event
// moves it at its own frame (the kernel is called in pieces between events). Then the
// kernel runs, and the state block is checked: a memory that is no longer finite (a NaN
// or an infinity came in from upstream) would keep the filter silent or screaming for
// good, so the state starts afresh (in manual mode at the pedal) for the next call.
//
// NB a design (the least-squares fit and the smoother-time searches; docs/PERFORMANCE.md
// has its measured time) costs far more than a block's processing: not for every
// block, and not for the audio thread where another thread can take it. When the host
// offers the LV2 worker (Ardour, Carla, jalv do), run() hands it the new control values
// and the design runs on the host's worker thread; its block starts to crossfade in
// from work_response(), before a later run, and until then the old block plays on. Without a worker (lilv's lv2apply and lv2bench, ecasound) run()
// designs in place, still without allocating or locking. At start-up nothing waits for
// the worker: activate() designs for the values connected then, and the first run()
// after it designs in place for what the host set since, so the first frame already
// plays the controls' design (nothing plays yet to crossfade from).
//
// A new design does not take over at once, which would step the output wherever a
// host automates Level, a frequency or a Q: for kFadeMs the kernel runs twice, the old
// block on the state as it was and the new block on a copy of it, and the plugin
// crossfades from the first output to the second (a Level change becomes a straight-
// line gain ramp within the block; frequencies, Qs and the part mixes move over the
// fade). Then the new block and its state go on alone: from there the output is, bit
// for bit, what the new design switched in at the fade's start plays. A change asked
// for during a fade is designed after it. Everything is in fixed storage in the
// instance (a second coefficient and state block, a second scratch buffer), so the
// fade allocates nothing, locks nothing and makes no system call; it costs a second
// kernel call for those frames.
//
// Enabled does not switch the kernel: it always runs, keeping its filters and smoother
// warm, and the plugin crossfades between its output and the dry input over kFadeMs.
// Faded off, the output is the input bit for bit; faded on, the kernel's output.
#include "feature_scan.h"
#include "wah_voicing.h"

#include <wahkern/host/designer.h>
#include <wahkern/host/state_check.h>
#include <wahkern/host/state_start.h>
#include <wahkern/wahkern.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace wahkern::lv2 {
namespace {

// The bypass crossfade, and the crossfade from one design to the next: long enough that
// no step is heard, short enough to feel instant.
constexpr double kFadeMs = 20;
// The kernel writes into the plugin's own buffers while a crossfade needs both signals.
constexpr std::uint32_t kScratchFrames = 256;

// A MIDI controller's value as the pedal's travel: 7-bit alone, or 14-bit once the
// controller's fine part (the controller 32 above) has been seen.
struct MidiPedal {
    int coarse = -1;  // last coarse value, -1 before the first
    int fine = 0;     // last fine value; a coarse value clears it, as MIDI has it
    bool fine_seen = false;

    // The travel after controller `cc` sent `value`, when it is `pedal_cc`'s.
    bool take(int cc, int value, int pedal_cc, float& position) noexcept
    {
        if (cc == pedal_cc) {
            coarse = value;
            fine = 0;
        } else if (pedal_cc < 32 && cc == pedal_cc + 32 && coarse >= 0) {
            fine = value;
            fine_seen = true;
        } else {
            return false;
        }
        position = fine_seen ? float(double(coarse * 128 + fine) / 16383.0) : float(double(coarse) / 127.0);
        return true;
    }
};

struct WahPlugin {
    PortLayout layout{};
    double sample_rate = 0;

    const float* in[2] = {};
    float* out[2] = {};
    const float* control[kControlCount] = {};
    float* position = nullptr;
    const LV2_Atom_Sequence* midi = nullptr;
    const float* pedal_cc = nullptr;

    int voicings = 0;
    WahSettings voicing_settings[kMaxVoicings];  // each voicing's preset settings
    ControlValues defaults{};                    // the first voicing's control values

    ControlValues in_force{};  // the clamped values the block was designed for
    int block_voicing = 0;     // the voicing of `block`, whose pedal taper it plays
    ControlValues asked{};     // the values of the last design asked for (refused or not)
    bool designed = false;
    WahStereoCoefficients block{};  // the mono plugin uses its `shared` part
    WahStereoState state{};
    // The designer's working memory: one for the worker thread, one for designs on the
    // host's own thread (activate(), run()), which may overlap a worker's design.
    DesignScratch worker_scratch;
    DesignScratch scratch;

    const LV2_Worker_Schedule* worker = nullptr;  // the host's, when it offers one
    bool design_pending = false;                  // values sent to the worker, no answer yet
    bool started = false;                         // run() has been called since activate()

    // The pedal's travel: the Pedal port's value when it last changed, or a MIDI
    // controller's.
    float pedal = 0;
    float pedal_port_seen = 0;
    MidiPedal midi_pedal;
    int midi_cc = int(kDefaultPedalCc);
    LV2_URID midi_event = 0;  // 0: the host maps no URIDs, MIDI is not read

    // From one design to the next: `next_block` on `next_state` has weight
    // design_fade / fade_length, `block` on `state` the rest (`in_force` already holds
    // the controls of `next_block`). No request goes to the worker during a fade.
    bool design_fading = false;
    std::uint32_t design_fade = 0;
    WahStereoCoefficients next_block{};
    int next_voicing = 0;
    WahStereoState next_state{};

    // Bypass crossfade: the effect's output has weight fade / fade_length, the input the
    // rest.
    std::uint32_t fade_length = 1;
    std::uint32_t fade = 0;
    float wet[2][kScratchFrames] = {};       // the effect (the old design while fading)
    float wet_next[2][kScratchFrames] = {};  // the new design while fading
};

// What run() sends the worker, and what comes back.
struct DesignRequest {
    ControlValues values;
};
struct DesignAnswer {
    ControlValues values;
    WahStereoCoefficients block;
    bool designed;
};

// Reads the control ports into `values`, clamped; an unconnected port reads as its
// default.
void read_controls(const WahPlugin& p, ControlValues& values) noexcept
{
    for (std::uint32_t i = 0; i < p.layout.control_count(); ++i) {
        const Control which = Control(i);
        const float raw = p.control[i] ? *p.control[i] : p.defaults[i];
        values[i] = clamp_for_plugin(which, raw, p.defaults[i], p.voicings);
    }
    if (p.layout.channels == 1) values[kDetectorMix] = p.defaults[kDetectorMix];
}

// Whether `values` and `designed_for` ask for different designs: anything but the
// pedal and Enabled differs.
bool differs(const ControlValues& values, const ControlValues& designed_for) noexcept
{
    for (std::uint32_t i = 0; i < kControlCount; ++i) {
        if (i != kPedal && i != kEnabled && values[i] != designed_for[i]) return true;
    }
    return false;
}

// Designs the block for `values` into `answer`, working in `scratch`. Settings the
// designer refuses (the clamping leaves none) give no block.
void design_for(const WahPlugin& p, const ControlValues& values, DesignAnswer& answer, DesignScratch& scratch) noexcept
{
    const WahSettings s = settings_for(values, p.voicing_settings[int(values[kVoicing])], p.sample_rate);
    answer.values = values;
    answer.designed = design_into(s, answer.block.shared, scratch);
    answer.block.detector_mix = float(s.detector_mix);
}

// How a new block takes over: at once (a fresh start, where nothing plays yet), or
// crossfaded from the one playing.
enum class Takeover { at_once, crossfade };

// The pedal where it is now in the block (and in the one fading in), through each
// block's voicing's taper.
void place_pedal(WahPlugin& p) noexcept
{
    p.block.shared.manual_position = manual_position_for(p.voicing_settings[p.block_voicing], p.pedal);
    p.next_block.shared.manual_position = manual_position_for(p.voicing_settings[p.next_voicing], p.pedal);
}

// The crossfade's end: the new block and its state go on alone.
void end_design_fade(WahPlugin& p) noexcept
{
    p.block = p.next_block;
    p.block_voicing = p.next_voicing;
    p.state = p.next_state;
    p.design_fading = false;
}

// Puts a designed block in force; the pedal stays where it is. A crossfade starts the
// new block on a copy of the state as it is now.
void put_in_force(WahPlugin& p, const ControlValues& values, const WahStereoCoefficients& block,
                  Takeover takeover) noexcept
{
    p.in_force = values;
    p.designed = true;
    if (takeover == Takeover::at_once) {
        p.block = block;
        p.block_voicing = int(values[kVoicing]);
        p.design_fading = false;
        place_pedal(p);
        return;
    }
    p.next_block = block;
    p.next_voicing = int(values[kVoicing]);
    place_pedal(p);
    p.next_state = p.state;
    p.design_fade = 0;
    p.design_fading = true;
}

// Designs for `values` on this thread and puts the block in force.
void design_now(WahPlugin& p, const ControlValues& values, Takeover takeover) noexcept
{
    DesignAnswer answer;
    design_for(p, values, answer, p.scratch);
    p.asked = values;
    if (answer.designed) put_in_force(p, answer.values, answer.block, takeover);
}

// Brings the block up to `values`: at once, or through the worker; after the crossfade
// when one is running.
void update_block(WahPlugin& p, const ControlValues& values) noexcept
{
    if (p.design_fading) return;
    if (p.designed && !differs(values, p.asked)) return;
    if (!p.worker || !p.designed) {
        design_now(p, values, p.designed ? Takeover::crossfade : Takeover::at_once);
        return;
    }
    // One request at a time; a change while one is out is sent after its answer.
    if (p.design_pending) return;
    const DesignRequest request{values};
    p.design_pending = p.worker->schedule_work(p.worker->handle, sizeof request, &request) == LV2_WORKER_SUCCESS;
    if (p.design_pending) p.asked = values;  // a full queue: try again next run
}

// The pedal position from the Pedal port, when it moved since it was last read.
void follow_pedal_port(WahPlugin& p, float port_value) noexcept
{
    if (port_value == p.pedal_port_seen) return;
    p.pedal_port_seen = port_value;
    p.pedal = port_value;
}

// The MIDI controller that moves the pedal; a new one starts without a value.
void follow_pedal_cc(WahPlugin& p) noexcept
{
    const float raw = p.pedal_cc ? *p.pedal_cc : kDefaultPedalCc;
    const int cc = int(clamp_port(kPedalCcPort, raw, kDefaultPedalCc));
    if (cc == p.midi_cc) return;
    p.midi_cc = cc;
    p.midi_pedal = MidiPedal{};
}

// The pedal position after one MIDI event, when it is a control change of the pedal's
// controller (on any channel).
void take_midi(WahPlugin& p, const LV2_Atom_Event& event) noexcept
{
    if (event.body.type != p.midi_event || event.body.size < 3) return;
    const auto* msg = reinterpret_cast<const std::uint8_t*>(&event + 1);
    if (lv2_midi_message_type(msg) != LV2_MIDI_MSG_CONTROLLER) return;
    p.midi_pedal.take(msg[1] & 0x7f, msg[2] & 0x7f, p.midi_cc, p.pedal);
}

// A fresh state for `block`: silent filters, and in manual mode the smoother already
// where the pedal is (a pedal does not glide in from the heel when the effect starts);
// in auto mode at rest, as the envelope is.
WahStereoState fresh_state(const WahStereoCoefficients& block) noexcept
{
    WahStereoState state{};
    if (block.shared.auto_mode == 0) start_at_pedal(state, block);
    return state;
}

// The kernel on `n` frames from `first` with `block` and `state`, into `out` (the
// host's buffers or the plugin's own); the state started afresh afterwards when it is
// no longer finite.
void call_kernel(const WahPlugin& p, const WahStereoCoefficients& block, WahStereoState& state, std::uint32_t first,
                 std::uint32_t n, float* const out[2]) noexcept
{
    const std::uint32_t channels = p.layout.channels;
    PortBuffer in_buf[2], out_buf[2];
    for (std::uint32_t c = 0; c < channels; ++c) {
        in_buf[c] = {const_cast<float*>(p.in[c] + first), 1, 1, 0, 0};
        out_buf[c] = {out[c], 1, 1, 0, 0};
    }
    if (channels == 1) {
        GuitarWahWahMproc(in_buf, 1, int32_t(n), out_buf, 1, 0, &block.shared, &state.shared);
    } else {
        GuitarWahWahSproc(in_buf, 2, int32_t(n), out_buf, 2, 0, &block, &state);
    }
    // A NaN or an infinity from upstream stays in the memories until they are cleared.
    const bool finite = channels == 1 ? state_is_finite(state.shared) : state_is_finite(state);
    if (!finite) state = fresh_state(block);
}

// `a` moved towards `b` by `weight` (0 to 1); exactly `a` and `b` at the ends. The two
// are strongly alike: a straight-line fade keeps the level.
float mix(float a, float b, std::uint32_t weight, std::uint32_t full) noexcept
{
    if (weight == 0) return a;
    if (weight == full) return b;
    return float(double(a) + double(weight) / double(full) * (double(b) - double(a)));
}

// Frames [first, first + n) while faded on, staying on and no design fading in: the
// kernel straight into the host's output.
void play_wet(WahPlugin& p, std::uint32_t first, std::uint32_t n) noexcept
{
    constexpr std::uint32_t kMostPerCall = 0x7fffffff;  // the kernel counts frames in an int32_t
    for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t m = n - done < kMostPerCall ? n - done : kMostPerCall;
        float* const out[2] = {p.out[0] + first + done, p.layout.channels == 2 ? p.out[1] + first + done : nullptr};
        call_kernel(p, p.block, p.state, first + done, m, out);
        done += m;
    }
}

// Frames [first, first + n) while a design fades in, or faded off, or fading towards
// `target`: the kernel (twice while a design fades in) into the plugin's buffers, then
// each frame the effect's output (the old design's, the new one's or a mix), and that
// or the input or a mix of the two. Each frame's input is read before its output is
// written (the host may process in place).
void play_mixed(WahPlugin& p, std::uint32_t first, std::uint32_t n, std::uint32_t target) noexcept
{
    const std::uint32_t channels = p.layout.channels;
    for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t m = n - done < kScratchFrames ? n - done : kScratchFrames;
        const std::uint32_t at = first + done;
        float* const wet[2] = {p.wet[0], p.wet[1]};
        call_kernel(p, p.block, p.state, at, m, wet);
        const bool fading = p.design_fading;
        if (fading) {
            float* const wet_next[2] = {p.wet_next[0], p.wet_next[1]};
            call_kernel(p, p.next_block, p.next_state, at, m, wet_next);
        }
        for (std::uint32_t k = 0; k < m; ++k) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                const float effect =
                    fading ? mix(p.wet[c][k], p.wet_next[c][k], p.design_fade, p.fade_length) : p.wet[c][k];
                p.out[c][at + k] = mix(p.in[c][at + k], effect, p.fade, p.fade_length);
            }
            if (fading && p.design_fade < p.fade_length) ++p.design_fade;
            if (p.fade < target)
                ++p.fade;
            else if (p.fade > target)
                --p.fade;
        }
        if (fading && p.design_fade == p.fade_length) end_design_fade(p);
        done += m;
    }
}

// Frames [first, first + n) with the pedal where it is now.
void play(WahPlugin& p, std::uint32_t first, std::uint32_t n, std::uint32_t target) noexcept
{
    if (n == 0) return;
    place_pedal(p);
    if (!p.design_fading && p.fade == p.fade_length && target == p.fade_length) {
        play_wet(p, first, n);
    } else {
        play_mixed(p, first, n, target);
    }
}

// The state whose control value the Position output shows: the new design's while it
// fades in.
const WahStereoState& state_shown(const WahPlugin& p) noexcept
{
    return p.design_fading ? p.next_state : p.state;
}

// Worker thread: one design.
LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data)
{
    WahPlugin& p = *static_cast<WahPlugin*>(instance);
    if (size != sizeof(DesignRequest)) return LV2_WORKER_ERR_UNKNOWN;
    DesignRequest request;
    std::memcpy(&request, data, sizeof request);
    DesignAnswer answer;
    design_for(p, request.values, answer, p.worker_scratch);
    return respond(handle, sizeof answer, &answer);
}

// Audio thread, outside run(): the worker's block goes into force, unless something
// newer was designed meanwhile (at start-up, in place).
LV2_Worker_Status work_response(LV2_Handle instance, uint32_t size, const void* data)
{
    WahPlugin& p = *static_cast<WahPlugin*>(instance);
    p.design_pending = false;
    if (size != sizeof(DesignAnswer)) return LV2_WORKER_ERR_UNKNOWN;
    DesignAnswer answer;
    std::memcpy(&answer, data, sizeof answer);
    if (!answer.designed || differs(answer.values, p.asked)) return LV2_WORKER_SUCCESS;
    if (p.design_fading) {
        // Not sent during a fade, so not expected during one: dropped, and asked for
        // again once the fade is over.
        p.asked = p.in_force;
        return LV2_WORKER_SUCCESS;
    }
    put_in_force(p, answer.values, answer.block, Takeover::crossfade);
    return LV2_WORKER_SUCCESS;
}

// Any thread but the audio thread; may allocate. Designs the defaults, so that a block
// is always there.
LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*, const LV2_Feature* const* features)
{
    if (!(rate >= 8000 && rate <= 384000)) return nullptr;  // the designer's range
    WahPlugin* p = new (std::nothrow) WahPlugin;
    if (!p) return nullptr;
    p->layout.channels = std::strcmp(descriptor->URI, kStereoUri) == 0 ? 2 : 1;
    p->sample_rate = rate;
    p->fade_length = std::uint32_t(std::lround(kFadeMs * 1e-3 * rate));
    try {
        const auto& list = presets();
        p->voicings = voicing_count();
        for (int i = 0; i < p->voicings; ++i)
            p->voicing_settings[i] = list[std::size_t(i)].settings;
        p->defaults = controls_for(list.front().settings, 0);
    } catch (...) {
        delete p;
        return nullptr;
    }
    p->pedal = p->pedal_port_seen = p->defaults[kPedal];
    if (p->voicings == 0) {
        delete p;
        return nullptr;
    }
    design_now(*p, p->defaults, Takeover::at_once);
    if (!p->designed) {
        delete p;
        return nullptr;
    }
    // Each entry of the host's list read with care (see feature_scan.h: one host
    // passes a record it never filled in).
    p->worker = static_cast<const LV2_Worker_Schedule*>(feature_data(features, LV2_WORKER__schedule));
    if (const auto* map = static_cast<const LV2_URID_Map*>(feature_data(features, LV2_URID__map))) {
        p->midi_event = map->map(map->handle, LV2_MIDI__MidiEvent);
    }
    return p;
}

// Audio thread or not; only stores the pointer.
void connect_port(LV2_Handle instance, uint32_t port, void* data)
{
    WahPlugin& p = *static_cast<WahPlugin*>(instance);
    const PortLayout& l = p.layout;
    if (port < l.first_output()) {
        p.in[port - l.first_input()] = static_cast<const float*>(data);
    } else if (port < l.first_control()) {
        p.out[port - l.first_output()] = static_cast<float*>(data);
    } else if (port < l.position_port()) {
        p.control[port - l.first_control()] = static_cast<const float*>(data);
    } else if (port == l.position_port()) {
        p.position = static_cast<float*>(data);
    } else if (port == l.midi_port()) {
        p.midi = static_cast<const LV2_Atom_Sequence*>(data);
    } else if (port == l.pedal_cc_port()) {
        p.pedal_cc = static_cast<const float*>(data);
    }
}

// Not the audio thread (LV2's instantiation class); allocates nothing. A fresh start:
// the design of the controls as connected now, put in force here rather than through
// the worker (a crossfade that was running ends), and a fresh state for it.
void activate(LV2_Handle instance)
{
    WahPlugin& p = *static_cast<WahPlugin*>(instance);
    if (p.design_fading) end_design_fade(p);
    ControlValues values;
    read_controls(p, values);
    p.pedal = p.pedal_port_seen = values[kPedal];
    if (differs(values, p.in_force)) design_now(p, values, Takeover::at_once);
    place_pedal(p);
    p.state = fresh_state(p.block);
    p.midi_pedal = MidiPedal{};
    p.started = false;
}

// Audio thread: hard real-time.
void run(LV2_Handle instance, uint32_t sample_count)
{
    WahPlugin& p = *static_cast<WahPlugin*>(instance);
    for (std::uint32_t c = 0; c < p.layout.channels; ++c) {
        if (!p.in[c] || !p.out[c]) return;
    }
    ControlValues values;
    read_controls(p, values);
    follow_pedal_port(p, values[kPedal]);
    follow_pedal_cc(p);
    const std::uint32_t target = values[kEnabled] != 0 ? p.fade_length : 0;
    if (!p.started) {
        // What the host set before the first run plays from the first frame: designed
        // here when it differs from what activate() saw, started afresh where the pedal
        // is now, and no fade into Enabled.
        if (differs(values, p.in_force)) design_now(p, values, Takeover::at_once);
        place_pedal(p);
        p.state = fresh_state(p.block);
        p.fade = target;
        p.started = true;
    } else {
        update_block(p, values);
    }

    std::uint32_t at = 0;
    if (p.midi && p.midi_event) {
        LV2_ATOM_SEQUENCE_FOREACH(p.midi, event)
        {
            const std::uint32_t frame =
                event->time.frames < 0 ? 0 : std::uint32_t(std::min<int64_t>(event->time.frames, sample_count));
            if (frame > at) {
                play(p, at, frame - at, target);
                at = frame;
            }
            take_midi(p, *event);
        }
    }
    play(p, at, sample_count - at, target);
    if (p.position) *p.position = state_shown(p).shared.smooth4;
}

// Nothing to undo: the state is kept until activate() starts afresh.
void deactivate(LV2_Handle) {}

// Not the audio thread.
void cleanup(LV2_Handle instance)
{
    delete static_cast<WahPlugin*>(instance);
}

const LV2_Worker_Interface kWorker = {work, work_response, nullptr};

const void* extension_data(const char* uri)
{
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &kWorker : nullptr;
}

const LV2_Descriptor kDescriptors[] = {
    {kMonoUri, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data},
    {kStereoUri, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data},
};

}  // namespace
}  // namespace wahkern::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index < 2 ? &wahkern::lv2::kDescriptors[index] : nullptr;
}
