// An LV2 preset bundle for a fitted pedal, for the project's wah plugins: a folder with
// manifest.ttl and presets.ttl that hosts list among the plugins' presets once it is
// on their LV2 path (~/.lv2/NAME.preset.lv2, for example).
//
// The plugins' controls hold the sweep's ends, Q at each end, the level, the mode and
// the motion; the mix of the resonator's parts comes from a voicing, and the taper has
// no control. So the bundle is the nearest the controls come: the voicing whose mix is
// closest to the fitted one, the level moved by the difference in their mix, every value
// held within its control's range, and the pedal's travel taken as the position (no
// taper). The preset file itself is the full clone.
#pragma once

#include <wahkern/host/designer.h>

#include <string>
#include <vector>

namespace wahwah {

struct Lv2Bundle {
    std::vector<std::string> files;   // written
    std::vector<std::string> losses;  // what the controls could not hold, one line each
};

// Writes the bundle for `settings` named `name` into `directory` (created when missing;
// its files replaced). Throws ToolError naming the folder or file.
Lv2Bundle write_lv2_bundle(const wahkern::WahSettings& settings, const std::string& name, const std::string& directory);

}  // namespace wahwah
