// A minimal LV2 host for the tests: opens the built bundle's binary, instantiates a
// plugin through its descriptor and runs it on buffers the test owns. No lilv: this is
// the plugin's C interface as every host calls it.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace wahkern::lv2_test {

inline constexpr const char* kMonoUri = "urn:wahkern:wah-mono";
inline constexpr const char* kStereoUri = "urn:wahkern:wah-stereo";

// The ports by symbol, as the bundle's Turtle declares them (the test's own statement
// of the layout: audio ports, then these controls, then the position output, the MIDI
// input and the pedal's controller number).
inline const std::vector<std::string>& control_symbols(bool stereo)
{
    static const std::vector<std::string> mono = {"enabled", "voicing", "mode",        "pedal",  "low_hz",  "high_hz",
                                                  "q_heel",  "q_toe",   "sensitivity", "attack", "release", "level"};
    static const std::vector<std::string> two = [] {
        auto s = mono;
        s.push_back("detector_mix");
        return s;
    }();
    return stereo ? two : mono;
}

class Library {
public:
    explicit Library(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        void* symbol = dlsym(handle_, "lv2_descriptor");
        if (!symbol) throw std::runtime_error(path + " exports no lv2_descriptor");
        descriptor_fn_ = reinterpret_cast<LV2_Descriptor_Function>(symbol);
    }
    ~Library() { dlclose(handle_); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const LV2_Descriptor* find(const std::string& uri) const
    {
        for (uint32_t i = 0;; ++i) {
            const LV2_Descriptor* d = descriptor_fn_(i);
            if (!d) return nullptr;
            if (uri == d->URI) return d;
        }
    }

private:
    void* handle_;
    LV2_Descriptor_Function descriptor_fn_ = nullptr;
};

// The host side of the LV2 worker, without threads: schedule_work() (called from run())
// and the worker's answers queue their messages in fixed storage, allocating nothing;
// the test calls work() when it wants the worker to have run.
class Worker {
public:
    Worker() { schedule_ = {this, &Worker::schedule}; }
    LV2_Feature* feature() { return &feature_; }
    std::size_t requests() const { return requests_.count; }

    // Runs every queued request through the plugin's worker, then hands each answer to
    // work_response().
    void work(const LV2_Worker_Interface* iface, LV2_Handle plugin)
    {
        for (std::size_t i = 0; i < requests_.count; ++i) {
            iface->work(plugin, &Worker::respond, this, requests_.size[i], requests_.data[i].data());
        }
        requests_.count = 0;
        for (std::size_t i = 0; i < answers_.count; ++i) {
            iface->work_response(plugin, answers_.size[i], answers_.data[i].data());
        }
        answers_.count = 0;
    }

private:
    struct Queue {
        static constexpr std::size_t kSlots = 16, kBytes = 1024;
        std::array<std::array<unsigned char, kBytes>, kSlots> data{};
        std::array<uint32_t, kSlots> size{};
        std::size_t count = 0;
        LV2_Worker_Status push(uint32_t n, const void* bytes)
        {
            if (count == kSlots || n > kBytes) return LV2_WORKER_ERR_NO_SPACE;
            std::memcpy(data[count].data(), bytes, n);
            size[count++] = n;
            return LV2_WORKER_SUCCESS;
        }
    };
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t n, const void* bytes)
    {
        return static_cast<Worker*>(h)->requests_.push(n, bytes);
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t n, const void* bytes)
    {
        return static_cast<Worker*>(h)->answers_.push(n, bytes);
    }

    LV2_Worker_Schedule schedule_{};
    LV2_Feature feature_{LV2_WORKER__schedule, &schedule_};
    Queue requests_, answers_;
};

// The host's URID map: a fixed table filled at instantiation (nothing maps later).
class UridMap {
public:
    UridMap() { map_ = {this, &UridMap::map}; }
    LV2_Feature* feature() { return &feature_; }
    LV2_URID midi_event() { return map(this, LV2_MIDI__MidiEvent); }
    LV2_URID sequence() { return map(this, LV2_ATOM__Sequence); }
    LV2_URID frame_time() { return map(this, LV2_ATOM__frameTime); }

private:
    static LV2_URID map(LV2_URID_Map_Handle h, const char* uri)
    {
        auto& self = *static_cast<UridMap*>(h);
        for (std::size_t i = 0; i < self.uris_.size(); ++i) {
            if (self.uris_[i] == uri) return LV2_URID(i + 1);
        }
        self.uris_.push_back(uri);
        return LV2_URID(self.uris_.size());
    }
    std::vector<std::string> uris_;
    LV2_URID_Map map_{};
    LV2_Feature feature_{LV2_URID__map, &map_};
};

// A MIDI event for the plugin's input: a control change at a frame of the next run.
struct ControlChange {
    uint32_t frame;
    uint8_t controller;
    uint8_t value;
    uint8_t channel = 0;
};

