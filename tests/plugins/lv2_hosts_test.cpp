// The bundle in real Linux hosts, each playing a file bit for bit as `wahwah process`
// does with the same settings and the host's block size (both starting a manual-mode
// effect where the pedal is):
//   - ecasound, both plugins, each factory preset's values given on its command line in
//     port order (the form README shows: ecasound starts every control it is not given
//     at 0), into a float file;
//   - lv2file, both plugins, each factory preset's values as its parameters (lv2file
//     0.95 passes instantiate() a feature record it never filled in: the plugin must
//     not crash on it);
//   - GStreamer (gst-launch-1.0 with the LV2 element of gst-plugins-bad), both plugins,
//     each factory preset's values as element properties and Enabled left at its
//     default, into a float file; gst-inspect-1.0 shows one pad channel per audio
//     port and every control as a property;
//   - jalv on a JACK server with the dummy backend, both plugins: a burst of control
//     changes through jalv's console first (the worker designs each), then a file fed
//     in by a JACK player and recorded by a JACK recorder (jack_file_loop, beside this
//     file), with no xrun from the burst's start to the recording's end.
// Every server and host is started as a child process and stopped by its PID; a child
// gets SIGTERM if this program dies first. Each JACK client the test runs for an answer
// runs under `timeout`. A test whose program is not installed says so and is skipped
// (scripts/install-deps.sh installs them all).
//
// NB JACK servers of one user share a metadata database in /dev/shm (jack_db-<uid>),
// which a server removes when it exits: a client of another server running meanwhile
// can then wait for ever. The JACK test holds a lock file across test programs, so
// that runs of it from several build trees on one machine take turns (the empty lock
// file stays in the temporary folder: removing it could split a later turn in two).
#include "program_harness.h"

#include <wahkern/host/designer.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace wahkern::plugin_test;

bool installed(const char* path)
{
    return path[0] != '\0';
}

