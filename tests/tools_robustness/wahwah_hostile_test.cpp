// wahwah as a hostile or careless user meets it: file names that look like gnuplot
// commands, outputs that are devices, pipes, links or protected files, signals in the
// middle of a run, inputs that shrink while they are read, files far longer than memory,
// output louder than full scale, and pedal files as people write them.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/wahwah_harness.h"

namespace {

using namespace wahkern::test;

mode_t mode_of(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Whether `path` is audio holding `frames` frames, counted by reading it through (a
// stream written into a pipe does not know its length).
bool is_audio(const std::string& path, sf_count_t frames)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    std::vector<float> buffer(4096 * std::size_t(info.channels));
    sf_count_t total = 0;
    for (sf_count_t got; (got = sf_readf_float(f, buffer.data(), 4096)) > 0;)
        total += got;
    sf_close(f);
    return total == frames;
}

// The names hidden temporary files and folders of wahwah start with.
bool leftovers_in(const TempDir& dir)
{
    for (const auto& name : dir.listing()) {
        if (name.find(".wahwah") != std::string::npos) return true;
    }
    return false;
}

// A WAV header announcing `seconds` of 16-bit audio at 8 kHz over a sparse file of
// zeros: hours of input that take no disk space.
void write_sparse_wav(const std::string& path, double seconds, int channels = 1)
{
    const std::uint32_t rate = 8000, bytes = std::uint32_t(std::llround(seconds * rate)) * 2u * std::uint32_t(channels);
    std::string h = "RIFF....WAVEfmt ....";
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h += char((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](std::uint16_t v) {
        h += char(v & 0xFF);
        h += char(v >> 8);
    };
    h.resize(16);
    u32(16);
    u16(1);
    u16(std::uint16_t(channels));
    u32(rate);
    u32(rate * 2u * std::uint32_t(channels));
    u16(std::uint16_t(2 * channels));
    u16(16);
    h += "data";
    u32(bytes);
    const std::uint32_t riff = std::uint32_t(h.size() - 8 + bytes);
    for (int i = 0; i < 4; ++i)
        h[4 + std::size_t(i)] = char((riff >> (8 * i)) & 0xFF);
    spill(path, h);
    fs::resize_file(path, h.size() + bytes);
}

// An RF64 header announcing `bytes` of 16-bit mono audio at 48 kHz, sparse.
void write_sparse_rf64(const std::string& path, std::uint64_t bytes)
{
    std::string h;
    auto u16 = [&](std::uint16_t v) {
        h += char(v & 0xFF);
        h += char(v >> 8);
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h += char((v >> (8 * i)) & 0xFF);
    };
    auto u64 = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            h += char((v >> (8 * i)) & 0xFF);
    };
    const std::uint64_t header = 80;
    h += "RF64";
    u32(0xFFFFFFFFu);
    h += "WAVEds64";
    u32(28);
    u64(header - 8 + bytes);
    u64(bytes);
    u64(bytes / 2);
    u32(0);
    h += "fmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(48000);
    u32(96000);
    u16(2);
    u16(16);
    h += "data";
    u32(0xFFFFFFFFu);
    spill(path, h);
    fs::resize_file(path, header + bytes);
}

// ---------------------------------------------------------------------------------
// File names: nothing in a name is ever run, and every file is named exactly as given.

struct HostileName {
    const char* name;
    const char* text;  // a file name: no slash. $PWNED is the path a command that ran would create
};

const HostileName kNames[] = {
    {"newline and a gnuplot command", "evil\nsystem \"touch $PWNED\"\nx"},
    {"newline and a datablock end", "a\nEOD\nsystem 'touch $PWNED'\nb"},
    {"single quote closing the string", "it's'; system 'touch $PWNED'; '"},
    {"double quote", "say \"hi\"; system(\"touch $PWNED\")"},
    {"exclamation mark", "wow! !touch $PWNED"},
    {"backslash escapes", "back\\slash\\n\\\"\\'"},
    {"backquote command substitution", "`touch $PWNED` $(touch $PWNED)"},
};

// The environment for a run whose names try to run commands: where they would leave a mark.
std::vector<std::string> pwned_env(const TempDir& dir)
{
    return {"PWNED=" + dir / "PWNED"};
}

std::string expand(std::string s, const TempDir& dir)
{
    for (auto at = s.find('@'); at != std::string::npos; at = s.find('@', at + dir.path().string().size())) {
        s.replace(at, 1, dir.path().string());
    }
    return s;
}

// Each command that draws, given a hostile name `n` in `dir`; returns the files it must
// have made, relative to `dir`.
struct DrawingCommand {
    const char* name;
    std::function<std::vector<std::string>(const TempDir& dir, const std::string& n)> args;
    std::function<std::set<std::string>(const std::string& n)> files;
};

TEST(HostileNames, NothingInANameRunsAndFilesAreNamedExactly)
{
    const DrawingCommand commands[] = {
        {"plot control IN (pictures named after IN)",
         [](const TempDir& dir, const std::string& n) {
             write_audio(dir / (n + ".wav"), plucks(1, 48000, 0.5), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
             return std::vector<std::string>{"plot", "control", n + ".wav"};
         },
         [](const std::string& n) {
             return std::set<std::string>{n + ".wav", n + "-control.png", n + "-control.svg", n + "-control.dat"};
         }},
        {"plot control -o NAME",
         [](const TempDir& dir, const std::string& n) {
             write_audio(dir / "in.wav", plucks(1, 48000, 0.5), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
             return std::vector<std::string>{"plot", "control", "in.wav", "-o", n};
         },
         [](const std::string& n) {
             return std::set<std::string>{"in.wav", n + ".png", n + ".svg", n + ".dat"};
         }},
        {"plot response -o NAME",
         [](const TempDir&, const std::string& n) {
             return std::vector<std::string>{"plot", "response", "--preset", "classic", "-o", n};
         },
         [](const std::string& n) {
             return std::set<std::string>{n + ".png", n + ".svg", n + ".dat"};
         }},
        {"process IN OUT",
         [](const TempDir& dir, const std::string& n) {
             write_audio(dir / (n + ".wav"), plucks(1, 48000, 0.5), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
             return std::vector<std::string>{"process", "-q", n + ".wav", n + " out.wav"};
         },
         [](const std::string& n) {
             return std::set<std::string>{n + ".wav", n + " out.wav"};
         }},
    };
    for (const auto& command : commands) {
        for (const auto& hostile : kNames) {
            SCOPED_TRACE(std::string(command.name) + ", " + hostile.name);
            const TempDir dir;
            const std::string n = hostile.text;
            const Result r = wahwah(command.args(dir, n), dir.path().string(), pwned_env(dir));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(fs::exists(dir / "PWNED")) << "a command in the name ran";
            EXPECT_EQ(dir.listing(), command.files(n));
        }
    }
}

TEST(HostileNames, TheDemoFolderMayBeNamedAnything)
{
    for (const auto& hostile : {kNames[0], kNames[2], kNames[5]}) {
        SCOPED_TRACE(hostile.name);
        const TempDir dir;
        const std::string folder = hostile.text;
        const Result r = wahwah({"demo", "-q", folder}, dir.path().string(), pwned_env(dir));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(dir / "PWNED"));
        const std::string png = slurp(dir / (folder + "/response-classic.png"));
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(png.substr(1, 3), "PNG");
        EXPECT_FALSE(leftovers_in(dir));
    }
}

TEST(OutputPaths, TheDemosPedalFileFollowsTheRulesOfEveryOutput)
{
    const TempDir dir;
    fs::create_directory(dir.path() / "demo");
    spill(dir / "demo/pedal-sweep.csv", "mine");
    ::chmod((dir / "demo/pedal-sweep.csv").c_str(), 0444);
    const Result r = wahwah({"demo", "-q", "demo"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pedal-sweep.csv': it is read-only"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "demo/pedal-sweep.csv"), "mine");
    EXPECT_FALSE(leftovers_in(dir));
}

// ---------------------------------------------------------------------------------
// Output paths: what each kind of OUT becomes.

struct OutputCase {
    const char* name;
    std::function<void(const TempDir&)> prepare;  // makes what "out.wav" (and the like) is
    std::vector<std::string> args;                // '@' as above
    bool succeeds;
    const char* message;                                       // in stderr's first line when it fails
    std::function<void(const TempDir&, const Result&)> check;  // what must hold afterwards
};

TEST(OutputPaths, EachKindOfOutputIsWrittenKeptOrRefusedBeforeProcessing)
{
    const sf_count_t frames = 4000;
    const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    const std::string previous = "previous contents";
    const std::vector<OutputCase> cases = {
        {"a new file gets the permissions a new file gets",
         [](const TempDir&) {},
         {"process", "-q", "@/in.wav", "@/out.wav"},
         true,
         "",
         [&](const TempDir& d, const Result&) {
             EXPECT_TRUE(is_audio(d / "out.wav", frames));
             EXPECT_EQ(mode_of(d / "out.wav") & 0777, 0666 & ~mask);
         }},
        {"an existing private file stays private",
         [&](const TempDir& d) {
             spill(d / "out.wav", previous);
             ::chmod((d / "out.wav").c_str(), 0600);
         },
         {"process", "-q", "@/in.wav", "@/out.wav"},
         true,
         "",
         [&](const TempDir& d, const Result&) {
             EXPECT_TRUE(is_audio(d / "out.wav", frames));
             EXPECT_EQ(mode_of(d / "out.wav") & 0777, 0600u);
         }},
        {"a name as long as a folder allows",
         [](const TempDir&) {},
         {"process", "-q", "@/in.wav", "@/" + std::string(251, 'n') + ".wav"},
         true,
         "",
         [&](const TempDir& d, const Result&) { EXPECT_TRUE(is_audio(d / (std::string(251, 'n') + ".wav"), frames)); }},
        {"a read-only file is refused and left as it was",
         [&](const TempDir& d) {
             spill(d / "out.wav", previous);
             ::chmod((d / "out.wav").c_str(), 0444);
         },
         {"process", "-q", "@/in.wav", "@/out.wav"},
         false,
         "@/out.wav': it is read-only",
         [&](const TempDir& d, const Result&) {
             EXPECT_EQ(slurp(d / "out.wav"), previous);
             EXPECT_EQ(mode_of(d / "out.wav") & 0777, 0444u);
         }},
        {"a symbolic link is followed: its target is replaced, the link stays",
         [&](const TempDir& d) {
             fs::create_directory(d.path() / "elsewhere");
             spill(d / "elsewhere/target.wav", previous);
             ::chmod((d / "elsewhere/target.wav").c_str(), 0640);
             fs::create_symlink("elsewhere/target.wav", d.path() / "out.wav");
         },
         {"process", "-q", "@/in.wav", "@/out.wav"},
         true,
         "",
         [&](const TempDir& d, const Result&) {
             EXPECT_TRUE(S_ISLNK(mode_of(d / "out.wav")));
             EXPECT_EQ(fs::read_symlink(d.path() / "out.wav"), "elsewhere/target.wav");
             EXPECT_TRUE(is_audio(d / "elsewhere/target.wav", frames));
             EXPECT_EQ(mode_of(d / "elsewhere/target.wav") & 0777, 0640u);
         }},
        {"a link to nothing is refused",
         [](const TempDir& d) { fs::create_symlink("missing.wav", d.path() / "out.wav"); },
         {"process", "-q", "@/in.wav", "@/out.wav"},
         false,
         "@/out.wav': it is a symbolic link",
         [](const TempDir& d, const Result&) { EXPECT_FALSE(fs::exists(d / "missing.wav")); }},
        {"a directory is refused before anything is processed (a damaged input would fail later)",
         [](const TempDir& d) { fs::create_directory(d.path() / "out.wav"); },
         {"process", "-q", "@/damaged.flac", "@/out.wav"},
         false,
         "@/out.wav': it is a directory",
         [](const TempDir& d, const Result&) { EXPECT_TRUE(fs::is_directory(d.path() / "out.wav")); }},
        {"a read-only picture is refused before drawing",
         [&](const TempDir& d) {
             spill(d / "plot.svg", previous);
             ::chmod((d / "plot.svg").c_str(), 0444);
         },
         {"plot", "response", "-o", "@/plot"},
         false,
         "@/plot.svg': it is read-only",
         [&](const TempDir& d, const Result&) {
             EXPECT_EQ(slurp(d / "plot.svg"), previous);
             EXPECT_FALSE(fs::exists(d / "plot.png"));
         }},
        {"- is standard output, written straight (here the harness's file), and nothing else is",
         [](const TempDir&) {},
         {"process", "@/in.wav", "-"},
         true,
         "",
         [&](const TempDir& d, const Result& r) {
             spill(d / "stdout.wav", r.out);
             EXPECT_TRUE(is_audio(d / "stdout.wav", frames));
             EXPECT_EQ(r.out.find("wrote"), std::string::npos) << "the summary went into the audio";
             EXPECT_EQ(r.err.rfind("wrote standard output: ", 0), 0u) << r.err;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        write_audio(dir / "in.wav", plucks(1, 48000, double(frames) / 48000), 1, 48000,
                    SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        write_audio(dir / "damaged.flac", plucks(1, 48000, 2.0), 1, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        std::string damaged = slurp(dir / "damaged.flac");
        for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 2000; ++i)
            damaged[i] = char(damaged[i] * 7 + 13);
        spill(dir / "damaged.flac", damaged);
        c.prepare(dir);
        const auto before = dir.listing();
        std::vector<std::string> args;
        for (const auto& a : c.args)
            args.push_back(expand(a, dir));
        const Result r = wahwah(args, dir.path().string());
        if (c.succeeds) {
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(expand(c.message, dir)), std::string::npos) << r.err;
            EXPECT_EQ(dir.listing(), before);
        }
        EXPECT_FALSE(leftovers_in(dir));
        c.check(dir, r);
    }
}

// Reads everything from a FIFO on a thread of its own, so that wahwah can open and
// write it. The FIFO is open for reading before wahwah starts (without blocking), so
// that neither side can wait for the other for good, whatever wahwah does with it.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
    {
        ::mkfifo(path.c_str(), 0600);
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        thread_ = std::thread([this] {
            char buffer[65536];
            for (bool last = false; fd_ >= 0;) {
                pollfd p{fd_, POLLIN, 0};
                ::poll(&p, 1, 20);
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n > 0) {
                    bytes_.append(buffer, std::size_t(n));
                    continue;
                }
                if (last) break;  // drained after wahwah ended
                if (stop_) last = true;
                if (n == 0) ::usleep(10000);  // no writer at the moment
            }
        });
    }
    // After wahwah ended: the bytes it wrote.
    std::string bytes()
    {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return bytes_;
    }
    ~FifoReader()
    {
        if (thread_.joinable()) bytes();
    }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::string bytes_;
    std::thread thread_;
};

TEST(OutputPaths, AFifoIsWrittenStraightInAFormatThatStreams)
{
    const TempDir dir;
    const auto input = plucks(1, 8000, 0.5);
    write_audio(dir / "in.wav", input, 1, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    {
        FifoReader reader(dir / "out.flac");
        const Result r = wahwah({"process", "-q", "--bypass", dir / "in.wav", dir / "out.flac"});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string bytes = reader.bytes();
        EXPECT_EQ(bytes.substr(0, 4), "fLaC");
        EXPECT_TRUE(S_ISFIFO(mode_of(dir / "out.flac")));
        spill(dir / "copy.flac", bytes);
        EXPECT_TRUE(is_audio(dir / "copy.flac", sf_count_t(input.size())));
    }
    {
        // WAV must seek back to its header: refused before a byte reaches the pipe.
        FifoReader reader(dir / "out.wav");
        const Result r = wahwah({"process", "-q", dir / "in.wav", dir / "out.wav"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("into a pipe"), std::string::npos) << r.err;
        EXPECT_EQ(reader.bytes(), "");
        EXPECT_TRUE(S_ISFIFO(mode_of(dir / "out.wav")));
    }
    EXPECT_FALSE(leftovers_in(dir));
}

// Standard output appended to (>>) cannot take a header rewritten at the end: refused,
// the file left as it was.
TEST(OutputPaths, StandardOutputOpenedForAppendingIsRefused)
{
    const TempDir dir;
    write_audio(dir / "in.wav", plucks(1, 8000, 0.5), 1, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    spill(dir / "appended.wav", "previous");
    const Result r = Background({"process", "-q", "in.wav", "-"}, dir.path().string(), {},
                                {"sh", "-c", "exec \"$0\" \"$@\" >> appended.wav"})
                         .wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("opened for appending"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "appended.wav"), "previous");
}

// A terminal as OUT (here a pseudo-terminal, as /dev/stdout or /dev/tty would be) gets
// no audio: refused like '-' on a terminal, before anything is written.
TEST(OutputPaths, ATerminalIsRefused)
{
    const TempDir dir;
    write_audio(dir / "in.wav", plucks(1, 8000, 0.5), 1, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string name = ::ptsname(terminal);
    const Result r = wahwah({"process", "-q", "--format", "flac16", dir / "in.wav", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'" + name + "': it is a terminal"), std::string::npos) << r.err;
    ::fcntl(terminal, F_SETFL, O_NONBLOCK);
    char buffer[256];
    EXPECT_LE(::read(terminal, buffer, sizeof buffer), 0) << "bytes reached the terminal";
    ::close(terminal);
}

// Runs `script` under sh in a private mount namespace, wahwah's path as $0 and `args` as
// $1, $2 ...; the script exits 77 where it cannot mount. Returns its standard output, or
// nothing with the test skipped where no private mount namespace can be made (not root).
std::optional<std::string> in_private_mounts(const TempDir& dir, const std::string& script,
                                             const std::vector<std::string>& args)
{
    const std::string out = dir / "script.out", err = dir / "script.err";
    std::vector<std::string> argv_text = {"unshare", "-m", "--propagation", "private",
                                          "sh",      "-c", script,          WAHWAH_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    const int error = posix_spawnp(&pid, "unshare", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "unshare not found (util-linux)";
        return std::nullopt;
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    const std::string said = slurp(err), printed = slurp(out);
    fs::remove(out);
    fs::remove(err);
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) == 77 || (WEXITSTATUS(raw) == 1 && said.find("unshare") == 0)) {
        if (::geteuid() == 0) ADD_FAILURE() << "no private mount namespace, as root: " << said;
        return std::nullopt;
    }
    EXPECT_EQ(WEXITSTATUS(raw), 0) << said;
    return WEXITSTATUS(raw) == 0 ? std::optional<std::string>(printed) : std::nullopt;
}

// The device case runs in a private mount namespace whose /dev is a fresh tmpfs holding
// a new null node and a /dev/stdout link, so the machine's own /dev is never at stake.
TEST(OutputPaths, DevicesAndDevStdoutAreWrittenStraightNotReplaced)
{
    const TempDir dir;
    write_audio(dir / "in.wav", plucks(1, 48000, 0.5), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string script = "mount -t tmpfs wahwah-test /dev || exit 77\n"
                               "mknod -m 666 /dev/null c 1 3 && ln -s /proc/self/fd/1 /dev/stdout || exit 77\n"
                               "\"$0\" process -q \"$1\" /dev/null || exit 1\n"
                               "\"$0\" process -q --format flac16 \"$1\" /dev/stdout | cat > \"$2\" || exit 2\n"
                               "stat -c %F /dev/null /dev/stdout\n";
    const auto said = in_private_mounts(dir, script, {dir / "in.wav", dir / "piped.flac"});
    if (!said) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*said, "character special file\nsymbolic link\n");
    EXPECT_TRUE(is_audio(dir / "piped.flac", 24000));
}

// A picture linked to another file system (a tmpfs mounted in a private namespace) is a
// name the tool made: the link is replaced by the picture, and what it pointed to on the
// other file system is left as it was; nothing is left on either.
TEST(OutputPaths, ALinkedPictureIsReplacedByThePictureNotWrittenThrough)
{
    const TempDir dir;
    fs::create_directory(dir.path() / "elsewhere");
    const std::string script =
        "mount -t tmpfs wahwah-test \"$1/elsewhere\" || exit 77\n"
        "echo previous > \"$1/elsewhere/target.svg\" && chmod 600 \"$1/elsewhere/target.svg\" || exit 1\n"
        "ln -s elsewhere/target.svg \"$1/plot.svg\" || exit 1\n"
        "cd \"$1\" && \"$0\" plot response --preset wide -o plot >/dev/null || exit 2\n"
        "cat elsewhere/target.svg && stat -c '%a' elsewhere/target.svg && ls -A elsewhere && head -c 5 plot.svg\n";
    const auto said = in_private_mounts(dir, script, {dir.path().string()});
    if (!said) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*said, "previous\n600\ntarget.svg\n<?xml");
    EXPECT_TRUE(S_ISREG(mode_of(dir / "plot.svg")));
    EXPECT_EQ(dir.listing(), (std::set<std::string>{"elsewhere", "plot.dat", "plot.png", "plot.svg"}));
}

// Runs `argv` as the user nobody (setpriv, as root), waiting for it; returns whether it
// succeeded.
bool as_nobody(const std::vector<std::string>& command)
{
    std::vector<std::string> argv_text = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    argv_text.insert(argv_text.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

struct PlantedCase {
    const char* name;
    std::vector<std::string> args;     // run in the test's folder; the shared folder is "shared"
    std::vector<std::string> planted;  // names in "shared" that nobody links to ../victim
    const char* fifo;                  // a FIFO nobody makes in "shared" (or nullptr)
    const char* refusal;               // stderr's first line when the run must fail (or nullptr)
};

// Another user's folder with links, named as the tool names its files, to a file of
// root's: a run as root replaces each link by its own file and never writes through one;
// a FIFO in its way is refused, not written.
TEST(OutputPaths, LinksPlantedByAnotherUserAreReplacedNeverWrittenThrough)
{
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root (setpriv)";
    const PlantedCase cases[] = {
        {"a demo folder",
         {"demo", "-q", "shared"},
         {"riff-dry.wav", "riff-funk-auto.wav", "pedal-sweep.csv", "response-classic.png", "control-funk-auto.dat"},
         nullptr,
         nullptr},
        {"a plot folder",
         {"plot", "response", "--preset", "wide", "-o", "shared/wide"},
         {"wide.png", "wide.svg", "wide.dat"},
         nullptr,
         nullptr},
        {"a plot folder, pictures named after the input",
         {"plot", "control", "shared/in.wav"},
         {"in-control.png", "in-control.svg", "in-control.dat"},
         nullptr,
         nullptr},
        {"a FIFO where the demo writes a render",
         {"demo", "-q", "shared"},
         {},
         "riff-dry.wav",
         "shared/riff-dry.wav': it is not a regular file"},
        {"a FIFO where a picture goes",
         {"plot", "response", "-o", "shared/wide"},
         {},
         "wide.svg",
         "shared/wide.svg': it is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        const std::string victim = dir / "victim";
        spill(victim, "precious");
        ::chmod(victim.c_str(), 0666);  // even a file everyone may write is not written through a link
        write_audio(dir / "in.wav", plucks(1, 8000, 0.2), 1, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        fs::create_directory(dir.path() / "shared");
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(::chown((dir / "shared").c_str(), nobody->pw_uid, nobody->pw_gid), 0);  // another user's folder
        fs::copy_file(dir / "in.wav", dir / "shared/in.wav");
        for (const auto& name : c.planted) {
            ASSERT_TRUE(as_nobody({"ln", "-s", "../victim", dir / ("shared/" + name)}));
        }
        if (c.fifo) {
            ASSERT_TRUE(as_nobody({"mkfifo", dir / (std::string("shared/") + c.fifo)}));
        }
        const Result r = wahwah(c.args, dir.path().string(), {"HOME=" + dir.path().string()});
        EXPECT_EQ(slurp(victim), "precious");
        EXPECT_FALSE(leftovers_in(dir));
        if (c.refusal) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(c.refusal), std::string::npos) << r.err;
            EXPECT_TRUE(S_ISFIFO(mode_of(dir / (std::string("shared/") + c.fifo))));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto& name : c.planted) {
            SCOPED_TRACE(name);
            const std::string path = dir / ("shared/" + name);
            EXPECT_TRUE(S_ISREG(mode_of(path)));
            EXPECT_GT(fs::file_size(path), 8u);
        }
    }
}

// ---------------------------------------------------------------------------------
// Signals: whichever ends the run, no file is left and the previous output is intact.

TEST(Signals, EveryTerminatingSignalCleansUpAndEndsTheProgram)
{
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1}) {  // none that dumps core
        SCOPED_TRACE(strsignal(number));
        const TempDir dir;
        write_sparse_wav(dir / "long.wav", 4 * 3600.0);  // far longer than the test waits
        const std::string previous = "the previous output";
        spill(dir / "out.flac", previous);
        const auto before = dir.listing();
        Background run({"process", "-q", "--block-size", "16", "long.wav", "out.flac"}, dir.path().string());
        ASSERT_TRUE(wait_until([&] { return leftovers_in(dir); })) << "no temporary file appeared";
        run.signal(number);
        const Result r = run.wait(60);
        EXPECT_FALSE(r.exited);
        EXPECT_EQ(r.status, 128 + number) << r.err;
        EXPECT_NE(r.err.find(std::string("interrupted by SIG") + sigabbrev_np(number)), std::string::npos) << r.err;
        EXPECT_EQ(dir.listing(), before);
        EXPECT_EQ(slurp(dir / "out.flac"), previous);
    }
}

TEST(Signals, ASignalWhileGnuplotDrawsRemovesItsPrivateFolder)
{
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        const TempDir dir, aside;
        // A gnuplot that has begun a picture and takes its time over the rest.
        spill(aside / "slow-gnuplot", "#!/bin/sh\necho $$ > " + aside / "pid" + "\ntouch figure.png\nexec sleep 600\n");
        ::chmod((aside / "slow-gnuplot").c_str(), 0755);
        const auto before = dir.listing();
        Background run({"plot", "response", "-o", "wide"}, dir.path().string(),
                       {"WAHWAH_GNUPLOT=" + aside / "slow-gnuplot"});
        ASSERT_TRUE(wait_until([&] {
            for (const auto& name : dir.listing()) {
                if (name.find(".wahwah-plot-") == 0 && name.find("figure.png") != std::string::npos) return true;
            }
            return false;
        }));
        run.signal(number);
        const Result r = run.wait(60);
        EXPECT_EQ(r.status, 128 + number) << r.err;
        EXPECT_EQ(dir.listing(), before);
        const pid_t gnuplot = pid_t(std::atoi(slurp(aside / "pid").c_str()));
        ASSERT_GT(gnuplot, 0);
        EXPECT_NE(::kill(gnuplot, 0), 0) << "gnuplot outlived the run";
    }
}

TEST(Signals, AFifoInputWithNoWriterStillEndsOnASignal)
{
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        const TempDir dir;
        ::mkfifo((dir / "in.wav").c_str(), 0600);
        Background run({"process", "-q", "in.wav", "out.wav"}, dir.path().string());
        // Signalled once it waits in the FIFO's open(), as the kernel reports it; where the
        // kernel does not say, after a pause far longer than it takes to get there.
        const std::string wchan = "/proc/" + std::to_string(run.pid()) + "/wchan";
        wait_until([&] { return slurp(wchan) == "wait_for_partner"; }, 20);
        run.signal(number);
        const Result r = run.wait(60);
        EXPECT_EQ(r.status, 128 + number) << r.err;  // a hang would end as SIGKILL
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << "ended before its handler was installed";
        EXPECT_EQ(dir.listing(), std::set<std::string>{"in.wav"});
    }
}

// ---------------------------------------------------------------------------------
// Inputs that shrink while they are read, in every container: refused at the end.

struct Container {
    const char* name;
    int format;
};

const Container kContainers[] = {
    {"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    {"AU", SF_FORMAT_AU | SF_FORMAT_PCM_16},     {"W64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
    {"RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16}, {"CAF", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
    {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
};

TEST(ShrinkingInput, AFileCutWhileItIsReadIsRefusedInEveryContainer)
{
    for (const auto& c : kContainers) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        write_audio(dir / "in", plucks(1, 48000, 20.0), 1, 48000, c.format);
        const auto size = fs::file_size(dir / "in");
        // The output is a FIFO that this test drains: wahwah can be no more than a pipe's
        // worth ahead of the reader when the input is cut to a quarter.
        ::mkfifo((dir / "out.au").c_str(), 0600);
        const int fifo = ::open((dir / "out.au").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifo, 0);
        Background run({"process", "-q", "--bypass", "in", "out.au", "--format", "same"}, dir.path().string());
        pollfd p{fifo, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 60000), 1) << "no output arrived";
        fs::resize_file(dir / "in", size / 4);
        ::fcntl(fifo, F_SETFL, 0);
        char buffer[65536];
        while (::read(fifo, buffer, sizeof buffer) > 0) {
        }
        ::close(fifo);
        const Result r = run.wait(60);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("'in'"), std::string::npos) << r.err;
        EXPECT_FALSE(leftovers_in(dir));
    }
}

// ---------------------------------------------------------------------------------
// Long files: memory stays flat, and a WAV past 4 GiB is written as RF64.

TEST(LongFiles, MemoryStaysFlatUnderALimitThatAGrowingRecordWouldBreak)
{
    // One hour at 8 kHz in blocks of 16 frames is 1.8 million blocks: a record per block
    // alone would need some 60 MB, more than the whole limit leaves.
    if (WAHWAH_SANITIZED) GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under a data limit";
    const TempDir dir;
    write_sparse_wav(dir / "hour.wav", 3600.0);
    const std::vector<std::vector<std::string>> runs = {
        {"process", "-q", "--block-size", "16", "hour.wav", "out.flac"},
        {"plot", "control", "--block-size", "16", "hour.wav"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        // The limit is wahwah's: gnuplot, a child under the same limit with threads of its
        // own, stays out (the table is all this test reads).
        const Result r = Background(args, dir.path().string(), {"WAHWAH_GNUPLOT=/nonexistent/gnuplot"},
                                    {"prlimit", "--data=48000000", "--"})
                             .wait();
        EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    }
    EXPECT_TRUE(is_audio(dir / "out.flac", 3600 * 8000));
    // The control plot of an hour in 16-frame blocks: merged down to a bounded table.
    std::ifstream data(dir / "hour-control.dat");
    std::size_t rows = 0;
    for (std::string line; std::getline(data, line);)
        rows += !line.empty() && line[0] != '#';
    EXPECT_GT(rows, 1000u);
    EXPECT_LE(rows, 8192u);
}

TEST(LongFiles, AFlacClaimingBillionsOfFramesIsReadAsItComesAndRefused)
{
    const TempDir dir;
    write_audio(dir / "in.flac", plucks(1, 48000, 1.0), 1, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // STREAMINFO's 36-bit total sample count ends at byte 26 of the file: claim 2^31.
    std::string bytes = slurp(dir / "in.flac");
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    const std::uint64_t claimed = 1ull << 31;
    bytes[21] = char((bytes[21] & 0xF0) | ((claimed >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        bytes[22 + std::size_t(i)] = char((claimed >> (24 - 8 * i)) & 0xFF);
    spill(dir / "in.flac", bytes);
    for (const auto& args : {std::vector<std::string>{"plot", "control", "in.flac"},
                             std::vector<std::string>{"process", "-q", "in.flac", "out.flac"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = wahwah(args, dir.path().string());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("announces 2147483648 frames, it ended after 48000"), std::string::npos) << r.err;
        EXPECT_EQ(dir.listing(), std::set<std::string>{"in.flac"});
    }
}

TEST(LongFiles, AWavPast4GiBIsWrittenAsRf64AndASmallOneStaysWav)
{
    struct Case {
        const char* name;
        std::uint64_t input_bytes;
        std::vector<std::string> format;
        const char* header;
    };
    const std::uint64_t big = 4400000000ull;  // 12.7 hours of 16-bit mono at 48 kHz
    const Case cases[] = {
        {"RF64 in, same format: RF64 kept", big, {}, "RF64"},
        {"RF64 in, WAV asked for: RF64 because it outgrows 4 GiB", big, {"--format", "wav24"}, "RF64"},
        {"RF64 in, short: RF64 kept", 96000, {}, "RF64"},
        {"short RF64 in, WAV asked for: plain WAV", 96000, {"--format", "wav16"}, "RIFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        write_sparse_rf64(dir / "in.rf64", c.input_bytes);
        std::vector<std::string> args{"process", "-q", "--bypass", "in.rf64", "out.wav"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        if (c.input_bytes < big) {
            const Result r = wahwah(args, dir.path().string());
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(slurp(dir / "out.wav").substr(0, 4), c.header);
            continue;
        }
        // Hours of audio: the header of the file in progress tells, then the run is stopped.
        Background run(args, dir.path().string());
        std::string temporary;
        ASSERT_TRUE(wait_until([&] {
            for (const auto& name : dir.listing()) {
                if (name.find(".wahwah") != std::string::npos && fs::file_size(dir.path() / name) > 65536) {
                    temporary = name;
                    return true;
                }
            }
            return false;
        }));
        EXPECT_EQ(slurp(dir / temporary).substr(0, 4), c.header);
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(60).status, 128 + SIGTERM);
        EXPECT_EQ(dir.listing(), std::set<std::string>{"in.rf64"});
    }
}

TEST(LongFiles, AContainerThatCannotHoldTheOutputIsRefusedBeforeWriting)
{
    const TempDir dir;
    write_sparse_rf64(dir / "in.rf64", 4400000000ull);
    for (const char* out : {"out.aiff", "out.au"}) {
        SCOPED_TRACE(out);
        const Result r = wahwah({"process", "-q", "in.rf64", out}, dir.path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("holds at most 4 GiB of audio, this output needs 4.10 GiB"), std::string::npos) << r.err;
        EXPECT_EQ(dir.listing(), std::set<std::string>{"in.rf64"});
    }
}

// ---------------------------------------------------------------------------------
// Clipping: counted and reported, never silent.

TEST(Clipping, OutputPastFullScaleIsReportedWithItsPeak)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int format;
        const char* says;       // on stderr; empty: nothing
        bool above_full_scale;  // whether the file holds samples beyond 1
    };
    const Case cases[] = {
        {"16-bit: clipped, counted, with the peak", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wahwah: clipped ", false},
        {"float: kept, with the peak", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "lie above full scale, peak ", true},
        {"--norm -1: scaled below full scale, nothing to report",
         {"--norm", "-1"},
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         "",
         false},
        {"--gain -18: no clipping", {"--gain", "-18"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        std::vector<float> square(48000);
        for (std::size_t i = 0; i < square.size(); ++i)
            square[i] = (i / 218) % 2 ? 0.999f : -0.999f;
        write_audio(dir / "in.wav", square, 1, 48000, c.format);
        std::vector<std::string> args{"process", "-q", "--preset", "bass"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {dir / "in.wav", dir / "out.wav"});
        const Result r = wahwah(args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (*c.says) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("dBFS"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("--norm"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        const auto out = read_audio(dir / "out.wav").samples;
        float peak = 0;
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
        EXPECT_EQ(peak > 1.0f, c.above_full_scale) << peak;
        if (c.options == std::vector<std::string>{"--norm", "-1"}) {
            EXPECT_NEAR(20 * std::log10(peak), -1.0, 0.05);
        }
    }
}

// ---------------------------------------------------------------------------------
// Pedal files as people write them: a constant 0.5 must play as --position 0.5.

TEST(PedalFiles, ByteOrderMarksBlanksAndSeparatorsAreRead)
{
    struct Case {
        const char* name;
        std::string text;
        const char* note;  // on stderr when a line was read as a header; empty: none
    };
    const Case cases[] = {
        {"a byte-order mark before a header", "\xEF\xBB\xBFtime,position\n0,0.5\n1,0.5\n", "line 1 ('time,position')"},
        {"a byte-order mark before the numbers",
         "\xEF\xBB\xBF"
         "0,0.5\n1,0.5\n",
         ""},
        {"blanks around the fields", "  0 , 0.5 \n1\t,\t0.5\r\n", ""},
        {"semicolons", "0;0.5\n1;0.5\n", ""},
        {"tabs", "0\t0.5\n1\t0.5\n", ""},
        {"blanks only", "0 0.5\n1   0.5\n", ""},
        {"comments and empty lines", "# heel to toe\n\ntime position\n0,0.5 # start\n", "holds no number"},
    };
    const TempDir dir;
    // At half the level, so that no note of classic's resonance reaches full scale.
    write_audio(dir / "in.wav", plucks(1, 48000, 0.5), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Result fixed = wahwah({"process", "-q", "--preset", "classic", "--mode", "manual", "--position", "0.5",
                                 dir / "in.wav", dir / "fixed.wav"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spill(dir / "pedal.csv", c.text);
        const Result r = wahwah(
            {"process", "-q", "--preset", "classic", "--pedal", dir / "pedal.csv", dir / "in.wav", dir / "pedal.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        if (*c.note) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(read_audio(dir / "pedal.wav").samples, read_audio(dir / "fixed.wav").samples);
    }
}

}  // namespace