// One instance with all its ports connected to buffers of `capacity` frames, offered a
// worker when `with_worker`; `first_features` come first in its feature list (the URID
// map, then the worker, follow them).
class Instance {
public:
    Instance(const LV2_Descriptor* d, const std::string& bundle_path, double rate, bool stereo, uint32_t capacity,
             bool with_worker = false, bool activate_now = true, std::vector<const LV2_Feature*> first_features = {})
        : d_(d), channels_(stereo ? 2 : 1), symbols_(control_symbols(stereo)), controls_(symbols_.size()),
          in_(channels_, std::vector<float>(capacity)), out_(channels_, std::vector<float>(capacity))
    {
        std::vector<const LV2_Feature*> features = std::move(first_features);
        features.push_back(urids_.feature());
        if (with_worker) features.push_back(worker_.feature());
        features.push_back(nullptr);
        handle_ = d_->instantiate(d_, rate, bundle_path.c_str(), features.data());
        if (!handle_) throw std::runtime_error(std::string("instantiate failed for ") + d_->URI);
        if (with_worker) {
            iface_ = static_cast<const LV2_Worker_Interface*>(d_->extension_data(LV2_WORKER__interface));
            if (!iface_) throw std::runtime_error(std::string(d_->URI) + " has no worker interface");
        }
        uint32_t port = 0;
        for (uint32_t c = 0; c < channels_; ++c)
            d_->connect_port(handle_, port++, in_[c].data());
        for (uint32_t c = 0; c < channels_; ++c)
            d_->connect_port(handle_, port++, out_[c].data());
        for (float& value : controls_)
            d_->connect_port(handle_, port++, &value);
        d_->connect_port(handle_, port++, &position_);
        d_->connect_port(handle_, port++, midi_.data());
        d_->connect_port(handle_, port++, &pedal_cc_);
        clear_midi();
        if (activate_now) activate();
    }
    ~Instance()
    {
        deactivate();
        d_->cleanup(handle_);
    }
    void activate()
    {
        if (d_->activate) d_->activate(handle_);
        active_ = true;
    }
    void deactivate()
    {
        if (active_ && d_->deactivate) d_->deactivate(handle_);
        active_ = false;
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    float& control(const std::string& symbol)
    {
        for (std::size_t i = 0; i < symbols_.size(); ++i) {
            if (symbols_[i] == symbol) return controls_[i];
        }
        throw std::invalid_argument("no control port " + symbol);
    }
    float& pedal_cc() { return pedal_cc_; }
    std::vector<float>& in(uint32_t channel) { return in_[channel]; }
    std::vector<float>& out(uint32_t channel) { return out_[channel]; }
    float position() const { return position_; }
    uint32_t channels() const { return channels_; }
    bool has_worker() const { return iface_ != nullptr; }
    std::size_t requests() const { return worker_.requests(); }

    // The MIDI events of the next run (in frame order), replacing any earlier ones; built
    // in the instance's fixed buffer, so allocation-free. false when it is full.
    bool send_midi(const std::vector<ControlChange>& events)
    {
        clear_midi();
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(midi_.data());
        for (const ControlChange& e : events) {
            struct {
                LV2_Atom_Event event;
                uint8_t msg[3];
            } ev{};
            ev.event.time.frames = e.frame;
            ev.event.body.type = midi_event_;
            ev.event.body.size = 3;
            ev.msg[0] = uint8_t(LV2_MIDI_MSG_CONTROLLER | (e.channel & 0x0f));
            ev.msg[1] = e.controller;
            ev.msg[2] = e.value;
            if (!lv2_atom_sequence_append_event(seq, uint32_t(midi_.size() * sizeof(uint64_t) - sizeof(LV2_Atom)),
                                                &ev.event)) {
                return false;
            }
        }
        return true;
    }
    void clear_midi()
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(midi_.data());
        seq->atom.type = sequence_;
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->body.unit = frame_time_;
        seq->body.pad = 0;
    }

    // Runs `frames` frames (at most the capacity) from the input buffers' start; the MIDI
    // events sent for it are consumed.
    void run(uint32_t frames)
    {
        d_->run(handle_, frames);
        clear_midi();
    }
    // Lets the worker do what run() asked of it, and hands back its answers.
    void work()
    {
        if (iface_) worker_.work(iface_, handle_);
    }

private:
    const LV2_Descriptor* d_;
    LV2_Handle handle_ = nullptr;
    UridMap urids_;
    LV2_URID midi_event_ = urids_.midi_event(), sequence_ = urids_.sequence(), frame_time_ = urids_.frame_time();
    Worker worker_;
    const LV2_Worker_Interface* iface_ = nullptr;
    uint32_t channels_;
    std::vector<std::string> symbols_;
    std::vector<float> controls_;
    std::vector<std::vector<float>> in_, out_;
    float position_ = -1;
    float pedal_cc_ = 11;
    std::array<uint64_t, 512> midi_{};  // an atom sequence, 8-byte aligned
    bool active_ = false;
};

}  // namespace wahkern::lv2_test
