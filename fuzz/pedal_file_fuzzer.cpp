// libFuzzer target: wahwah's pedal-file reader (tools/wahwah/effect_run.h,
// read_pedal_file) on files of any bytes. Reading either gives pedal points or throws
// ToolError with one printable line (anything else thrown, or a crash, is a finding).
// Points it gives are a curve the tool can play: at least one, times finite, not
// negative and never going back, positions from 0 to 1, and every position the curve
// answers between and around them is within 0 to 1 too.
#include "audio_file.h"
#include "effect_run.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "pedal_file_fuzzer: %s\n", what.c_str());
    std::abort();
}

// One file for every input of this process, rewritten each time.
const std::string& scratch_file()
{
    static const std::string path = [] {
        char name[] = "/tmp/wahkern-pedal-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) fail("cannot create a scratch file");
        close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = scratch_file();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) fail("cannot write the scratch file");
    wahwah::Automation a;
    std::string note;
    try {
        a = wahwah::read_pedal_file(path, &note);
    } catch (const wahwah::ToolError& e) {
        for (const char* c = e.what(); *c; ++c) {
            const unsigned char u = static_cast<unsigned char>(*c);
            if (u < 0x20 || u == 0x7F) fail(std::string("a control character in the message: ") + e.what());
        }
        return 0;
    }
    for (const char* c = note.c_str(); *c; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20) fail("a control character in the header note: " + note);
    }
    if (a.points.empty()) fail("no points, and no error");
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        const auto [t, p] = a.points[i];
        if (!std::isfinite(t) || t < 0) fail("time " + std::to_string(t));
        if (!(p >= 0 && p <= 1)) fail("position " + std::to_string(p));
        if (i > 0 && t < a.points[i - 1].first) fail("time goes back");
    }
    const double last = a.points.back().first;
    for (double s : {-1.0, 0.0, last / 3, last / 2, last, last + 1}) {
        const double p = a.position_at(s, 0.5);
        if (!(p >= 0 && p <= 1)) fail("position_at(" + std::to_string(s) + ") = " + std::to_string(p));
    }
    return 0;
}
