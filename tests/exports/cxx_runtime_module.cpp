// A module that needs the C++ runtime (an exception thrown and caught), for showing that
// check_exports.sh sees it.
#include <stdexcept>

extern "C" int wah_cxx_runtime_user(int x)
{
    try {
        if (x > 0) throw std::runtime_error("positive");
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}
