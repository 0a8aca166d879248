// Fibers on Boost.Context's fcontext: a symmetric switch is one jump_fcontext, which saves the
// callee-saved registers, the x87 control word and MXCSR on the old stack and restores them from
// the new one. The resumed side learns the context it came from out of the transfer and stores
// it back into the fiber it left, so any fiber can switch to any other.
//
// Stacks are private anonymous mappings with no swap reserved: the kernel commits pages as they
// are touched. The lowest page is inaccessible, so an overflow faults instead of corrupting the
// neighbouring mapping.
//
// Under AddressSanitizer every switch is announced, or it would take the other stack for a
// wild overflow of this one; a deleted fiber's stack is unpoisoned, since frames that were never
// unwound leave their redzones behind for whatever is mapped there next.

#include "runtime/kernel/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include <boost/context/detail/fcontext.hpp>

#if defined(__SANITIZE_ADDRESS__)
#define KT2_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KT2_FIBER_ASAN 1
#endif
#endif
#if defined(KT2_FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace ctx = boost::context::detail;

namespace kt2rt::kernel {

class Fiber {
public:
    ctx::fcontext_t context = nullptr; // where the fiber resumes; null while it runs
    void* mapping = nullptr;           // stack mapping including the guard page; null: a thread's
    size_t mappingSize = 0;
    FiberRoutine routine = nullptr;
    void* arg = nullptr;
    // The stack's bounds as the sanitizer wants them; learnt on the first switch away for a
    // thread's own stack.
    const void* stackBottom = nullptr;
    size_t stackSize = 0;
};

namespace {

Fiber* running = nullptr;
Fiber* threadFiber = nullptr;

#if defined(KT2_FIBER_ASAN)
inline void beforeSwitch(void** fakeStack, const Fiber* to) {
    __sanitizer_start_switch_fiber(fakeStack, to->stackBottom, to->stackSize);
}
inline void afterSwitch(void* fakeStack, Fiber* from) {
    __sanitizer_finish_switch_fiber(fakeStack, &from->stackBottom, &from->stackSize);
}
#else
inline void beforeSwitch(void**, const Fiber*) {}
inline void afterSwitch(void*, Fiber*) {}
#endif

// Whoever jumped here passed its own fiber; its context is where it will resume.
inline void arrived(ctx::transfer_t from, void* fakeStack) {
    Fiber* source = static_cast<Fiber*>(from.data);
    source->context = from.fctx;
    afterSwitch(fakeStack, source);
}

void fiberMain(ctx::transfer_t from) {
    arrived(from, nullptr);
    running->routine(running->arg);
    // A routine that returns has nowhere to go: stop here rather than run off the stack.
    __builtin_trap();
}

size_t pageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// The guard pages of the live fiber stacks, for the crash handler; a slot holds a page address
// or 0. A fiber beyond the last slot still works, its overflow is only reported as a plain fault.
constexpr size_t kGuardSlots = 1024;
// A frame this large below the guard page still counts as an overflow of that stack.
constexpr uintptr_t kOverflowReach = 1 << 20;
std::atomic<uintptr_t> guardPages[kGuardSlots];
std::atomic<uintptr_t> guardSize{0};

void rememberGuardPage(void* page) {
    guardSize.store(pageSize(), std::memory_order_relaxed);
    for (std::atomic<uintptr_t>& slot : guardPages) {
        uintptr_t expected = 0;
        if (slot.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(page))) return;
    }
}

void forgetGuardPage(void* page) {
    for (std::atomic<uintptr_t>& slot : guardPages) {
        uintptr_t expected = reinterpret_cast<uintptr_t>(page);
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

} // namespace

Fiber* convertThreadToFiber() {
    if (!threadFiber) {
        threadFiber = new Fiber();
        running = threadFiber;
    }
    return threadFiber;
}

Fiber* createFiber(size_t stackReserve, FiberRoutine routine, void* arg) {
    const size_t page = pageSize();
    size_t usable = (stackReserve + page - 1) / page * page;
    size_t total = usable + page;
    void* mapping = ::mmap(nullptr, total, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    if (::mprotect(mapping, page, PROT_NONE) != 0) {
        ::munmap(mapping, total);
        return nullptr;
    }
    Fiber* fiber = new Fiber();
    fiber->mapping = mapping;
    fiber->mappingSize = total;
    fiber->routine = routine;
    fiber->arg = arg;
    rememberGuardPage(mapping);
    fiber->stackBottom = static_cast<char*>(mapping) + page;
    fiber->stackSize = usable;
    // make_fcontext takes the top of the stack and copies the caller's x87 and MXCSR state.
    fiber->context = ctx::make_fcontext(static_cast<char*>(mapping) + total, usable, fiberMain);
    return fiber;
}

void switchToFiber(Fiber* to) {
    Fiber* from = running ? running : convertThreadToFiber();
    if (to == from) return;
    running = to;
    void* fakeStack = nullptr;
    beforeSwitch(&fakeStack, to);
    ctx::fcontext_t target = to->context;
    to->context = nullptr;
    arrived(ctx::jump_fcontext(target, from), fakeStack);
    running = from;
}

void deleteFiber(Fiber* fiber) {
    if (!fiber || fiber == running || fiber == threadFiber) return;
#if defined(KT2_FIBER_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(fiber->stackBottom, fiber->stackSize);
#endif
    forgetGuardPage(fiber->mapping);
    ::munmap(fiber->mapping, fiber->mappingSize);
    delete fiber;
}

bool isFiberStackOverflow(const void* faultAddress, const void* stackPointer) {
    uintptr_t page = guardSize.load(std::memory_order_relaxed);
    uintptr_t fault = reinterpret_cast<uintptr_t>(faultAddress);
    uintptr_t sp = reinterpret_cast<uintptr_t>(stackPointer);
    for (const std::atomic<uintptr_t>& slot : guardPages) {
        uintptr_t guard = slot.load(std::memory_order_relaxed);
        if (guard == 0) continue;
        if (fault >= guard && fault < guard + page) return true;
        if (sp < guard + page && sp + kOverflowReach >= guard) return true;
    }
    return false;
}

} // namespace kt2rt::kernel
