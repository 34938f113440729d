// The wah as LV2 plugins: a mono and a stereo one from the same code.
//
// Lifecycle (the LV2 core contract): the host calls instantiate() and cleanup() off the
// audio thread; connect_port(), activate() and run() may come from the audio thread, and
// run() always does. run() is hard real-time: it allocates nothing, takes no lock and
// makes no system call. It reads the control ports, and only when one of them changed
// since the last run is a new coefficient block designed (with the designer's
// allocation-free entry point); a change of the pedal alone only moves the block's
// pedal position, as a host moving a pedal does between kernel calls. Then it calls
// the kernel once (or once per 2^31 - 1 frames) and checks the state block: a memory
// that is no longer finite (a NaN or an infinity came in from upstream) would keep the
// filter silent or screaming for good, so the state is cleared and the next run starts
// afresh.
//
// NB a design takes the better part of a millisecond (the smoother-time searches). When
// the host offers the LV2 worker (Ardour, Carla, jalv do), run() hands it the new
// control values and the design runs on the host's worker thread; its block is put in
// force in work_response(), before a later run, and until then the old block plays on.
// Without a worker (lilv's lv2apply and lv2bench) run() designs in place, still without
// allocating or locking.
#include "wah_voicing.h"

#include <wahkern/host/designer.h>
#include <wahkern/wahkern.h>

#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstring>
#include <new>

namespace wahkern::lv2 {
namespace {

struct WahPlugin {
    PortLayout layout{};
    double sample_rate = 0;

    const float* in[2] = {};
    float* out[2] = {};
    const float* control[kControlCount] = {};
    float* position = nullptr;

    int voicings = 0;
    WahSettings voicing_settings[kMaxVoicings];  // each voicing's preset settings
    ControlValues defaults{};                    // the first voicing's control values

    ControlValues in_force{};  // the clamped values the block was designed for
    ControlValues asked{};     // the values of the last design asked for (refused or not)
    bool designed = false;
    WahStereoCoefficients block{};  // the mono plugin uses its `shared` part
    WahStereoState state{};
    DesignScratch scratch;  // the designer's working memory (on the worker thread when there is one)

