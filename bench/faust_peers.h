// Faust's standard-library wah effects as benchmark peers: ve.crybaby (a pedal) and
// ve.autowah (an envelope-driven wah). Their C++ is generated from peers/*.dsp at build
// time by Debian's faust; WAHKERN_BENCH_FAUST says whether it was.
#pragma once

#if WAHKERN_BENCH_FAUST
#  include <faust/dsp/dsp.h>
#  include <faust/gui/UI.h>
#  include <faust/gui/meta.h>

// Generated code, compiled as it comes.
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wunused-parameter"
#  include "faust_crybaby.h"
#  include "faust_autowah.h"
#  pragma GCC diagnostic pop

namespace wahkern::bench {

// Finds the one slider of a generated effect, so the benchmark can move it.
class SliderFinder : public UI {
public:
    FAUSTFLOAT* zone = nullptr;
    void openTabBox(const char*) override {}
    void openHorizontalBox(const char*) override {}
    void openVerticalBox(const char*) override {}
    void closeBox() override {}
    void addButton(const char*, FAUSTFLOAT*) override {}
    void addCheckButton(const char*, FAUSTFLOAT*) override {}
    void addVerticalSlider(const char*, FAUSTFLOAT* z, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT) override
    {
        zone = z;
    }
    void addHorizontalSlider(const char*, FAUSTFLOAT* z, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT) override
    {
        zone = z;
    }
    void addNumEntry(const char*, FAUSTFLOAT* z, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT) override { zone = z; }
    void addHorizontalBargraph(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT) override {}
    void addVerticalBargraph(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT) override {}
    void addSoundfile(const char*, const char*, Soundfile**) override {}
};

}  // namespace wahkern::bench
#endif
