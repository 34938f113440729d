// wahwah under bad input: truncated, corrupt and zero-length audio files, absurd
// settings and unwritable paths must each end with a non-zero status (never a signal),
// one line on stderr that names the file or the value, and nothing left behind in the
// output's directory. And one bad sample does not ruin the rest: a file with a burst
// of NaN or infinite samples comes out of `process` exactly as the kernel plays the
// clean parts from a fresh state, with one note on stderr giving the time.
#include <wahkern/host/designer.h>
#include <wahkern/host/variant_loader.h>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/wahwah_harness.h"

namespace {

using namespace wahkern::test;

// Stores v low byte first, the order a RIFF header uses, so 0x1234 becomes 34 12. It overwrites in
// place and never grows the string, so at + 1 must already lie inside it.
void put_u16(std::string& bytes, std::size_t at, std::uint16_t v)
{
    bytes[at] = char(v & 0xFF);
    bytes[at + 1] = char(v >> 8);
}

// The same little-endian layout for four bytes: byte i takes bits 8i to 8i+7, so a value of 1 is
// written as 01 00 00 00. The caller must make sure that at + 3 is inside the string.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// ---------------------------------------------------------------------------------

struct BadRun {
    // Shown through SCOPED_TRACE, so a failed expectation in the shared checker can be traced to
    // its row in the table.
    const char* name;
    // Each argument is expanded on its own and only its first '@' is replaced, so an argument can
    // refer to the directory once.
    std::vector<std::string> args;  // '@' stands for the test's directory
    // Matched as a plain substring, after the same '@' expansion as the arguments. It has to be
    // spelt the way the tool prints it: an escape byte in an argument is expected here as the four
    // characters \x1b.
    const char* names;              // what the first stderr line must contain ('@' as above)
};

// The files every case can use, all made from one short mono take.
void prepare_inputs(const TempDir& dir)
{
    // This take is the input of most cases and the source of the damaged WAV files below.
    // Sixteen-bit PCM keeps the header at the plain 44 bytes that the later patches count on.
    write_audio(dir / "in.wav", plucks(1, 48000, 0.5), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_audio(dir / "in.aiff", plucks(1, 48000, 0.5), 1, 48000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    write_audio(dir / "in.flac", plucks(1, 48000, 1.0), 1, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // The three files are read back as raw bytes, so the variants below are cut or patched from
    // what the library really wrote rather than from a header built by hand.
    const std::string wav = slurp(dir / "in.wav"), aiff = slurp(dir / "in.aiff"), flac = slurp(dir / "in.flac");
    // Every other container cut short: a third of AU, W64, RF64 and CAF, the last tenth
    // of an Ogg stream (which loses its end-of-stream page).
    const std::pair<const char*, int> others[] = {{"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
                                                  {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
                                                  {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
                                                  {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
                                                  {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}};
    for (const auto& [extension, format] : others) {
        const std::string whole = dir / (std::string("whole.") + extension);
        write_audio(whole, plucks(1, 48000, 2.0), 1, 48000, format);
        const std::string bytes = slurp(whole);
        // The product is taken before the division, so 1000 bytes of Ogg keep 900, whereas 9 / 10
        // worked out first would give 0. A third of the other files still reaches well past their
        // headers into two seconds of samples.
        const std::size_t keep =
            format == (SF_FORMAT_OGG | SF_FORMAT_VORBIS) ? bytes.size() * 9 / 10 : bytes.size() / 3;
        // The header is copied unchanged, so it still announces the full length while the data
        // stops early. That mismatch is what the tool has to notice.
        spill(dir / (std::string("cut.") + extension), bytes.substr(0, keep));
        fs::remove(whole);
    }

    spill(dir / "empty.wav", "");
    spill(dir / "empty.flac", "");
    // Thirty bytes end inside the 44-byte header: the RIFF and WAVE marks take 12, the fmt chunk's
    // own header 8, and the cut falls 10 bytes into its 16-byte body, before the bits per sample
    // are reached.
    spill(dir / "header-cut.wav", wav.substr(0, 30));
    spill(dir / "data-cut.wav", wav.substr(0, wav.size() / 3));
    spill(dir / "data-cut.aiff", aiff.substr(0, aiff.size() / 3));
    // The start of the stream is intact, so decoding can begin and fails part-way. This makes the
    // case a test of how a partly written output is cleaned up, not just of opening a file.
    spill(dir / "half.flac", flac.substr(0, flac.size() / 2));
    // The stream marker and the STREAMINFO block fill the first 42 bytes of a FLAC file, so 100
    // bytes still describe the audio but hold next to nothing after that.
    spill(dir / "flac-head.flac", flac.substr(0, 100));
    std::string noise(4096, '\0');
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::uint32_t x = 12345;
    for (char& c : noise) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From 12345 the
        // first step gives 87628868.
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of a generator with a power-of-two modulus
        // repeat after short cycles. The first value, 87628868, yields byte 5, so the file does
        // not begin with a RIFF mark.
        c = char(x >> 24);
    }
    spill(dir / "noise.wav", noise);
    spill(dir / "text.flac", "this is not a FLAC stream\n");
    // Canonical 44-byte WAV header: channels at byte 22, sample rate at 24, bits at 34.
    std::string w = wav;
    // Zero channels would make the size of a frame zero, a trap for code that divides by it.
    put_u16(w, 22, 0);
    spill(dir / "no-channels.wav", w);
    // Each variant starts again from the good file, so exactly one field is wrong and a failure
    // can be put down to that field.
    w = wav;
    // This is the largest count the 16-bit field can hold. The other header fields still describe
    // mono, so the header also contradicts itself.
    put_u16(w, 22, 65535);
    spill(dir / "many-channels.wav", w);
    w = wav;
    put_u32(w, 24, 0);
    spill(dir / "rate-zero.wav", w);
    w = wav;
    // All 32 bits are set: 4294967295 Hz when read as unsigned, but -1 when the same bits are
    // taken as a signed 32-bit integer.
    put_u32(w, 24, 0xFFFFFFFFu);
    spill(dir / "rate-huge.wav", w);
    w = wav;
    // One hertz is positive, so a check against zero alone would let it through. The matching case
    // wants the message to speak of the rate.
    put_u32(w, 24, 1);
    spill(dir / "rate-one.wav", w);
    w = wav;
    put_u16(w, 34, 0);
    spill(dir / "no-bits.wav", w);
    // A directory with an audio file's extension: the name looks right, and only opening or
    // examining it shows that it holds no samples.
    fs::create_directory(dir.path() / "folder.wav");
    // Serves as an output path, with and without a trailing slash, and as a picture prefix, which
    // the tool must refuse in each form.
    fs::create_directory(dir.path() / "existing-dir");

    // A three-channel file, a FLAC damaged half-way, a WAV that is not audio, a bad
    // pedal file, and other names for the input.
    write_audio(dir / "three.wav", plucks(3, 48000, 0.1), 3, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_audio(dir / "damaged.flac", plucks(1, 48000, 2.0), 1, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::string damaged = slurp(dir / "damaged.flac");
    // The file must be at least 8000 bytes long, or the 4000 bytes from its middle would run past
    // the end of the string. The length stays the same, so this is corruption and not truncation.
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 4000; ++i) {
        // No byte maps to itself: that would need 6b + 13 to be a multiple of 256, but 6b is even
        // and 13 is odd. All 4000 bytes therefore change; a zero, for example, becomes 13.
        damaged[i] = char(damaged[i] * 7 + 13);
    }
    spill(dir / "damaged.flac", damaged);
    static const char not_audio[] = "RIFF\x24\x08\0\0WAVEfmt this is not audio at all";
    // The length is passed because the text contains zero bytes, at which a plain C string would
    // end after six characters. Subtracting one drops the literal's own terminator. The size field
    // reads 0x0824, or 2084, far more than the file holds.
    spill(dir / "corrupt.wav", std::string(not_audio, sizeof not_audio - 1));
    spill(dir / "bad.csv", "time,position\n0,0\n1,seven\n");
    spill(dir / "unknown-key.json", "{\"format\": \"wahkern-preset\", \"version\": 1, \"name\": \"x\", "
                                    "\"settings\": {\"wobble\": 1}}\n");
    // The fault is in the first line, where a parser that skips unreadable first lines as headings
    // would lose it. The second line is valid, so such a parser would accept the file.
    spill(dir / "typo.csv", "0,0.5x\n1,0.5\n");
    // Control bytes, bytes that are not UTF-8, and well-formed UTF-8 that a terminal obeys
    // (the C1 CSI, a right-to-left override) or that is overlong.
    static const char binary[] = "\x7F"
                                 "ELF\x02\x01\x01\0\x1B[31m\r\xFF\xFE,\x80\xC2\x9B"
                                 "2J\xE2\x80\xAE\xC0\xAF\n";
    // A hex escape swallows all the hex digits that follow it, so the literal is split after \x7F
    // and \x9B to keep the E and the 2 as letters of their own. It also holds a zero byte, hence
    // the explicit length.
    spill(dir / "binary.csv", std::string(binary, sizeof binary - 1));
    // The path sub/../in.wav resolves only if sub exists, so the respelt-output case depends on
    // this directory.
    fs::create_directory(dir.path() / "sub");
    // Two directory entries for one file: tidying up the path cannot reveal that link.wav is the
    // input, so the tool has to compare the files themselves.
    fs::create_hard_link(dir / "in.wav", dir / "link.wav");
}

// One failing run: a status, one line naming the problem, nothing left behind.
void check_bad_run(const BadRun& c)
{
    // Each case gets a fresh directory and a full set of inputs, so nothing one run writes or
    // damages can affect the next.
    const TempDir dir;
    prepare_inputs(dir);
    // Root passes permission checks regardless, so these two fixtures are made for other users
    // only. The test below uses the same condition when it adds the cases that need them.
    if (::geteuid() != 0) {
        fs::create_directory(dir.path() / "locked");
        // Read and execute without write: the directory can still be listed and entered, but no
        // file can be created in it.
        fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        fs::copy_file(dir / "in.wav", dir / "locked-in.wav");
        // Access is removed after the copy is made, and from a copy rather than from in.wav, which
        // this function has to read again before and after the run.
        fs::permissions(dir.path() / "locked-in.wav", fs::perms::none);
    }
    // Taken once all the fixtures exist, so a difference afterwards comes from the run itself.
    const auto before = dir.listing();
    // The listing check is about what the directory holds; this copy catches a run that spoils the
    // contents of the input, as the cases that name it as the output could.
    const std::string input_before = slurp(dir / "in.wav");

    auto expand = [&](std::string s) {
        const auto at = s.find('@');
        return at == std::string::npos ? s : s.replace(at, 1, dir.path().string());
    };
    std::vector<std::string> args;
    for (const auto& a : c.args)
        args.push_back(expand(a));
    const Result r = wahwah(args);

    // The message subtracts 128 because a death by signal is reported as 128 plus the signal's
    // number: a segmentation fault, signal 11, shows as status 139.
    EXPECT_TRUE(r.exited) << "killed by signal " << r.status - 128 << "\n" << r.err;
    EXPECT_NE(r.status, 0) << r.err;
    const auto newline = r.err.find('\n');
    // This has to be fatal. Without a newline the position is npos, and npos + 1 wraps to 0, so
    // the split below would use the whole text for both parts. It leaves this function only, and
    // the remaining cases still run.
    ASSERT_NE(newline, std::string::npos) << r.err;
    const std::string first = r.err.substr(0, newline), rest = r.err.substr(newline + 1);
    // Searching backwards from position 0 can match at the very start or nowhere, which makes this
    // a test for a prefix.
    EXPECT_EQ(first.rfind("wahwah: ", 0), 0u) << r.err;
    // One printable line, whatever bytes the user's names or files hold.
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; })) << r.err;
    EXPECT_NE(first.find(expand(c.names)), std::string::npos) << r.err;
    // The second line must point to the help. With the newline count below, stderr is held to
    // exactly two lines.
    EXPECT_NE(rest.find("--help"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << r.err;  // the hint, and nothing more
    // Equality works both ways: a half-written output or temporary file fails the check, and so
    // does a fixture that the run removed.
    EXPECT_EQ(dir.listing(), before) << "a failed run left something behind";
    EXPECT_EQ(slurp(dir / "in.wav"), input_before);
    // These two paths lie outside the test's directory, where the listing cannot see them. The
    // second is what the prefix /dev/null would give with .png added.
    EXPECT_FALSE(fs::exists("/proc/wahwah-out.wav"));
    EXPECT_FALSE(fs::exists("/dev/null.png"));
}

// Each row pairs a command line with a fragment of the message it must produce. Many fragments go
// beyond the file's name, to the option to blame or the line number, so a run that fails for
// another reason does not pass.
TEST(BadInput, FailsWithOneLineNamingTheProblemAndLeavesNothingBehind)
{
    // A vector rather than an array, because the cases that depend on permissions are added
    // further down. In a new row, any '@/...' input must be one that prepare_inputs makes, unless
    // the point is that it is missing.
    std::vector<BadRun> cases = {
        // Missing, corrupt and damaged input; more channels than two.
        {"missing input", {"process", "@/absent.wav", "@/out.wav"}, "@/absent.wav"},
        {"corrupt input", {"process", "@/corrupt.wav", "@/out.wav"}, "@/corrupt.wav"},
        {"FLAC damaged half-way (fails after the output is begun)",
         {"process", "@/damaged.flac", "@/out.flac"},
         "@/damaged.flac"},
        {"three channels", {"process", "@/three.wav", "@/out.wav"}, "3 channels"},
        // The output never overwrites the input.
        {"output is the input", {"process", "@/in.wav", "@/in.wav"}, "is the input file"},
        {"output is the input, spelt otherwise", {"process", "@/in.wav", "@/./sub/../in.wav"}, "is the input file"},
        {"output is a hard link to the input", {"process", "@/in.wav", "@/link.wav"}, "is the input file"},
        {"output in a missing directory",
         {"process", "@/in.wav", "@/no/such/dir/out.wav"},
         "@/no/such/dir/out.wav': No such file or directory"},
        // Settings, presets, variants, options.
        {"impossible setting", {"process", "--high-hz", "30000", "@/in.wav", "@/out.wav"}, "high_hz = 30000"},
        {"Q of zero", {"process", "--q", "0", "@/in.wav", "@/out.wav"}, "--q"},
        {"bad pedal file", {"process", "--pedal", "@/bad.csv", "@/in.wav", "@/out.wav"}, "@/bad.csv' line 3"},
        {"pedal file with a typo in its first line (not taken for a header)",
         {"process", "--pedal", "@/typo.csv", "@/in.wav", "@/out.wav"},
         "@/typo.csv' line 1: expected"},
        {"binary pedal file (its bytes escaped)",
         {"process", "--pedal", "@/binary.csv", "@/in.wav", "@/out.wav"},
         "got '\\x7fELF"},
        {"unknown preset", {"process", "--preset", "cocked", "@/in.wav", "@/out.wav"}, "cocked"},
        {"unknown variant", {"process", "--variant", "z80", "@/in.wav", "@/out.wav"}, "z80"},
        {"block size zero", {"process", "--block-size", "0", "@/in.wav", "@/out.wav"}, "--block-size 0"},
        {"unknown option", {"process", "--wobble", "@/in.wav", "@/out.wav"}, "--wobble"},
        // Zero-length, truncated and corrupt audio.
        {"zero-length WAV", {"process", "@/empty.wav", "@/out.wav"}, "@/empty.wav"},
        {"zero-length FLAC", {"process", "@/empty.flac", "@/out.flac"}, "@/empty.flac"},
        {"WAV cut inside its header", {"process", "@/header-cut.wav", "@/out.wav"}, "@/header-cut.wav"},
        {"WAV cut inside its data", {"process", "@/data-cut.wav", "@/out.wav"}, "truncated"},
        {"AIFF cut inside its data", {"process", "@/data-cut.aiff", "@/out.wav"}, "truncated"},
        {"AU cut inside its data", {"process", "@/cut.au", "@/out.au"}, "@/cut.au': the file is truncated"},
        {"W64 cut inside its data", {"process", "@/cut.w64", "@/out.w64"}, "@/cut.w64': the file is truncated"},
        {"RF64 cut inside its data", {"process", "@/cut.rf64", "@/out.wav"}, "@/cut.rf64': the file is truncated"},
        {"CAF cut inside its data", {"process", "@/cut.caf", "@/out.caf"}, "@/cut.caf'"},
        {"Ogg cut before its last page (fails after the output is begun)",
         {"process", "@/cut.ogg", "@/out.ogg"},
         "@/cut.ogg': the file is truncated"},
        {"Ogg cut, drawn", {"plot", "control", "@/cut.ogg", "-o", "@/plot"}, "@/cut.ogg': the file is truncated"},
        {"FLAC cut in half (fails after the output is begun)", {"process", "@/half.flac", "@/out.flac"}, "@/half.flac"},
        {"FLAC cut after its header", {"process", "@/flac-head.flac", "@/out.flac"}, "@/flac-head.flac"},
        {"random bytes named .wav", {"process", "@/noise.wav", "@/out.wav"}, "@/noise.wav"},
        {"text named .flac", {"process", "@/text.flac", "@/out.flac"}, "@/text.flac"},
        {"WAV header with no channels", {"process", "@/no-channels.wav", "@/out.wav"}, "@/no-channels.wav"},
        {"WAV header with 65535 channels", {"process", "@/many-channels.wav", "@/out.wav"}, "many-channels.wav"},
        {"WAV header with sample rate 0", {"process", "@/rate-zero.wav", "@/out.wav"}, "@/rate-zero.wav"},
        {"WAV header with sample rate 2^32 - 1", {"process", "@/rate-huge.wav", "@/out.wav"}, "rate"},
        {"WAV header with sample rate 1 Hz", {"process", "@/rate-one.wav", "@/out.wav"}, "rate"},
        {"WAV header with 0 bits per sample", {"process", "@/no-bits.wav", "@/out.wav"}, "@/no-bits.wav"},
        {"a directory as input", {"process", "@/folder.wav", "@/out.wav"}, "@/folder.wav"},
        // Absurd settings.
        {"NaN heel frequency", {"process", "--low-hz", "nan", "@/in.wav", "@/out.wav"}, "--low-hz"},
        {"empty heel frequency (not 0 Hz)",
         {"process", "--low-hz", "", "@/in.wav", "@/out.wav"},
         "--low-hz: an empty value is not a number"},
        {"envelope floor above the ceiling blames the floor given",
         {"process", "--floor", "0", "@/in.wav", "@/out.wav"},
         "wahwah: --floor: "},
        {"envelope ceiling below the floor blames the ceiling given",
         {"process", "--ceiling", "-100", "@/in.wav", "@/out.wav"},
         "wahwah: --ceiling: "},
        {"infinite heel frequency", {"process", "--low-hz", "inf", "@/in.wav", "@/out.wav"}, "--low-hz"},
        {"negative heel frequency", {"process", "--low-hz", "-100", "@/in.wav", "@/out.wav"}, "--low-hz"},
        {"toe at 1e300 Hz", {"process", "--high-hz", "1e300", "@/in.wav", "@/out.wav"}, "--high-hz"},
        {"NaN Q", {"process", "--q", "nan", "@/in.wav", "@/out.wav"}, "--q"},
        {"Q pair with a NaN", {"process", "--q", "4,nan", "@/in.wav", "@/out.wav"}, "--q"},
        {"gain of 1e308 dB", {"process", "--gain", "1e308", "@/in.wav", "@/out.wav"}, "--gain"},
        {"gain of -inf dB", {"process", "--gain", "-inf", "@/in.wav", "@/out.wav"}, "--gain"},
        {"NaN pedal position",
         {"process", "--mode", "manual", "--position", "nan", "@/in.wav", "@/out.wav"},
         "--position"},
        {"pedal position 5", {"process", "--mode", "manual", "--position", "5", "@/in.wav", "@/out.wav"}, "--position"},
        {"sensitivity 1e300 dB", {"process", "--sensitivity", "1e300", "@/in.wav", "@/out.wav"}, "--sensitivity"},
        {"NaN envelope floor", {"process", "--floor", "nan", "@/in.wav", "@/out.wav"}, "--floor"},
        {"infinite envelope ceiling", {"process", "--ceiling", "inf", "@/in.wav", "@/out.wav"}, "--ceiling"},
        {"zero attack", {"process", "--attack", "0", "@/in.wav", "@/out.wav"}, "--attack"},
        {"NaN attack", {"process", "--attack", "nan", "@/in.wav", "@/out.wav"}, "--attack"},
        {"release of 1e30 ms", {"process", "--release", "1e30", "@/in.wav", "@/out.wav"}, "--release"},
        {"NaN detector mix", {"process", "--detector-mix", "nan", "@/in.wav", "@/out.wav"}, "--detector-mix"},
        {"NaN low-pass gain", {"process", "--lowpass-gain", "nan", "@/in.wav", "@/out.wav"}, "--lowpass-gain"},
        {"band-pass gain 1e40", {"process", "--bandpass-gain", "1e40", "@/in.wav", "@/out.wav"}, "--bandpass-gain"},
        {"NaN LFO rate", {"process", "--mode", "lfo", "--lfo-rate", "nan", "@/in.wav", "@/out.wav"}, "--lfo-rate"},
        {"LFO rate 1e300 Hz (echoed short)",
         {"process", "--mode", "lfo", "--lfo-rate", "1e300", "@/in.wav", "@/out.wav"},
         "--lfo-rate 1e+300: must"},
        {"Q of a billion", {"process", "--q", "1e9", "@/in.wav", "@/out.wav"}, "--q"},
        // Designs that would play DC: no finite block, or a sweep below hearing.
        {"subnormal heel frequency", {"process", "--low-hz", "1e-320", "@/in.wav", "@/out.wav"}, "--low-hz"},
        {"subnormal toe frequency", {"process", "--high-hz", "1e-320", "@/in.wav", "@/out.wav"}, "--high-hz"},
        {"toe below the audible band", {"process", "--high-hz", "10", "@/in.wav", "@/out.wav"}, "--high-hz"},
        {"Q of 1e-30", {"process", "--q", "1e-30", "@/in.wav", "@/out.wav"}, "--q"},
        {"Q too broad for the toe frequency",
         {"process", "--high-hz", "20000", "--q", "0.5", "@/in.wav", "@/out.wav"},
         "--q"},
        {"NaN LFO depth", {"process", "--mode", "lfo", "--lfo-depth", "nan", "@/in.wav", "@/out.wav"}, "--lfo-depth"},
        {"block size -1", {"process", "--block-size", "-1", "@/in.wav", "@/out.wav"}, "--block-size"},
        {"block size 65537", {"process", "--block-size", "65537", "@/in.wav", "@/out.wav"}, "--block-size"},
        {"block size beyond any integer",
         {"process", "--block-size", "99999999999999999999", "@/in.wav", "@/out.wav"},
         "--block-size"},
        {"unknown output format", {"process", "--format", "mp9", "@/in.wav", "@/out.wav"}, "mp9"},
        {"format naming another container than the output's name",
         {"process", "--format", "aiff24", "@/in.wav", "@/out.wav"},
         "--format aiff24: writes AIFF"},
        {"normalising above full scale", {"process", "--norm", "3", "@/in.wav", "@/out.wav"}, "--norm 3"},
        {"empty --norm (not 0 dBFS)",
         {"process", "--norm", "", "@/in.wav", "@/out.wav"},
         "--norm: an empty value is not a number"},
        {"empty block size",
         {"process", "--block-size", "", "@/in.wav", "@/out.wav"},
         "--block-size: an empty value is not a number"},
        {"empty design rate of a response plot",
         {"plot", "response", "--rate", "", "-o", "@/plot"},
         "--rate: an empty value is not a number"},
        {"design rate of a response plot beyond any audio",
         {"plot", "response", "--rate", "1e300", "-o", "@/plot"},
         "wahwah: --rate: sample_rate = 1e+300 Hz"},
        {"unknown mode", {"process", "--mode", "sideways", "@/in.wav", "@/out.wav"}, "sideways"},
        // Terminal controls in caller text are escaped in every message, CLI11's included.
        {"preset name with terminal controls",
         {"process", "--preset", "\x1b[2Jx", "@/in.wav", "@/out.wav"},
         "--preset: unknown preset '\\x1b[2Jx'"},
        {"variant name with terminal controls",
         {"process", "--variant", "\x1b]0;t\x07", "@/in.wav", "@/out.wav"},
         "'\\x1b]0;t\\x07'"},
        {"mode with terminal controls",
         {"process", "--mode", "\x1b[31m", "@/in.wav", "@/out.wav"},
         "--mode: \\x1b[31m not in"},
        {"block size with terminal controls (a conversion error)",
         {"process", "--block-size", "\x1b[31m", "@/in.wav", "@/out.wav"},
         "--block-size = \\x1b[31m"},
        {"gain with a C1 CSI byte (a conversion error)",
         {"process", "--gain",
          "\x9b"
          "2J",
          "@/in.wav", "@/out.wav"},
         "\\x9b2J"},
        {"library name with terminal controls",
         {"process", "--library", "@/\x1b[31m.so", "@/in.wav", "@/out.wav"},
         "\\x1b[31m.so"},
        {"kernel release with terminal controls",
         {"process", "--kernel-release", "\x1b[5m", "@/in.wav", "@/out.wav"},
         "--kernel-release: '\\x1b[5m': not a release"},
        {"unknown option with terminal controls", {"process", "--\x1b[2J", "@/in.wav", "@/out.wav"}, "\\x1b[2J"},
        // The older release: a failure is blamed on --kernel-release, which named it.
        {"older release", {"process", "--kernel-release", "older", "@/in.wav", "@/out.wav"}, "--kernel-release"},
        // Preset files.
        {"preset file with an unknown key",
         {"process", "--preset-file", "@/unknown-key.json", "@/in.wav", "@/out.wav"},
         "--preset-file: @/unknown-key.json: settings.wobble"},
        {"preset file that is not JSON",
         {"plot", "response", "--preset-file", "@/bad.csv", "-o", "@/plot"},
         "--preset-file: @/bad.csv"},
        {"preset file and preset together",
         {"process", "--preset", "classic", "--preset-file", "@/unknown-key.json", "@/in.wav", "@/out.wav"},
         "--preset"},
        {"saving a preset that does not exist",
         {"presets", "--save", "cocked", "@/cocked.json"},
         "--save: unknown preset 'cocked'"},
        {"saving into a missing folder", {"presets", "--save", "funk", "@/no/such/funk.json"}, "@/no/such/funk.json"},
        // Picture prefixes that would give hidden names, default names or files beside a device.
        {"empty picture prefix", {"plot", "response", "-o", ""}, "-o '': an empty prefix names no file"},
        {"picture prefix ending in a slash",
         {"plot", "response", "-o", "@/existing-dir/"},
         "-o '@/existing-dir/': a prefix ending in '/' names a folder"},
        {"picture prefix naming a device",
         {"plot", "response", "-o", "/dev/null"},
         "-o '/dev/null': it names a device"},
        {"picture prefix naming a directory",
         {"plot", "control", "@/in.wav", "-o", "@/existing-dir"},
         "-o '@/existing-dir': it is a directory"},
        // Unwritable and impossible output paths.
        {"output is an existing directory", {"process", "@/in.wav", "@/existing-dir"}, "@/existing-dir"},
        {"output name ends in a slash", {"process", "@/in.wav", "@/existing-dir/"}, "@/existing-dir/"},
        {"output is an empty name", {"process", "@/in.wav", ""}, "''"},
        {"output in /proc", {"process", "@/in.wav", "/proc/wahwah-out.wav"}, "/proc/wahwah-out.wav"},
        {"output beneath a regular file", {"process", "@/in.wav", "@/in.wav/out.wav"}, "@/in.wav/out.wav"},
    };
    // Permissions only stop users other than root.
    if (::geteuid() != 0) {
        // The input here is good and the directory can be entered, so the refusal has to come from
        // creating the output.
        cases.push_back(
            {"output in a read-only directory", {"process", "@/in.wav", "@/locked/out.wav"}, "@/locked/out.wav"});
        cases.push_back({"unreadable input", {"process", "@/locked-in.wav", "@/out.wav"}, "@/locked-in.wav"});
    }

    for (const auto& c : cases) {
        // The trace lives for one turn of the loop and adds the row's name to failures reported
        // from inside check_bad_run.
        SCOPED_TRACE(c.name);
        check_bad_run(c);
    }
}

// ---------------------------------------------------------------------------------

struct Burst {
    const char* name;
    int channels;
    float value;  // what the burst's samples hold
    // Rounded to the nearest frame at 48 kHz: 0.25 s is frame 12000.
    double at_seconds;
    // Counted in frames, not in interleaved samples; in stereo it still marks one bad sample per
    // frame.
    std::size_t length;
    // Kept as text because it goes straight onto the command line.
    const char* block_size;
};

// Gives the time as the tool's note prints it, with three decimals: 0.25 becomes "0.250 s". The
// test searches for this exact text, so the two formats must stay alike.
std::string seconds_text(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// One channel, or the interleaved pair, from `first` for `count` frames.
std::vector<float> frames_of(const std::vector<float>& interleaved, int channels, std::size_t first, std::size_t count)
{
    // Both bounds are in frames and are scaled to samples: in stereo, first 2 and count 3 select
    // samples 4 to 9. A count of 0 gives an empty vector.
    return std::vector<float>(interleaved.begin() + std::ptrdiff_t(first * std::size_t(channels)),
                              interleaved.begin() + std::ptrdiff_t((first + count) * std::size_t(channels)));
}

// One file with a burst through `process`, compared with the kernel run directly.
void check_burst(const Burst& b)
{
    const int rate = 48000;
    const TempDir dir;
    std::vector<float> signal = plucks(b.channels, rate, 1.0);
    const std::size_t frames = signal.size() / std::size_t(b.channels);
    // Rounding matters for a time such as 1 - 50/48000, whose product with the rate may fall just
    // short of 47950 and would be truncated to the frame before. The end is exclusive: 0.5 s and
    // length 100 cover frames 24000 to 24099.
    const std::size_t start = std::size_t(std::lround(b.at_seconds * rate)), end = start + b.length;
    // Equality is allowed, since one burst runs up to the last frame. A longer one would write
    // past the signal in the loop below.
    ASSERT_LE(end, frames);
    for (std::size_t k = start; k < end; ++k) {
        // In stereo only the left channel goes bad: both channels' memories must be cleared.
        signal[k * std::size_t(b.channels)] = b.value;
    }
    // Float samples are needed here, because integer PCM has no way to store a NaN or an infinity.
    write_audio(dir / "in.wav", signal, b.channels, rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    // No preset is named, yet the expected output is computed with "funk", so the comparison also
    // pins the tool's default settings. The reference takes no block size: the result must be the
    // same for blocks of 1, 64 or 256 frames.
    const Result r = wahwah({"process", "-q", "--block-size", b.block_size, dir / "in.wav", dir / "out.wav"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;

    // One note, with the time of the first bad sample.
    std::size_t lines = 0;
    // Stepping past each newline found is what ends the loop; without it the search would return
    // the same position for ever.
    for (std::size_t at = 0; (at = r.err.find('\n', at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 1u) << r.err;
    EXPECT_NE(r.err.find("not finite"), std::string::npos) << r.err;
    // The time is worked out again from the rounded frame: a start at frame 47950 gives 0.99896
    // and so "0.999 s".
    EXPECT_NE(r.err.find(seconds_text(double(start) / rate)), std::string::npos) << r.err;

    const std::vector<float> out = read_audio(dir / "out.wav").samples;
    // Fatal, because the slices below use frame numbers taken from the input and would run outside
    // a shorter output.
    ASSERT_EQ(out.size(), signal.size());

    // Before the burst: the kernel's output from a cleared state.
    const auto before = kernel_output(frames_of(signal, b.channels, 0, start), b.channels, rate, "funk");
    const auto out_before = frames_of(out, b.channels, 0, start);
    // The samples must be equal, with no tolerance. For the burst at time zero both sides are
    // empty and the check passes without comparing anything.
    EXPECT_TRUE(out_before == before) << "the output before the burst differs from the kernel's";

    // After the burst: finite, and again the kernel's output from a cleared state.
    const auto after = kernel_output(frames_of(signal, b.channels, end, frames - end), b.channels, rate, "funk");
    // The reference starts afresh at the first frame after the burst, so any filter or envelope
    // memory carried across would show as a difference. In stereo this covers the right channel
    // too, although its own samples were good. The burst's own frames are in neither comparison.
    const auto out_after = frames_of(out, b.channels, end, frames - end);
    EXPECT_TRUE(std::all_of(out_after.begin(), out_after.end(), [](float v) { return std::isfinite(v); }))
        << "the output after the burst is not clean";
    EXPECT_TRUE(out_after == after) << "the output after the burst is not the kernel's from a cleared state";
    // A burst that ends on the last frame leaves nothing to measure, and the energy of an empty
    // slice would be 0.
    if (frames > end) {
        double energy = 0;
        for (float v : out_after)
            energy += double(v) * v;
        // Equality alone would also hold if the tool and the reference were both silent; this
        // shows that the filter really plays again.
        EXPECT_GT(energy, 1e-3) << "silence after the burst";
    }
}

TEST(NonFiniteSamples, ABurstIsFollowedByCleanOutputAndOneNote)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The rows vary where the burst lies against the blocks. A thousand frames at block size 64
    // outlast 15 whole blocks, so some calls see nothing but bad samples, while block size 1 makes
    // each frame a call of its own. The last row leaves no frames after the burst.
    const Burst bursts[] = {
        {"mono NaN burst inside a block", 1, nan, 0.5, 100, "256"},
        {"mono NaN burst across block boundaries", 1, nan, 0.25, 1000, "64"},
        {"mono single infinite sample", 1, inf, 0.75, 1, "256"},
        {"mono burst of negative infinity at the very start", 1, -inf, 0.0, 10, "256"},
        {"stereo NaN burst", 2, nan, 0.5, 300, "256"},
        {"stereo single NaN, one frame per call", 2, nan, 0.1, 1, "1"},
        {"mono burst ending on the last frame", 1, nan, 1.0 - 50.0 / 48000, 50, "256"},
    };
    for (const Burst& b : bursts) {
        SCOPED_TRACE(b.name);
        check_burst(b);
    }
}

// The counterpart of the burst test: it shows that the note depends on the samples and is not
// printed for each file. It looks for the note's words only, so other text on stderr would not
// fail it.
TEST(NonFiniteSamples, ACleanFileGetsNoNote)
{
    const TempDir dir;
    write_audio(dir / "in.wav", plucks(2, 44100, 0.5), 2, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Result r = wahwah({"process", "-q", dir / "in.wav", dir / "out.wav"});
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    EXPECT_EQ(r.err.find("not finite"), std::string::npos) << r.err;
}

}  // namespace

// ---------------------------------------------------------------------------------
// --norm over a file with samples that are not finite: they have no level, so the peak
// is the finite samples' and the output is scaled, not silenced; the note is said once
// for both passes; a gain that no single-precision number holds is refused.

struct NormCase {
    const char* name;
    int channels;
    // Positions count interleaved samples, not frames. In the stereo row 5000 is even and falls in
    // the left channel, while 20001 is odd and falls in the right.
    std::vector<std::pair<std::size_t, float>> bad;  // (sample index, value) put into a pluck
    float scale;                                     // of the whole input first
    std::vector<std::string> extra;                  // options before --norm
    // A refused case must end with status 1, a message that begins with the option, and no output
    // file; the level checks are then skipped.
    bool refused;
};

TEST(NonFiniteSamples, NormalisingKeepsThemOutOfThePeakAndSaysSoOnce)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The refused row scales the signal by 1e-44, a few steps of the smallest subnormal float.
    // Raising such a peak to about 0.89 needs a gain near 1e44, while the largest float is about
    // 3.4e38.
    const NormCase cases[] = {
        {"one infinite sample", 1, {{12000, inf}}, 1.0f, {}, false},
        {"negative infinity first", 1, {{0, -inf}}, 1.0f, {}, false},
        {"a NaN in each stereo channel", 2, {{5000, nan}, {20001, nan}}, 1.0f, {}, false},
        {"infinity in a quiet file (the gain rises)", 1, {{100, inf}}, 0.01f, {}, false},
        // Subnormal samples kept by the bypass: no finite gain brings them to -1 dBFS.
        {"a peak too small for any finite gain", 1, {}, 1e-44f, {"--bypass"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        std::vector<float> signal = plucks(c.channels, 48000, 0.5);
        for (float& v : signal)
            v *= c.scale;
        // The bad values go in after the scaling, so the file holds them exactly as the table
        // gives them.
        for (const auto& [index, value] : c.bad)
            signal[index] = value;
        write_audio(dir / "in.wav", signal, c.channels, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        std::vector<std::string> args = {"process", "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // The target is -1 dBFS in each case. The extra options come first, so the refused row is
        // run as --bypass --norm -1.
        args.insert(args.end(), {"--norm", "-1", dir / "in.wav", dir / "out.wav"});
        const Result r = wahwah(args);
        if (c.refused) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err.rfind("wahwah: --norm -1: the output's peak", 0), 0u) << r.err;
            // The peak is known only after the audio has been processed, so this checks that a
            // refusal at that late point still leaves no file behind.
            EXPECT_FALSE(fs::exists(dir / "out.wav"));
            continue;
        }
        // In the test body itself a fatal failure ends the whole test, so the rows after this one
        // would not run.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // one note for two passes
        EXPECT_NE(r.err.find("not finite"), std::string::npos) << r.err;
        double peak = 0;
        for (float v : read_audio(dir / "out.wav").samples) {
            // The output may still hold samples that are not finite, and a single infinity would
            // hide the real peak.
            if (std::isfinite(v)) peak = std::max(peak, std::fabs(double(v)));
        }
        // The target as a plain factor: 10^(-0.05) is about 0.8913. The division must be in
        // floating point, since -1 / 20 in integers is 0 and would make the target full scale.
        const double target = std::pow(10.0, -1.0 / 20);
        EXPECT_LE(peak, target);
        // Together the two bounds allow a peak from about 0.89116 to 0.89125: never above the
        // target, and at most a hundredth of a percent below it.
        EXPECT_GT(peak, target * 0.9999);
    }
}

TEST(NonFiniteSamples, TheBypassPassesThemThroughAndSaysSoOnce)
{
    const TempDir dir;
    std::vector<float> signal = plucks(2, 48000, 0.5);
    // Frame 12000 in the right channel, which is 0.25 s at 48 kHz.
    signal[2 * 12000 + 1] = std::numeric_limits<float>::quiet_NaN();
    // Frame 18000 in the left channel, at 0.375 s. It is a second bad place in the other channel,
    // yet the count below still allows one line.
    signal[2 * 18000] = std::numeric_limits<float>::infinity();
    write_audio(dir / "in.wav", signal, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Result r = wahwah({"process", "-q", "--bypass", dir / "in.wav", dir / "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The time belongs to the earlier of the two bad samples, 12000 / 48000 = 0.250 s. The wording
    // differs from a filtered run because the samples are kept here.
    EXPECT_NE(r.err.find("not finite numbers at 0.250 s, passed through unchanged"), std::string::npos) << r.err;
    const std::vector<float> out = read_audio(dir / "out.wav").samples;
    // Fatal, because the byte comparison below takes its length from the input and would read past
    // the end of a shorter output.
    ASSERT_EQ(out.size(), signal.size());
    // Bytes are compared because a NaN is not equal to itself, so comparing the vectors would fail
    // even on a perfect copy. It also holds the bypass to the same NaN bits and the same sign of
    // zero.
    EXPECT_EQ(std::memcmp(out.data(), signal.data(), signal.size() * sizeof(float)), 0);
}
