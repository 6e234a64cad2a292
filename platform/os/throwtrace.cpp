// Captures the call stack at every throw, so that the crash log can show where an
// exception came from rather than where it was caught. The C++ runtime's throw entry
// point is wrapped: the stack is saved for this thread, then the real one is called.

#include <dlfcn.h>
#include <execinfo.h>
#include <typeinfo>

namespace wk::os::detail {

constexpr int kMaxFrames = 64;
thread_local void* tThrowFrames[kMaxFrames];
thread_local int tThrowFrameCount = 0;

int throwFrames(void*** frames) {
    *frames = tThrowFrames;
    return tThrowFrameCount;
}

// Referenced from the crash log so that this file is always linked in.
void linkThrowTrace() {}

}  // namespace wk::os::detail

extern "C" {

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

[[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    static CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    wk::os::detail::tThrowFrameCount =
        backtrace(wk::os::detail::tThrowFrames, wk::os::detail::kMaxFrames);
    real(object, type, destroy);
    __builtin_unreachable();
}
}
