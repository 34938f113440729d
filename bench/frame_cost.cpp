// The cost of a frame without Google Benchmark, for builds that have none (i686) and for
// valgrind: runs one variant, mono or stereo, in blocks over the benchmark signal and
// prints the best time per frame of several runs. Under callgrind the processing
// functions' instruction counts divided by the frames give instructions per frame
// (bench/instructions.sh). --machine prints the processor it runs on instead.
//
//   wahkern_frame_cost VARIANT mono|stereo batched|frame-by-frame [CALLS] [RUNS] [--block=N] [--manual] [--silent]
//                     [--from=DIR]
//   wahkern_frame_cost --machine
//
// --block: frames per call (default 256); --manual: manual mode with the pedal moved
// once per block, as a host does (default auto mode); --silent: the silent tail, the
// frames after a second of tone has died away, instead of the tone; --from: the batched
// library from DIR (another build, for a side-by-side run) instead of the build's own.
#include <wahkern/host/variant_loader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_signal.h"
#include "processor.h"

using namespace wahkern;
using namespace wahkern::bench;

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    int block = 256;
    bool manual = false, silent = false;
    std::string from;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--machine") {
            std::printf("%s\n", processor_description().c_str());
            return 0;
        }
        if (a.rfind("--block=", 0) == 0)
            block = std::atoi(a.c_str() + 8);
        else if (a == "--manual")
            manual = true;
        else if (a == "--silent")
            silent = true;
        else if (a.rfind("--from=", 0) == 0)
            from = a.substr(7);
        else
            positional.push_back(a);
    }
    if (positional.size() < 3 || block < 1 || block > 96000) {
        std::fprintf(stderr,
                     "usage: %s VARIANT mono|stereo batched|frame-by-frame [CALLS] [RUNS] [--block=N (1..96000)]"
                     " [--manual] [--silent] [--from=DIR]\n       %s --machine\n",
                     argv[0], argv[0]);
        return 2;
    }
    const std::string name = positional[0], channels = positional[1], loop = positional[2];
    const int runs = positional.size() > 4 ? std::atoi(positional[4].c_str()) : 7;
    // About a million frames a run, whatever the block.
    const int calls = positional.size() > 3 ? std::atoi(positional[3].c_str()) : std::max(1, (1 << 20) / block);
    const LoadedVariant variant = loop == "frame-by-frame" ? LoadedVariant::open(name, WAHKERN_FRAME_BY_FRAME_DIR)
                                                           : LoadedVariant::open(name, from);

    const std::vector<float> tone_left = guitar_signal(96000, 1), tone_right = guitar_signal(96000, 4);
    const std::vector<float> silence(96000, 0.0f);
    const std::vector<float>& left = silent ? silence : tone_left;
    const std::vector<float>& right = silent ? silence : tone_right;
    WahCoefficients c = designed_block(!manual);
    WahStereoCoefficients sc = designed_stereo_block(!manual);
    WahState s{};
    WahStereoState ss{};
    std::vector<float> out_left(static_cast<std::size_t>(block)), out_right(static_cast<std::size_t>(block));
    auto call = [&](const float* l, const float* r, std::size_t at) {
        PortBuffer ins[2] = {{const_cast<float*>(l), 1, 1, 0, 0}, {const_cast<float*>(r), 1, 1, 0, 0}};
        PortBuffer outs[2] = {{out_left.data(), 1, 1, 0, 0}, {out_right.data(), 1, 1, 0, 0}};
        if (manual) c.manual_position = sc.shared.manual_position = pedal_position(at);
        if (channels == "stereo") {
            variant.stereo()(ins, 2, block, outs, 2, 0, &sc, &ss);
        } else {
            variant.mono()(ins, 1, block, outs, 1, 0, &c, &s);
        }
    };
    if (silent) {
        // A second of tone first: the tail is what it leaves in the state.
        for (std::size_t at = 0; at + std::size_t(block) <= 48000; at += std::size_t(block)) {
            call(tone_left.data() + at, tone_right.data() + at, at);
        }
    }

    double best = 0;
    for (int run = 0; run < runs; ++run) {
        std::size_t at = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) {
            if (at + std::size_t(block) > left.size()) at = 0;
            call(left.data() + at, right.data() + at, at);
            at += std::size_t(block);
        }
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                          (double(calls) * block);
        if (run == 0 || ns < best) best = ns;
    }
    std::printf("%s %s %s: %.2f ns/frame (best of %d runs of %d frames)\n", name.c_str(), channels.c_str(),
                loop.c_str(), best, runs, calls * block);
    return 0;
}
