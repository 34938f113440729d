// The processor a benchmark ran on, read from the processor itself: its brand string,
// family, model and stepping (CPUID), and its clock as measured while it runs (a chain of
// dependent integer additions, one a cycle, timed by the steady clock), so that a
// figure says which machine and which clock made it.
#pragma once

#include <cpuid.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace wahkern::bench {

inline std::string processor_brand()
{
    unsigned a, b, c, d;
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000004u) return "unknown processor";
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __get_cpuid(0x80000002u + leaf, &a, &b, &c, &d);
        const unsigned words[4] = {a, b, c, d};
        std::memcpy(brand + 16 * leaf, words, sizeof words);
    }
    std::string s = brand;
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Family and model as the vendors define them (extended fields folded in).
inline std::string processor_signature()
{
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return "no signature";
    const unsigned base_family = (a >> 8) & 0xF, base_model = (a >> 4) & 0xF, stepping = a & 0xF;
    const unsigned family = base_family == 0xF ? base_family + ((a >> 20) & 0xFF) : base_family;
    const unsigned model =
        (base_family == 0x6 || base_family == 0xF) ? (((a >> 16) & 0xF) << 4) + base_model : base_model;
    char buf[96];
    std::snprintf(buf, sizeof buf, "family %u, model %u, stepping %u", family, model, stepping);
    return buf;
}

// Cycles per nanosecond of the core this runs on, the best of a few timed runs.
inline double measured_ghz()
{
    constexpr unsigned long kRounds = 4000000;  // 8 additions each
    double best = 0;
    for (int run = 0; run < 7; ++run) {
        unsigned long x = 0;
        const auto start = std::chrono::steady_clock::now();
        for (unsigned long i = 0; i < kRounds; ++i) {
            __asm__ __volatile__("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                                 "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                                 : "+r"(x));
        }
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, double(kRounds) * 8 / ns);
    }
    return best;
}

inline std::string processor_description()
{
    char clock[48];
    std::snprintf(clock, sizeof clock, "%.2f GHz measured", measured_ghz());
    return processor_brand() + " (" + processor_signature() + "), " + clock;
}

}  // namespace wahkern::bench
