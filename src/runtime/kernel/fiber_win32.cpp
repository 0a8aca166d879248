// Fibers of the system: CreateFiberEx with FIBER_FLAG_FLOAT_SWITCH keeps each fiber's x87 control
// word and MXCSR. Wine ignores that flag, so the switch saves and restores both itself as well
// (a few cycles); a new fiber starts with its creator's. The stack is reserved whole and committed as it grows; the system keeps a guard
// page below the committed part and raises a stack overflow when the reserve is used up, which
// the exception handler reports by its code.

#include "runtime/kernel/fiber.h"

#include <windows.h>

namespace kt2rt::kernel {

// The x87 control word and MXCSR: rounding, precision and exception masks.
struct FpuControl {
    unsigned short x87 = 0x037F;
    unsigned int mxcsr = 0x1F80;
};

class Fiber {
public:
    void* handle = nullptr;
    FpuControl startControl;
    bool threadOwn = false;
    FiberRoutine routine = nullptr;
    void* arg = nullptr;
};

namespace {

Fiber* running = nullptr;
Fiber* threadFiber = nullptr;

FpuControl saveFpuControl() {
    FpuControl c;
    asm volatile("fnstcw %0" : "=m"(c.x87));
    asm volatile("stmxcsr %0" : "=m"(c.mxcsr));
    return c;
}

void loadFpuControl(const FpuControl& c) {
    asm volatile("fldcw %0" : : "m"(c.x87));
    asm volatile("ldmxcsr %0" : : "m"(c.mxcsr));
}

void CALLBACK fiberMain(void* parameter) {
    Fiber* self = static_cast<Fiber*>(parameter);
    loadFpuControl(self->startControl);
    self->routine(self->arg);
    // A routine that returns has nowhere to go: stop here rather than end the thread.
    __builtin_trap();
}

} // namespace

Fiber* convertThreadToFiber() {
    if (!threadFiber) {
        void* handle = ::ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
        // A thread that is a fiber already (made by someone else) is taken as it is.
        if (handle == nullptr && ::GetLastError() == ERROR_ALREADY_FIBER)
            handle = ::GetCurrentFiber();
        if (handle == nullptr) return nullptr;
        threadFiber = new Fiber();
        threadFiber->handle = handle;
        threadFiber->threadOwn = true;
        running = threadFiber;
    }
    return threadFiber;
}

Fiber* createFiber(size_t stackReserve, FiberRoutine routine, void* arg) {
    Fiber* fiber = new Fiber();
    fiber->routine = routine;
    fiber->arg = arg;
    fiber->startControl = saveFpuControl();
    fiber->handle =
        ::CreateFiberEx(64 * 1024, stackReserve, FIBER_FLAG_FLOAT_SWITCH, fiberMain, fiber);
    if (fiber->handle == nullptr) {
        delete fiber;
        return nullptr;
    }
    return fiber;
}

void switchToFiber(Fiber* to) {
    Fiber* from = running ? running : convertThreadToFiber();
    if (to == from || from == nullptr) return;
    const FpuControl mine = saveFpuControl();
    running = to;
    ::SwitchToFiber(to->handle);
    running = from;
    loadFpuControl(mine);
}

void deleteFiber(Fiber* fiber) {
    if (!fiber || fiber == running || fiber == threadFiber) return;
    ::DeleteFiber(fiber->handle);
    delete fiber;
}

// The system tells a stack overflow by its exception code; nothing to look up here.
bool isFiberStackOverflow(const void*, const void*) { return false; }

} // namespace kt2rt::kernel
