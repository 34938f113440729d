// Faust's standard-library wah effects as benchmark peers: ve.crybaby (a pedal) and
// ve.autowah (an envelope-driven wah). Their C++ is generated from peers/*.dsp at build
// time by Debian's faust; WAHKERN_BENCH_FAUST says whether it was.
#pragma once

#if WAHKERN_BENCH_FAUST
#  include <faust/dsp/dsp.h>
#  include <faust/gui/UI.h>
#  include <faust/gui/meta.h>

#  include "faust_slider.h"

// Generated code, compiled as it comes.
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wunused-parameter"
#  include "faust_crybaby.h"
#  include "faust_autowah.h"
#  pragma GCC diagnostic pop
#endif
