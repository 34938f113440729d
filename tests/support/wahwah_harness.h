// Running the built wahwah program as a user runs it, and the audio files around it:
// shared by the tool's tests. WAHWAH_BINARY is the program's path (a compile definition
// of the test target).
#pragma once

#include <wahkern/host/designer.h>
#include <wahkern/host/variant_loader.h>

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/blocks.h"
#include "support/run.h"

extern char** environ;

namespace wahkern::test {

namespace fs = std::filesystem;

// A fresh directory, removed afterwards (folders a test locked included).
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "wahwah-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

    // Every name below the directory, hidden temporary files included.
    std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied);
             it != fs::recursive_directory_iterator(); ++it) {
            names.insert(it->path().lexically_relative(path_).string());
        }
        return names;
    }

private:
    fs::path path_;
};

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spill(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Result {
    bool exited = false;  // false: ended by a signal
    int status = -1;      // the exit status, or 128 + the signal
    std::string out, err;
};

// wahwah started in the background, with standard input from /dev/null and its output
// captured; signalled by its pid, then waited for. A run still going when the object
// goes away is killed (by its pid) and reaped. `extra_env` entries win over the test's
// own environment; a `launcher` ("prlimit", "--data=N", "--") runs wahwah, looked up
// on the PATH.
class Background {
public:
    Background(const std::vector<std::string>& args, const std::string& directory = ".",
               const std::vector<std::string>& extra_env = {}, const std::vector<std::string>& launcher = {})
    {
        std::vector<std::string> argv_text = launcher;
        argv_text.push_back(WAHWAH_BINARY);
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text = extra_env;  // getenv() takes the first of a name
        for (char** e = environ; *e; ++e)
            env_text.emplace_back(*e);
        std::vector<char*> env;
        for (auto& e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        // Default signal handling in the child, whatever the test runner set.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int error = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) throw std::runtime_error(std::string("cannot run wahwah: ") + std::strerror(error));
    }
    ~Background()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int raw;
            ::waitpid(pid_, &raw, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }

    // Waits for the end, at most `seconds` (then kills it: a hang is a failure,
    // reported as ended by SIGKILL).
    Result wait(double seconds = 600)
    {
        int raw = 0;
        for (double waited = 0;; waited += 0.01) {
            const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
            if (done == pid_) break;
            if (waited > seconds) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &raw, 0);
                break;
            }
            ::usleep(10000);
        }
        pid_ = -1;
        Result r;
        r.exited = WIFEXITED(raw);
        r.status = r.exited ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        r.out = slurp(out_);
        r.err = slurp(err_);
        return r;
    }

private:
    TempDir capture_;
    std::string out_ = capture_ / "stdout", err_ = capture_ / "stderr";
    pid_t pid_ = -1;
};

// Runs wahwah with `args` in `directory`, standard input from /dev/null, with extra
// environment entries, and waits for it.
inline Result wahwah(const std::vector<std::string>& args, const std::string& directory = ".",
                     const std::vector<std::string>& extra_env = {})
{
    return Background(args, directory, extra_env).wait();
}

// Polls `ready` every 10 ms for at most `seconds`; returns whether it came true.
template <class Predicate> bool wait_until(Predicate ready, double seconds = 60)
{
    for (double waited = 0; waited < seconds; waited += 0.01) {
        if (ready()) return true;
        ::usleep(10000);
    }
    return ready();
}

struct Audio {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
};

inline void write_audio(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
                        int format)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(f, interleaved.data(), sf_count_t(interleaved.size() / std::size_t(channels)));
    sf_close(f);
}

inline Audio read_audio(const std::string& path)
{
    Audio a;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
    if (!f) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    a.samples.resize(std::size_t(a.info.frames) * std::size_t(a.info.channels));
    sf_readf_float(f, a.samples.data(), a.info.frames);
    sf_close(f);
    return a;
}

// A few plucks at varying level, interleaved; each channel is a different take.
inline std::vector<float> plucks(int channels, int rate, double seconds)
{
    const std::size_t frames = std::size_t(seconds * rate);
    std::vector<float> s(frames * std::size_t(channels));
    for (int c = 0; c < channels; ++c) {
        PluckedNotes take;
        take.notes_hz = {110.0 * (c + 1), 220.0 * (c + 1), 330.0 * (c + 1)};
        take.note_seconds = 0.25;
        take.decay = 6.0;
        take.decay_per_partial = 3.0;
        take.sample_rate = rate;
        const std::vector<float> channel = plucked_notes(take, frames);
        for (std::size_t i = 0; i < frames; ++i)
            s[i * std::size_t(channels) + std::size_t(c)] = channel[i];
    }
    return s;
}

// What the kernel makes of interleaved `input` with a preset from a cleared state,
// computed here without the tool.
inline std::vector<float> kernel_output(const std::vector<float>& input, int channels, int rate,
                                        const std::string& preset)
{
    WahSettings s = find_preset(preset).settings;
    s.sample_rate = rate;
    const WahDesign d = design(s);
    static const LoadedVariant variant = LoadedVariant::open(default_variant());
    if (channels == 1) {
        WahState state{};
        return run_mono(variant.mono(), d.block, state, input);
    }
    std::vector<float> left, right;
    for (std::size_t i = 0; i < input.size(); i += 2) {
        left.push_back(input[i]);
        right.push_back(input[i + 1]);
    }
    WahStereoState state{};
    const auto out = run_stereo(variant.stereo(), d.stereo_block(), state, left, right);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        interleaved.push_back(out.left[i]);
        interleaved.push_back(out.right[i]);
    }
    return interleaved;
}

}  // namespace wahkern::test
