// Writes the designer's presets as preset files, NAME.json each, into a folder: the
// factory presets in the form players keep their own in, from which the Turtle writer
// makes the bundle's LV2 presets. Run at build time: write_preset_files OUTPUT_DIR.
#include <wahkern/host/designer.h>
#include <wahkern/host/preset_file.h>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_preset_files OUTPUT_DIR\n");
        return 2;
    }
    try {
        for (const wahkern::Preset& preset : wahkern::presets()) {
            wahkern::write_preset_file({preset.name, preset.settings},
                                       std::string(argv[1]) + "/" + preset.name + ".json");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_preset_files: %s\n", e.what());
        return 1;
    }
    return 0;
}
