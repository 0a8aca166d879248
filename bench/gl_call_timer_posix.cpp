/*
 * Adds up the wall time and number of GL calls by standing between the caller and the driver on
 * two routes. Calls through the runtime's function table reach wrappers that installGlCallTimer
 * swaps into its slots, while the GL 1.1 calls reach the extern "C" definitions at the end, which
 * look up the real function by name. Both routes hold a CallScope around the real call, and its
 * destructor adds to the shared sums that the getters read. Skipped draws and uploads return
 * before a scope exists, so they add neither time nor a count.
 */
#include "gl_call_timer.h"

#include <dlfcn.h>
#include <time.h>

#include <chrono>
#include <type_traits>

#include "runtime/host/gl_functions.h"

namespace kt3bench {
namespace {

using Clock = std::chrono::steady_clock;

// Plain fields without a lock, so the timed calls and the getters belong on one thread. The draw
// and upload seconds are also part of seconds: a 2 ms draw adds 0.002 to both.
struct Sums {
    double seconds = 0;
    double drawSeconds = 0;
    double uploadSeconds = 0;
    std::uint64_t calls = 0;
    bool skip = false;
};
Sums sums;

// Times one call from construction to destruction.
class CallScope {
public:
    // part, when given, is a sum of one kind of call that the time also goes to.
    explicit CallScope(double* part = nullptr) : part_(part) {}
    ~CallScope() {
        const double s = std::chrono::duration<double>(Clock::now() - start_).count();
        sums.seconds += s;
        if (part_ != nullptr) *part_ += s;
        ++sums.calls;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    double* part_;
    Clock::time_point start_ = Clock::now();
};

// One wrapper per table slot, keeping the driver's entry point it replaced.
template <auto Slot, typename F>
struct Wrapped;
// Slot is a template argument so that two table entries with the same signature still get separate
// real pointers.
template <auto Slot, typename R, typename... A>
struct Wrapped<Slot, R (*)(A...)> {
    static inline R (*real)(A...) = nullptr;
    static R call(A... a) {
        CallScope scope;
        // The scope ends after the real call has returned, and this form also works when R is
        // void.
        return real(a...);
    }
};

void bufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    if (sums.skip) return;
    CallScope scope(&sums.uploadSeconds);
    Wrapped<&kt2rt::host::GlFunctions::BufferData, PFNGLBUFFERDATAPROC>::real(target, size, data,
                                                                              usage);
}

template <typename F>
F next(const char* name) {
    // RTLD_NEXT searches the objects loaded after this one; a default lookup could find the
    // definitions below and make them call themselves.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

void installGlCallTimer() {
    kt2rt::host::GlFunctions& f = kt2rt::host::glFunctions;
#define KT3_WRAP_SLOT(type, name) \
    Wrapped<&kt2rt::host::GlFunctions::name, type>::real = f.name; \
    f.name = &Wrapped<&kt2rt::host::GlFunctions::name, type>::call;
    // Each slot's old pointer is saved before it is overwritten. A second run would save the
    // wrappers as the real functions, and calls would recurse without end.
    KT2_GL_FUNCTIONS(KT3_WRAP_SLOT)
#undef KT3_WRAP_SLOT
    f.BufferData = &bufferData;
}

void resetGlCallTime() {
    // Skipping is a setting, not a sum, so it survives the reset.
    const bool skip = sums.skip;
    sums = Sums{};
    sums.skip = skip;
}

double glCallSeconds() { return sums.seconds; }
std::uint64_t glCallCount() { return sums.calls; }
double glDrawSeconds() { return sums.drawSeconds; }
double glUploadSeconds() { return sums.uploadSeconds; }
void skipGlDraws(bool skip) { sums.skip = skip; }

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace kt3bench

// The GL 1.1 calls of the draw path, defined here in front of the system's GL library.
#define KT3_TIMED_GL(name, params, args) \
    extern "C" void name params { \
        static const auto real = kt3bench::next<void(*) params>(#name); \
        kt3bench::CallScope scope; \
        real args; \
    }
KT3_TIMED_GL(glEnable, (GLenum cap), (cap))
KT3_TIMED_GL(glDisable, (GLenum cap), (cap))
KT3_TIMED_GL(glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
KT3_TIMED_GL(glLogicOp, (GLenum op), (op))
KT3_TIMED_GL(glDepthFunc, (GLenum func), (func))
KT3_TIMED_GL(glDepthMask, (GLboolean on), (on))
KT3_TIMED_GL(glStencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))
KT3_TIMED_GL(glStencilOp, (GLenum fail, GLenum zfail, GLenum pass), (fail, zfail, pass))
KT3_TIMED_GL(glStencilMask, (GLuint mask), (mask))
KT3_TIMED_GL(glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))
KT3_TIMED_GL(glBindTexture, (GLenum target, GLuint texture), (target, texture))
KT3_TIMED_GL(glTexParameteri, (GLenum target, GLenum name, GLint value), (target, name, value))
KT3_TIMED_GL(glTexParameterf, (GLenum target, GLenum name, GLfloat value), (target, name, value))
KT3_TIMED_GL(glLineWidth, (GLfloat width), (width))
#undef KT3_TIMED_GL

extern "C" void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    // Looked up once, on the first call, and before the scope starts, so the lookup is not timed.
    static const auto real = kt3bench::next<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
    if (kt3bench::sums.skip) return;
    kt3bench::CallScope scope(&kt3bench::sums.drawSeconds);
    real(mode, first, count);
}
