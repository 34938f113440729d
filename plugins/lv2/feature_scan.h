// Finding a host's LV2 features without trusting every entry of its list.
//
// lv2file 0.95 (Debian's) hands instantiate() a list whose last entry points at a
// feature record it never filled in: its URI is whatever was on the stack, and reading
// that as text crashes every plugin that looks through the list. So the plugin copies
// each entry's record and the start of its URI through the kernel (process_vm_readv on
// its own process), which reports memory that is not mapped instead of faulting, and
// skips an entry it cannot read. instantiate() is not the audio thread: system calls are
// allowed there. Where the call itself is refused (a seccomp filter, no such call) the
// entries are read directly, as hosts expect.
#pragma once

#include <lv2/core/lv2.h>

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wahkern::lv2 {

// Copies `n` bytes at `from` in this process to `to`, one page at a time: how many
// could be read before memory that is not mapped, or -1 when the system refuses the
// call itself.
inline long copy_mapped(const void* from, void* to, std::size_t n) noexcept
{
    const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    std::size_t done = 0;
    while (done < n) {
        const auto at = reinterpret_cast<std::uintptr_t>(from) + done;
        const std::size_t in_page = std::size_t(page) - std::size_t(at % std::uintptr_t(page));
        const std::size_t chunk = n - done < in_page ? n - done : in_page;
        iovec local{static_cast<char*>(to) + done, chunk};
        iovec remote{reinterpret_cast<void*>(at), chunk};
        const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (got < 0) return errno == EFAULT ? long(done) : (done == 0 ? -1 : long(done));
        done += std::size_t(got);
        if (std::size_t(got) < chunk) break;
    }
    return long(done);
}

// The data of the feature `uri` in the host's list, or nullptr when it offers none.
// Every URI this is asked about is shorter than kLongestUri.
inline const void* feature_data(const LV2_Feature* const* features, const char* uri) noexcept
{
    constexpr std::size_t kLongestUri = 64;
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
        LV2_Feature record{};
        char text[kLongestUri + 1] = {};
        const long got = copy_mapped(*f, &record, sizeof record);
        if (got < 0) {  // no way to check: read it as it is
            if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
            continue;
        }
        if (std::size_t(got) < sizeof record || !record.URI) continue;
        const long chars = copy_mapped(record.URI, text, kLongestUri);
        if (chars <= 0) continue;
        text[chars] = '\0';
        if (std::strcmp(text, uri) == 0) return record.data;
    }
    return nullptr;
}

}  // namespace wahkern::lv2
