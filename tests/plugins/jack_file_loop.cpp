// A JACK file player and recorder for the host tests: plays a mono or stereo float WAV
// file into a client's input ports and records that client's output ports, sample
// aligned, then writes what it recorded as a float WAV file of the input's length.
//
//   jack_file_loop IN.wav OUT.wav PLAY_TO... -- RECORD_FROM...
//
// Two JACK clients, so that the graph runs player, then the plugin host, then
// recorder within one cycle: the recording starts in the cycle the playing starts in,
// and nothing is delayed. Once connected it prints "connected" and plays silence until
// a line arrives on standard input (or it ends), so that the xruns it counts cover what
// the caller does to the host meanwhile. Prints "period N" (the server's buffer size)
// and "xruns N" on stdout when done; exits non-zero on any failure, naming it.
#include <jack/jack.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Loop {
    std::vector<float> input;  // interleaved
    std::vector<float> recorded;
    int channels = 1;
    jack_nframes_t frames = 0;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    std::vector<jack_port_t*> play_ports, record_ports;
    std::atomic<bool> go{false};
    std::atomic<bool> started{false};
    std::atomic<jack_nframes_t> start_time{0};
    std::atomic<jack_nframes_t> recorded_frames{0};
    std::atomic<int> xruns{0};
};

int play(jack_nframes_t n, void* arg)
{
    Loop& l = *static_cast<Loop*>(arg);
    const jack_nframes_t now = jack_last_frame_time(l.player);
    if (l.go && !l.started) {
        l.start_time = now;
        l.started = true;
    }
    for (int c = 0; c < l.channels; ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(l.play_ports[std::size_t(c)], n));
        for (jack_nframes_t k = 0; k < n; ++k) {
            const jack_nframes_t at = now - l.start_time + k;
            out[k] =
                l.started && at < l.frames ? l.input[std::size_t(at) * std::size_t(l.channels) + std::size_t(c)] : 0.0f;
        }
    }
    return 0;
}

int record(jack_nframes_t n, void* arg)
{
    Loop& l = *static_cast<Loop*>(arg);
    if (!l.started) return 0;
    const jack_nframes_t now = jack_last_frame_time(l.recorder);
    if (now < l.start_time) return 0;  // the player started later in this cycle
    for (int c = 0; c < l.channels; ++c) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(l.record_ports[std::size_t(c)], n));
        for (jack_nframes_t k = 0; k < n; ++k) {
            const jack_nframes_t at = now - l.start_time + k;
            if (at < l.frames) l.recorded[std::size_t(at) * std::size_t(l.channels) + std::size_t(c)] = in[k];
        }
    }
    const jack_nframes_t done = now - l.start_time + n;
    l.recorded_frames = done < l.frames ? done : l.frames;
    return 0;
}

int xrun(void* arg)
{
    ++static_cast<Loop*>(arg)->xruns;
    return 0;
}

int fail(const std::string& what)
{
    std::fprintf(stderr, "jack_file_loop: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> play_to, record_from;
    bool after_separator = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            after_separator = true;
        } else {
            (after_separator ? record_from : play_to).push_back(argv[i]);
        }
    }
    if (argc < 6 || play_to.empty() || play_to.size() != record_from.size() || play_to.size() > 2) {
        return fail("usage: jack_file_loop IN.wav OUT.wav PLAY_TO... -- RECORD_FROM... (one or two each)");
    }
    Loop l;
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (!f) return fail(std::string("cannot read ") + argv[1] + ": " + sf_strerror(nullptr));
    l.channels = info.channels;
    if (std::size_t(l.channels) != play_to.size()) {
        sf_close(f);
        return fail(std::string(argv[1]) + " has " + std::to_string(l.channels) + " channels, not " +
                    std::to_string(play_to.size()));
    }
    l.frames = jack_nframes_t(info.frames);
    l.input.resize(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(f, l.input.data(), info.frames);
    sf_close(f);
    l.recorded.assign(l.input.size(), 0.0f);

    l.player = jack_client_open("wahkern_player", JackNoStartServer, nullptr);
    l.recorder = jack_client_open("wahkern_recorder", JackNoStartServer, nullptr);
    if (!l.player || !l.recorder) return fail("no JACK server to connect to");
    for (int c = 0; c < l.channels; ++c) {
        const std::string n = std::to_string(c + 1);
        l.play_ports.push_back(
            jack_port_register(l.player, ("out_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        l.record_ports.push_back(
            jack_port_register(l.recorder, ("in_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        if (!l.play_ports.back() || !l.record_ports.back()) return fail("cannot register ports");
    }
    jack_set_process_callback(l.player, play, &l);
    jack_set_process_callback(l.recorder, record, &l);
    jack_set_xrun_callback(l.player, xrun, &l);
    if (jack_activate(l.player) || jack_activate(l.recorder)) return fail("cannot activate the clients");
    for (int c = 0; c < l.channels; ++c) {
        if (jack_connect(l.player, jack_port_name(l.play_ports[std::size_t(c)]), play_to[std::size_t(c)].c_str())) {
            return fail("cannot connect to " + play_to[std::size_t(c)]);
        }
        if (jack_connect(l.recorder, record_from[std::size_t(c)].c_str(),
                         jack_port_name(l.record_ports[std::size_t(c)]))) {
            return fail("cannot connect from " + record_from[std::size_t(c)]);
        }
    }
    std::printf("connected\n");
    std::fflush(stdout);
    // A few cycles with the connections made, then the file once the caller says so.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int c; (c = std::getchar()) != EOF && c != '\n';) {
    }
    l.go = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60) +
                          std::chrono::milliseconds(4 * 1000LL * l.frames / jack_get_sample_rate(l.player));
    while (l.recorded_frames < l.frames) {
        if (std::chrono::steady_clock::now() > deadline) return fail("the recording did not finish in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const jack_nframes_t period = jack_get_buffer_size(l.player);
    jack_client_close(l.recorder);
    jack_client_close(l.player);

    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* o = sf_open(argv[2], SFM_WRITE, &info);
    if (!o) return fail(std::string("cannot write ") + argv[2] + ": " + sf_strerror(nullptr));
    sf_writef_float(o, l.recorded.data(), sf_count_t(l.frames));
    sf_close(o);
    std::printf("period %u\nxruns %d\n", unsigned(period), l.xruns.load());
    return 0;
}
