// The cost of a frame without Google Benchmark, for builds that have none (i686) and for
// valgrind: runs one variant, mono or stereo, in 256-frame blocks over the benchmark
// signal and prints the best time per frame of several runs. Under callgrind the
// processing functions' instruction counts divided by the frames give instructions per
// frame (bench/instructions.sh).
//
//   wahkern_frame_cost VARIANT mono|stereo batched|frame-by-frame [CALLS] [RUNS]
#include <wahkern/host/variant_loader.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_signal.h"

using namespace wahkern;
using namespace wahkern::bench;

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s VARIANT mono|stereo batched|frame-by-frame [CALLS] [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1], channels = argv[2], loop = argv[3];
    const int calls = argc > 4 ? std::atoi(argv[4]) : 4000;
    const int runs = argc > 5 ? std::atoi(argv[5]) : 7;
    const int block = 256;
    const LoadedVariant variant = loop == "frame-by-frame" ? LoadedVariant::open(name, WAHKERN_FRAME_BY_FRAME_DIR) : LoadedVariant::open(name);

    const std::vector<float> left = guitar_signal(96000, 1), right = guitar_signal(96000, 4);
    WahCoefficients c = designed_block(true);
    WahStereoCoefficients sc = designed_stereo_block(true);
    WahState s{};
    WahStereoState ss{};
    std::vector<float> out_left(block), out_right(block);

    double best = 0;
    for (int run = 0; run < runs; ++run) {
        std::size_t at = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) {
            if (at + block > left.size()) at = 0;
            PortBuffer ins[2] = {{const_cast<float*>(left.data() + at), 1, 1, 0, 0},
                                 {const_cast<float*>(right.data() + at), 1, 1, 0, 0}};
            PortBuffer outs[2] = {{out_left.data(), 1, 1, 0, 0}, {out_right.data(), 1, 1, 0, 0}};
            if (channels == "stereo") {
                variant.stereo()(ins, 2, block, outs, 2, 0, &sc, &ss);
            } else {
                variant.mono()(ins, 1, block, outs, 1, 0, &c, &s);
            }
            at += block;
        }
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                          (double(calls) * block);
        if (run == 0 || ns < best) best = ns;
    }
    std::printf("%s %s %s: %.2f ns/frame (best of %d runs of %d frames)\n", name.c_str(), channels.c_str(),
                loop.c_str(), best, runs, calls * block);
    return 0;
}