    const LV2_Worker_Schedule* worker = nullptr;  // the host's, when it offers one
    bool design_pending = false;                  // values sent to the worker, no answer yet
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

// Whether any filter, detector or smoother memory of `state` is no longer finite.
bool state_is_finite(const WahStereoState& state, std::uint32_t channels) noexcept
{
    const WahState& s = state.shared;
    const float mono[] = {s.det_x1, s.det_x2, s.det_y2, s.det_y1, s.smooth1, s.smooth2, s.smooth3, s.smooth4,
                          s.wah_x1, s.wah_x2, s.wah_y2, s.wah_y1, s.wah_residue};
    for (float v : mono) {
        if (!std::isfinite(v)) return false;
    }
    if (channels == 2) {
        const float right[] = {state.wahR_x1, state.wahR_x2, state.wahR_y2, state.wahR_y1, state.wahR_residue};
        for (float v : right) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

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

// Whether `values` ask for a design not asked for yet: anything but the pedal changed.
// (Settings the designer refused are not asked for again until they change.)
bool needs_design(const WahPlugin& p, const ControlValues& values) noexcept
{
    if (!p.designed) return true;
    for (std::uint32_t i = 0; i < kControlCount; ++i) {
        if (i != kPedal && values[i] != p.asked[i]) return true;
    }
    return false;
}

// Designs the block for `values` into `answer`. Settings the designer refuses (the
// clamping leaves none) give no block.
void design_for(WahPlugin& p, const ControlValues& values, DesignAnswer& answer) noexcept
{
    const WahSettings s = settings_for(values, p.voicing_settings[int(values[kVoicing])], p.sample_rate);
    answer.values = values;
    answer.designed = design_into(s, answer.block.shared, p.scratch);
    answer.block.detector_mix = float(s.detector_mix);
}

// Puts a designed block in force; the pedal stays where the host has it now.
void put_in_force(WahPlugin& p, const DesignAnswer& answer) noexcept
{
    if (!answer.designed) return;
    const float pedal = p.designed ? p.block.shared.manual_position : answer.block.shared.manual_position;
    const float pedal_value = p.designed ? p.in_force[kPedal] : answer.values[kPedal];
    p.block = answer.block;
    p.in_force = answer.values;
    p.block.shared.manual_position = pedal;
    p.in_force[kPedal] = pedal_value;
    p.designed = true;
}

// The pedal, as the designer would set it, without designing anything else.
void set_pedal(WahPlugin& p, float pedal) noexcept
{
    p.block.shared.manual_position = float(double(pedal));
    p.in_force[kPedal] = pedal;
}

// Brings the block up to `values`: at once, or through the worker. Returns false only
// when nothing usable was ever designed.
bool update_block(WahPlugin& p, const ControlValues& values) noexcept
{
    if (needs_design(p, values)) {
        if (p.worker && p.designed) {
            // One request at a time; a change while one is out is sent after its answer.
            if (!p.design_pending) {
                const DesignRequest request{values};
                p.design_pending = p.worker->schedule_work(p.worker->handle, sizeof request, &request) ==
                                   LV2_WORKER_SUCCESS;
                if (p.design_pending) p.asked = values;  // a full queue: try again next run
            }
        } else {
            DesignAnswer answer;
            design_for(p, values, answer);
            p.asked = values;
            put_in_force(p, answer);
        }
    }
    if (!p.designed) return false;
    set_pedal(p, values[kPedal]);
    return true;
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
    design_for(p, request.values, answer);
    return respond(handle, sizeof answer, &answer);
}

// Audio thread, outside run(): the worker's block goes into force.
LV2_Worker_Status work_response(LV2_Handle instance, uint32_t size, const void* data)
{
    WahPlugin& p = *static_cast<WahPlugin*>(instance);
    p.design_pending = false;
    if (size != sizeof(DesignAnswer)) return LV2_WORKER_ERR_UNKNOWN;
    DesignAnswer answer;
    std::memcpy(&answer, data, sizeof answer);
    put_in_force(p, answer);
    return LV2_WORKER_SUCCESS;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*, const LV2_Feature* const* features)
{
    if (!(rate >= 8000 && rate <= 384000)) return nullptr;  // the designer's range
    WahPlugin* p = new (std::nothrow) WahPlugin;
    if (!p) return nullptr;
    p->layout.channels = std::strcmp(descriptor->URI, kStereoUri) == 0 ? 2 : 1;
    p->sample_rate = rate;
    try {
        const auto& list = presets();
        p->voicings = voicing_count();
        for (int i = 0; i < p->voicings; ++i) p->voicing_settings[i] = list[std::size_t(i)].settings;
        p->defaults = controls_for(list.front(), 0);
    } catch (...) {
        delete p;
        return nullptr;
    }
    // The first design happens here, before the worker is known.
    if (p->voicings == 0 || !update_block(*p, p->defaults)) {
        delete p;
        return nullptr;
    }
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
        if (std::strcmp((*f)->URI, LV2_WORKER__schedule) == 0) {
            p->worker = static_cast<const LV2_Worker_Schedule*>((*f)->data);
        }
    }
    return p;
}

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
    }
}

// A fresh start: silent filters, the sweep at the heel.
void activate(LV2_Handle instance)
{
    WahPlugin& p = *static_cast<WahPlugin*>(instance);
    p.state = WahStereoState{};
}

void run(LV2_Handle instance, uint32_t sample_count)
{
    WahPlugin& p = *static_cast<WahPlugin*>(instance);
    const std::uint32_t channels = p.layout.channels;
    for (std::uint32_t c = 0; c < channels; ++c) {
        if (!p.in[c] || !p.out[c]) return;
    }
    ControlValues values;
    read_controls(p, values);
    update_block(p, values);

    constexpr std::uint32_t kMostPerCall = 0x7fffffff;  // the kernel counts frames in an int32_t
    for (std::uint32_t done = 0; done < sample_count;) {
        const std::uint32_t n = sample_count - done < kMostPerCall ? sample_count - done : kMostPerCall;
        PortBuffer in[2], out[2];
        for (std::uint32_t c = 0; c < channels; ++c) {
            in[c] = {const_cast<float*>(p.in[c] + done), 1, 1, 0, 0};
            out[c] = {p.out[c] + done, 1, 1, 0, 0};
        }
        if (channels == 1) {
            GuitarWahWahMproc(in, 1, int32_t(n), out, 1, 0, &p.block.shared, &p.state.shared);
        } else {
            GuitarWahWahSproc(in, 2, int32_t(n), out, 2, 0, &p.block, &p.state);
        }
        if (!state_is_finite(p.state, channels)) p.state = WahStereoState{};
        done += n;
    }
    if (p.position) *p.position = p.state.shared.smooth4;
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle instance) { delete static_cast<WahPlugin*>(instance); }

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