// A program started in the background; stopped (SIGTERM, then SIGKILL) by its PID when
// it goes out of scope. Its standard input is a pipe the test writes to, its output
// goes to `log`.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& log, const std::vector<std::string>& env)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Stopped with this program, however it ends (a test timeout kills it).
            if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(126);
            dup2(fds[0], 0);
            close(fds[0]);
            close(fds[1]);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[0]);
        stdin_ = fds[1];
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running()
    {
        if (pid_ <= 0) return false;
        if (waitpid(pid_, &status_, WNOHANG) == 0) return true;
        pid_ = -1;  // ended and reaped: its number may be another process's by now
        return false;
    }
    // Waits up to `seconds` for the child to end by itself: its exit status, or -1 (it
    // is then stopped).
    int wait_exit(double seconds)
    {
        if (pid_ <= 0) return -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return -1;
    }
    void write_line(const std::string& line)
    {
        const std::string text = line + "\n";
        if (::write(stdin_, text.data(), text.size()) != ssize_t(text.size()))
            ADD_FAILURE() << "cannot write to " << pid_;
    }
    void stop()
    {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid_, &status_, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (waitpid(pid_, &status_, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int status_ = 0;
};

std::string file_text(const fs::path& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// An exclusive lock on a file in the temporary folder, shared by every test program
// that runs a JACK server (see the NB above); waits up to `seconds` for it.
class JackServerTurn {
public:
    explicit JackServerTurn(double seconds)
    {
        const fs::path path = fs::temp_directory_path() / "wahkern-jack-server.lock";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() > end) {
                close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~JackServerTurn()
    {
        if (fd_ >= 0) close(fd_);  // and with it the lock
    }
    JackServerTurn(const JackServerTurn&) = delete;
    JackServerTurn& operator=(const JackServerTurn&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Waits up to `seconds` for `ready` to hold.
template <typename Ready> bool wait_for(Ready&& ready, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// `wahwah process` on a preset, starting at the pedal as the plugins do (its default).
std::string wahwah(const std::string& preset, int block, const fs::path& in, const fs::path& out)
{
    return std::string("'") + WAHWAH_BINARY + "' process -q --variant generic_multi_core --block-size " +
           std::to_string(block) + " --preset " + preset + " '" + in.string() + "' '" + out.string() + "'";
}

// ecasound and lv2file clip what they write at full scale: they are fed the test file at
// -28 dB, since the presets' resonance at the heel (up to +24 dB over dry) takes a
// louder file above it.
constexpr double kBelowClipping = 0.04;

float peak_of(const fs::path& file)
{
    SF_INFO info{};
    float peak = 0;
    for (float v : read_samples(file, info))
        peak = std::max(peak, std::fabs(v));
    return peak;
}

// ---------------------------------------------------------------------------------
// ecasound.

TEST(Lv2Ecasound, BothPluginsPlayEachFactoryPresetAsWahwahProcess)
{
    if (!installed(WAHKERN_ECASOUND)) GTEST_SKIP() << "ecasound is not installed";
    constexpr int kBlock = 256;
    for (const bool stereo : {false, true}) {
        const fs::path in = write_input(stereo ? 2 : 1, false, kBelowClipping);
        for (const auto& preset : wahkern::presets()) {
            const auto values = factory_preset_values(stereo, preset.name);
            ASSERT_FALSE(values.empty()) << preset.name;
            // The control inputs in port order up to the last the preset sets: Enabled,
            // then the preset's (ecasound counts the Position output among its
            // parameters, so the Pedal CC after it is left alone).
            std::string params = std::string("-elv2:") + (stereo ? kStereoUri : kMonoUri) + ",1";
            for (const auto& [symbol, value] : values)
                params += "," + value;
            const std::string label = std::string(stereo ? "stereo " : "mono ") + preset.name;
            const fs::path by_host =
                scratch() / ("ecasound-" + label.substr(0, label.find(' ')) + "-" + preset.name + ".wav");
            const fs::path by_tool = scratch() / ("wahwah-eca-" + std::to_string(stereo) + preset.name + ".wav");
            const Result e =
                run("'" WAHKERN_ECASOUND "' -q -z:nodb -b:" + std::to_string(kBlock) + " -f:f32_le," +
                    (stereo ? "2" : "1") + ",48000 -i '" + in.string() + "' -o '" + by_host.string() + "' " + params);
            ASSERT_EQ(e.status, 0) << label << ": " << e.output;
            const Result w = run(wahwah(preset.name, kBlock, in, by_tool));
            ASSERT_EQ(w.status, 0) << label << ": " << w.output;
            EXPECT_TRUE(same_samples(by_host, by_tool)) << label;
            EXPECT_LT(peak_of(by_tool), 1.0f) << label << ": the comparison would include ecasound's clipping";
        }
    }
}

// ---------------------------------------------------------------------------------
// lv2file.

TEST(Lv2File, BothPluginsPlayEachFactoryPresetAsWahwahProcess)
{
    if (!installed(WAHKERN_LV2FILE)) GTEST_SKIP() << "lv2file is not installed";
    for (const bool stereo : {false, true}) {
        const fs::path in = write_input(stereo ? 2 : 1, false, kBelowClipping);
        for (const auto& preset : wahkern::presets()) {
            const std::string label = std::string(stereo ? "stereo " : "mono ") + preset.name;
            const auto values = factory_preset_values(stereo, preset.name);
            ASSERT_FALSE(values.empty()) << label;
            std::string params;
            for (const auto& [symbol, value] : values)
                params += " -p " + symbol + ":" + value;
            const fs::path by_host = scratch() / ("lv2file-" + std::to_string(stereo) + preset.name + ".wav");
            const fs::path by_tool = scratch() / ("wahwah-lv2file-" + std::to_string(stereo) + preset.name + ".wav");
            const Result l = run("'" WAHKERN_LV2FILE "' -i '" + in.string() + "' -o '" + by_host.string() + "'" +
                                 params + " " + (stereo ? kStereoUri : kMonoUri));
            ASSERT_EQ(l.status, 0) << label << ": " << l.output;
            const Result w = run(wahwah(preset.name, 256, in, by_tool));
            ASSERT_EQ(w.status, 0) << label << ": " << w.output;
            EXPECT_TRUE(same_samples(by_host, by_tool)) << label;
            EXPECT_LT(peak_of(by_tool), 1.0f) << label << ": the comparison would include lv2file's clipping";
        }
    }
}

// ---------------------------------------------------------------------------------
// GStreamer.

// A GStreamer tool with its registry in the build folder (not the user's) and the build
// tree's bundle as the only LV2 plugins it wraps.
std::string gst(const char* tool, const std::string& arguments)
{
    return std::string("GST_REGISTRY='" WAHKERN_GST_REGISTRY "' '") + tool + "' " + arguments;
}

// The element property of a port: GStreamer writes its symbol with dashes.
std::string property_of(std::string symbol)
{
    std::replace(symbol.begin(), symbol.end(), '_', '-');
    return symbol;
}

// The "Name : Nick" line of `property` in gst-inspect's list and the lines under it, up
// to the next property.
std::string property_block(const std::string& inspect, const std::string& property)
{
    const std::regex head("\n  " + property + " +: ");
    std::smatch m;
    if (!std::regex_search(inspect, m, head)) return {};
    const std::size_t start = std::size_t(m.position(0)) + 1;
    const std::regex next("\n  [a-z]");
    std::smatch n;
    const std::string rest = inspect.substr(start + 1);
    return std::regex_search(rest, n, next) ? inspect.substr(start, std::size_t(n.position(0)) + 1)
                                            : inspect.substr(start);
}

bool gst_installed()
{
    return installed(WAHKERN_GST_LAUNCH) && installed(WAHKERN_GST_INSPECT);
}

// GStreamer's LV2 element makes an audio channel of every port in a port group and a
// property of every other control port: the plugins must show one channel per audio
// port each way, and every control (Enabled on by default) as a property.
TEST(Lv2GStreamer, InspectShowsOneChannelPerAudioPortAndEveryControlAsAProperty)
{
    if (!gst_installed()) GTEST_SKIP() << "gst-launch-1.0 or gst-inspect-1.0 is not installed (gstreamer1.0-tools)";
    for (const bool stereo : {false, true}) {
        const char* uri = stereo ? kStereoUri : kMonoUri;
        std::string element = uri;
        std::replace(element.begin(), element.end(), ':', '-');
        const Result r = run(gst(WAHKERN_GST_INSPECT, element));
        if (r.status != 0 && r.output.find("No such element") != std::string::npos) {
            GTEST_SKIP() << "GStreamer has no LV2 element (gstreamer1.0-plugins-bad): " << r.output;
        }
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string channels = std::string("channels: ") + (stereo ? "2" : "1") + "\n";
        for (const char* pad : {"SINK template", "SRC template"}) {
            const auto at = r.output.find(pad);
            ASSERT_NE(at, std::string::npos) << r.output;
            const auto caps = r.output.find("channels: ", at);
            ASSERT_NE(caps, std::string::npos) << r.output;
            EXPECT_EQ(r.output.substr(caps, channels.size()), channels) << uri << " " << pad << ":\n" << r.output;
        }
        std::vector<std::string> symbols = {"enabled", "voicing", "mode",     "pedal",       "low_hz",
                                            "high_hz", "q_heel",  "q_toe",    "sensitivity", "attack",
                                            "release", "level",   "position", "pedal_cc"};
        if (stereo) symbols.push_back("detector_mix");
        for (const std::string& symbol : symbols) {
            EXPECT_FALSE(property_block(r.output, property_of(symbol)).empty()) << uri << ": no property " << symbol;
        }
        const std::string enabled = property_block(r.output, "enabled");
        EXPECT_NE(enabled.find("Default: 1, \"On\""), std::string::npos) << uri << ":\n" << enabled;
    }
}

// Each factory preset through gst-launch-1.0, Enabled not given (on by default), as
// `wahwah process --preset` plays it. GStreamer hands the plugin blocks of its own
// sizes; with the controls fixed the kernel plays the same bits in any blocks.
TEST(Lv2GStreamer, BothPluginsPlayEachFactoryPresetAsWahwahProcess)
{
    if (!gst_installed()) GTEST_SKIP() << "gst-launch-1.0 or gst-inspect-1.0 is not installed (gstreamer1.0-tools)";
    if (run(gst(WAHKERN_GST_INSPECT, "lv2")).status != 0) {
        GTEST_SKIP() << "GStreamer has no LV2 element (gstreamer1.0-plugins-bad)";
    }
    for (const bool stereo : {false, true}) {
        const fs::path in = write_input(stereo ? 2 : 1);
        std::string element = stereo ? kStereoUri : kMonoUri;
        std::replace(element.begin(), element.end(), ':', '-');
        for (const auto& preset : wahkern::presets()) {
            const std::string label = std::string(stereo ? "stereo " : "mono ") + preset.name;
            const auto values = factory_preset_values(stereo, preset.name);
            ASSERT_FALSE(values.empty()) << label;
            std::string properties;
            for (const auto& [symbol, value] : values) {
                // Enumerations take whole numbers ("3", not "3.0").
                const double v = std::strtod(value.c_str(), nullptr);
                const std::string text = v == std::floor(v) ? std::to_string(long(v)) : value;
                properties += " " + property_of(symbol) + "=" + text;
            }
            const fs::path by_host = scratch() / ("gst-" + std::to_string(stereo) + preset.name + ".wav");
            const fs::path by_tool = scratch() / ("wahwah-gst-" + std::to_string(stereo) + preset.name + ".wav");
            const Result g = run(gst(WAHKERN_GST_LAUNCH, "-q filesrc location='" + in.string() + "' ! wavparse ! " +
                                                             element + properties + " ! wavenc ! filesink location='" +
                                                             by_host.string() + "'"));
            ASSERT_EQ(g.status, 0) << label << ": " << g.output;
            const Result w = run(wahwah(preset.name, 256, in, by_tool));
            ASSERT_EQ(w.status, 0) << label << ": " << w.output;
            EXPECT_TRUE(same_samples(by_host, by_tool)) << label;
        }
    }
}

// ---------------------------------------------------------------------------------
// jalv on JACK.

struct JackTools {
    bool all() const
    {
        return installed(WAHKERN_JACKD) && installed(WAHKERN_JALV) && installed(WAHKERN_JACK_LSP) &&
               installed(WAHKERN_JACK_FILE_LOOP);
    }
};

TEST(Lv2Jalv, OnJackBothPluginsPlayAFileAsWahwahProcessAfterABurstOfChanges)
{
    if (!JackTools{}.all()) {
        GTEST_SKIP() << "needs jackd and jack_lsp (jackd2), jalv, and jack_file_loop (built with libjack-jackd2-dev)";
    }
    // A period hosts use, long enough that a server and clients without real-time
    // scheduling meet it on a busy machine.
    constexpr int kPeriod = 1024;
    const std::string server = "wahkern-test-" + std::to_string(getpid());
    const std::vector<std::string> env = {"JACK_DEFAULT_SERVER=" + server, "JACK_NO_START_SERVER=1",
                                          std::string("LV2_PATH=") + WAHKERN_LV2_PATH};
    std::string env_prefix;
    for (const std::string& e : env)
        env_prefix += e + " ";
    // A JACK client can wait for ever on a server in trouble: each runs under timeout.
    const auto ports = [&] { return run(env_prefix + "timeout -k 2 10 '" WAHKERN_JACK_LSP "'").output; };
    const JackServerTurn turn(600);
    ASSERT_TRUE(turn.held()) << "another test program kept the JACK server lock for 10 minutes";

    Child jackd({WAHKERN_JACKD, "--no-realtime", "--name", server, "--sync", "-d", "dummy", "-r", "48000", "-p",
                 std::to_string(kPeriod)},
                scratch() / "jackd.log", env);
    ASSERT_GT(jackd.pid(), 0);
    ASSERT_TRUE(wait_for([&] { return ports().find("system:playback_1") != std::string::npos; }, 20))
        << "jackd did not come up:\n"
        << file_text(scratch() / "jackd.log");

    // Auto mode: over silence the GENERIC_MULTI_CORE kernel's state stays exactly zero
    // whatever the other controls do, so the file starts from the state wahwah starts
    // from. One play: a fresh jalv, the burst, the file through it; what the player
    // printed is returned.
    const std::string preset = "funk";
    const auto play = [&](bool stereo, const fs::path& in, const fs::path& by_host, std::string& played) {
        const auto values = factory_preset_values(stereo, preset);
        ASSERT_FALSE(values.empty());
        const std::string name = std::string("wahkern_jalv_") + (stereo ? "stereo" : "mono");
        std::vector<std::string> argv = {WAHKERN_JALV, "-x", "-n", name};
        for (const auto& [symbol, value] : values) {
            argv.push_back("-c");
            argv.push_back(symbol + "=" + value);
        }
        argv.push_back(stereo ? kStereoUri : kMonoUri);
        const fs::path jalv_log = scratch() / (name + ".log");
        Child jalv(argv, jalv_log, env);
        ASSERT_TRUE(wait_for([&] { return ports().find(name + ":out") != std::string::npos; }, 20))
            << "jalv did not come up:\n"
            << file_text(jalv_log);

        // The player and recorder, connected before the burst so that its xrun count
        // covers it; it plays silence until told to go.
        const fs::path loop_log = scratch() / (name + "-loop.log");
        const std::vector<std::string> sides =
            stereo ? std::vector<std::string>{"_l", "_r"} : std::vector<std::string>{""};
        std::vector<std::string> loop_argv = {WAHKERN_JACK_FILE_LOOP, in.string(), by_host.string()};
        for (const std::string& side : sides)
            loop_argv.push_back(name + ":in" + side);
        loop_argv.push_back("--");
        for (const std::string& side : sides)
            loop_argv.push_back(name + ":out" + side);
        Child loop(loop_argv, loop_log, env);
        const auto connected = [&] { return file_text(loop_log).find("connected\n") != std::string::npos; };
        ASSERT_TRUE(wait_for([&] { return connected() || !loop.running(); }, 20)) << file_text(loop_log);
        ASSERT_TRUE(loop.running()) << "jack_file_loop ended before playing:\n" << file_text(loop_log);

        // The burst: voicing, frequencies, Q, times, level and Enabled, a few hundred
        // changes as fast as the console takes them; then back to the preset.
        for (int i = 0; i < 100; ++i) {
            jalv.write_line("set voicing " + std::to_string(i % 4));
            jalv.write_line("set low_hz " + std::to_string(200 + 7 * i));
            jalv.write_line("set q_toe " + std::to_string(2 + i % 9));
            jalv.write_line("set release " + std::to_string(20 + 13 * i));
            jalv.write_line("set level " + std::to_string(i % 12 - 6));
            jalv.write_line("set enabled " + std::to_string(i % 2));
        }
        for (const auto& [symbol, value] : values)
            jalv.write_line("set " + symbol + " " + value);
        jalv.write_line("set enabled 1");
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the last design in force
        ASSERT_TRUE(jalv.running()) << file_text(jalv_log);

        loop.write_line("go");
        ASSERT_EQ(loop.wait_exit(120), 0) << file_text(loop_log);
        played = file_text(loop_log);
        ASSERT_TRUE(jalv.running()) << file_text(jalv_log);
        jalv.stop();
    };

    for (const bool stereo : {false, true}) {
        const std::string label = stereo ? "stereo" : "mono";
        const fs::path in = write_input(stereo ? 2 : 1);
        const fs::path by_host = scratch() / ("jalv-" + label + ".wav");
        const fs::path by_tool = scratch() / ("jalv-" + label + "-wahwah.wav");
        // A server without real-time scheduling can miss a period when the machine stalls
        // it; such a play is repeated once from a fresh jalv, and a second xrun fails.
        std::string played;
        for (int attempt = 0; attempt < 2; ++attempt) {
            play(stereo, in, by_host, played);
            if (HasFatalFailure()) return;
            if (played.find("xruns 0\n") != std::string::npos) break;
            std::cerr << label << ": an xrun on play " << attempt + 1 << ":\n" << played;
        }
        EXPECT_NE(played.find("period " + std::to_string(kPeriod) + "\n"), std::string::npos) << played;
        EXPECT_NE(played.find("xruns 0\n"), std::string::npos) << played;

        const Result w = run(wahwah(preset, kPeriod, in, by_tool));
        ASSERT_EQ(w.status, 0) << w.output;
        EXPECT_TRUE(same_samples(by_host, by_tool)) << label;
    }
    jackd.stop();
}

}  // namespace
