// Running a call with floating-point exceptions unmasked and seeing where its first trap
// lands: `snapshot` records what the test wants to compare as memory stands at the trap.
// POSIX: the SIGFPE handler jumps out of the call, and the snapshot is taken after it.
// Windows: a vectored handler takes the snapshot, masks every exception in the faulting
// thread's context and lets the call run on to its end.
#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <functional>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <csetjmp>
#  include <csignal>
#endif

namespace wahkern::test {

namespace fp_trap_detail {
#ifdef _WIN32
inline std::function<void()>* snapshot_at_trap = nullptr;
inline volatile LONG trapped = 0;

inline LONG CALLBACK on_float_trap(EXCEPTION_POINTERS* e)
{
    const DWORD code = e->ExceptionRecord->ExceptionCode;
    if (code != STATUS_FLOAT_MULTIPLE_TRAPS && code != EXCEPTION_FLT_DIVIDE_BY_ZERO) return EXCEPTION_CONTINUE_SEARCH;
    if (!trapped) {
        trapped = 1;
        (*snapshot_at_trap)();
    }
    auto mask_all = [](DWORD& mxcsr) { mxcsr = (mxcsr | 0x1F80u) & ~0x3Fu; };
#  ifdef _WIN64
    // The context holds MXCSR twice, on its own and in the FXSAVE image; wine64 restores
    // the thread from the image.
    mask_all(e->ContextRecord->MxCsr);
    mask_all(e->ContextRecord->FltSave.MxCsr);
#  else
    mask_all(*reinterpret_cast<DWORD*>(e->ContextRecord->ExtendedRegisters + 24));  // FXSAVE image
#  endif
    return EXCEPTION_CONTINUE_EXECUTION;
}
#else
inline sigjmp_buf jump_out;
inline void on_float_trap(int)
{
    siglongjmp(jump_out, 1);
}
#endif
}  // namespace fp_trap_detail

// Runs `call` under MXCSR `entry`; returns whether it trapped, after calling `snapshot`
// at the first trap. MXCSR is the power-up default (0x1F80) afterwards.
template <class Call> bool first_trap(std::uint32_t entry, Call&& call, std::function<void()> snapshot)
{
    namespace d = fp_trap_detail;
#ifdef _WIN32
    d::snapshot_at_trap = &snapshot;
    d::trapped = 0;
    void* handler = AddVectoredExceptionHandler(1, d::on_float_trap);
    _mm_setcsr(entry);
    call();
    _mm_setcsr(0x1F80);
    RemoveVectoredExceptionHandler(handler);
    return d::trapped != 0;
#else
    struct sigaction action {
    }, previous{};
    action.sa_handler = d::on_float_trap;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &previous);
    bool trapped = false;
    if (sigsetjmp(d::jump_out, 1) == 0) {
        _mm_setcsr(entry);
        call();
        _mm_setcsr(0x1F80);
    } else {
        _mm_setcsr(0x1F80);
        trapped = true;
        snapshot();
    }
    sigaction(SIGFPE, &previous, nullptr);
    return trapped;
#endif
}

}  // namespace wahkern::test
