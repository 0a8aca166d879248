// The command interpreter. Each word is stored in the register file (setting the dirty bits its
// command owns when it changed) and then acted on; only flow control, matrix streaming and the
// drawing and transfer commands do more than the store. Flow control:
//
//   JUMP t / BJUMP t      pc = list address of t (BJUMP only after a failed bounding box)
//   CALL t / RET          32 return frames shared with signal calls; plain calls nest at most
//                         two deep above the newest signal call
//   SIGNAL b v; END e     b picks a handler call, a pause, a jump, a call or a return
//   FINISH v; END         the list ends (or pauses, or skips a word) by the last signal
//
// The word before an END decides what the END does; an END after anything else does nothing.

#include "runtime/gpu/display_list.h"

#include <cstring>

#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/gpu/ge_draw.h"
#include "runtime/gpu/ge_state.h"

namespace kt2rt::gpu {
namespace {

constexpr u32 kAddressMask = 0x0FFFFFFF;
constexpr u64 kRunawayLimit = 50'000'000;
// Commands one execute may run; a fuzzer lowers it to spend its time on many lists.
u64 runawayLimit = kRunawayLimit;
constexpr u32 kSignalCallMark = 0x10000000;

bool immediateModeWarned = false;

inline u32 readWord(u32 address) {
    u32 w;
    std::memcpy(&w, guestPointer(address), 4);
    return w;
}

inline u32 baseBits(const GeState& s) { return (s.registers[kCmdBase] & 0x00FF0000) << 8; }

inline u32 listAddress(const GeState& s, u32 a) {
    return ((baseBits(s) | (a & 0x00FFFFFC)) + s.offset) & kAddressMask;
}

inline u32 dataAddress(const GeState& s, u32 a) {
    return ((baseBits(s) | a) + s.offset) & kAddressMask;
}

// A data word of a streamed matrix: store it at the number register's index and count on.
inline void streamMatrix(GeState& s, u8 numberCommand, float* matrix, u32 entries, u32 indexMask,
                         u32 a) {
    u32 i = s.registers[numberCommand] & indexMask;
    if (i < entries) matrix[i] = geFloat(a);
    s.registers[numberCommand] = ((i + 1) & indexMask) | (u32(numberCommand) << 24);
}

// Plain CALL frames above the newest signal-call frame.
int plainFramesOnTop(const DisplayList& l) {
    int n = 0;
    for (int i = l.depth - 1; i >= 0 && l.callStack[i].savedBase == 0; --i) ++n;
    return n;
}

// What a command returns when the list goes on at the pc it left; anything else is an
// ExecuteResult that stops the list.
constexpr s32 kGoOn = -1;

// Whether the word at pc may be read: not past the memory that is there, nor past the runaway
// limit. The valid region that pc lies in is kept, so that sequential words need no lookup each.
struct WordWindow {
    u64 executed = 0;
    u32 validFrom = 1;
    u32 validTo = 0;

    bool mayRead(const DisplayList& l) {
        if (l.pc < validFrom || l.pc >= validTo) {
            if (!isValidGuestAddress(l.pc)) {
                logMessage(kLogError, "GE", "list %d ran into invalid memory at %08x", l.index,
                           l.pc);
                return false;
            }
            validFrom = l.pc;
            validTo = l.pc + clampGuestLength(l.pc, 0x10000000);
        }
        if (++executed > runawayLimit) {
            logMessage(kLogError, "GE", "list %d: runaway execution at %08x, aborting", l.index,
                       l.pc);
            return false;
        }
        return true;
    }
};

// The word at pc into the register file, with the dirty bits of its command when it changed.
inline u32 storeWord(GeState& s, u32 pc) {
    const u32 w = readWord(pc);
    if (s.traceActive) logMessage(kLogInfo, "GETRACE", "%08x: %08x", pc, w);
    const u8 c = static_cast<u8>(w >> 24);
    if (w != s.registers[c]) s.dirty |= s.dirtyTable[c];
    s.registers[c] = w;
    return w;
}

inline s32 jump(DisplayList& l, const GeState& s, u32 a) {
    const u32 t = listAddress(s, a);
    if (!isValidGuestAddress(t)) {
        logMessage(kLogError, "GE", "JUMP to bad address %08x", t);
        return kExecError;
    }
    l.pc = t;
    return kGoOn;
}

// Taken only after a failed bounding box; a target outside memory is passed over.
inline s32 boundingBoxJump(DisplayList& l, const GeState& s, u32 a) {
    const u32 t = listAddress(s, a);
    l.pc = l.bboxResult == 0 && isValidGuestAddress(t) ? t : l.pc + 4;
    return kGoOn;
}

// Passed over when two plain calls already sit above the newest signal call, or the stack is full.
inline s32 call(DisplayList& l, const GeState& s, u32 a) {
    const u32 t = listAddress(s, a);
    if (!isValidGuestAddress(t)) {
        logMessage(kLogError, "GE", "CALL to bad address %08x", t);
        return kExecError;
    }
    if (plainFramesOnTop(l) >= 2) {
        l.pc += 4;
        return kGoOn;
    }
    if (l.depth >= kCallStackDepth) {
        logMessage(kLogError, "GE", "CALL stack overflow");
        l.pc += 4;
        return kGoOn;
    }
    l.callStack[l.depth++] = {l.pc + 4, s.offset, 0};
    l.pc = t;
    return kGoOn;
}

// An empty stack passes the RET over.
inline s32 returnFromCall(DisplayList& l, GeState& s) {
    if (l.depth < 1) {
        l.pc += 4;
        return kGoOn;
    }
    --l.depth;
    s.offset = l.callStack[l.depth].savedOffset;
    l.pc = l.callStack[l.depth].returnPc & kAddressMask;
    return kGoOn;
}

// FINISH v; END: the list ends, or pauses after signal 3, or skips a word after signal 8.
s32 endAfterFinish(DisplayList& l, u32 v, u32 endPc, PendingCallback& out) {
    if (l.signalBehaviour == 3) {
        out = {l.callbackId, 0, v, endPc};
        return kExecPausedByFinish;
    }
    if (l.signalBehaviour == 8) {
        l.pc += 4;
        l.signalBehaviour = 0;
        return kGoOn;
    }
    out = {l.callbackId, 1, v, endPc};
    return kExecFinished;
}

// A signal's return (0x12): back to the newest frame with its OFFSET and BASE.
void returnFromSignalCall(DisplayList& l, GeState& s) {
    if (l.depth < 1) return;
    --l.depth;
    s.offset = l.callStack[l.depth].savedOffset;
    s.registers[kCmdBase] = l.callStack[l.depth].savedBase;
    l.pc = l.callStack[l.depth].returnPc;
}

// SIGNAL b v; END e: behaviour b asks for a handler call (1, 2), pauses (3), skips a word at the
// next FINISH's END (8), jumps or calls to an absolute (0x10, 0x11), relative (0x13, 0x14) or
// BASE-relative (0x15, 0x16) target, or returns (0x12).
s32 endAfterSignal(DisplayList& l, GeState& s, u32 before, u32 a, u32 endPc, PendingCallback& out) {
    const s32 b = static_cast<s32>((before >> 16) & 0xFF);
    const u32 v = before & 0xFFFF;
    const u32 t = (v << 16) | (a & 0xFFFC);
    u32 target = 0;
    bool isCall = false;
    switch (b) {
    case 1:
    case 2:
        l.signalBehaviour = b;
        out = {l.callbackId, 0, v, endPc};
        return kExecSignal;
    case 3:
        l.signalBehaviour = 3;
        l.state = kListPaused;
        return kGoOn;
    case 8:
        l.signalBehaviour = 8;
        return kGoOn;
    case 0x10:
    case 0x11:
        target = t;
        isCall = b == 0x11;
        break;
    case 0x13:
    case 0x14:
        target = t + (endPc - 4);
        isCall = b == 0x14;
        break;
    case 0x15:
    case 0x16:
        target = (t | ((s.registers[kCmdBase] & 0x000F0000) << 8)) + s.offset;
        isCall = b == 0x16;
        break;
    case 0x12:
        l.signalBehaviour = b;
        returnFromSignalCall(l, s);
        return kGoOn;
    default:
        logMessage(kLogWarning, "GE", "unknown signal behaviour %02x (signal %04x)", b, v);
        return kGoOn;
    }
    l.signalBehaviour = b;
    if (isCall && l.depth >= kCallStackDepth) return kGoOn;
    target &= kAddressMask;
    if (!isValidGuestAddress(target)) return kExecError;
    if (isCall)
        l.callStack[l.depth++] = {endPc + 4, s.offset, s.registers[kCmdBase] | kSignalCallMark};
    l.pc = target;
    return kGoOn;
}

// pc moves past the END before the word before it is acted on; after any other word the END does
// nothing.
s32 end(DisplayList& l, GeState& s, u32 a, PendingCallback& out) {
    const u32 endPc = l.pc;
    l.pc += 4;
    // An END at the first word of a region has no word before it to act on.
    const u32 before = isValidGuestAddress(endPc - 4) ? readWord(endPc - 4) : 0;
    const u8 beforeCommand = static_cast<u8>(before >> 24);
    if (beforeCommand == kCmdFinish) return endAfterFinish(l, before & 0xFFFF, endPc, out);
    if (beforeCommand == kCmdSignal) return endAfterSignal(l, s, before, a, endPc, out);
    return kGoOn;
}

// What a command does besides its store: flow control leaves pc where the list goes on or stops
// the list; any other command acts (most do nothing more) and the list goes on at the next word.
// One switch for all, so that a command costs one dispatch.
inline s32 runCommand(DisplayList& l, GeState& s, GeDrawBackend& draw, u32 w,
                      PendingCallback& out) {
    const u8 c = static_cast<u8>(w >> 24);
    const u32 a = w & 0x00FFFFFF;
    switch (c) {
    case kCmdJump:
        return jump(l, s, a);
    case kCmdBoundingBoxJump:
        return boundingBoxJump(l, s, a);
    case kCmdCall:
        return call(l, s, a);
    case kCmdReturn:
        return returnFromCall(l, s);
    case kCmdEnd:
        return end(l, s, a, out);
    case kCmdVertexAddress:
        s.vertexAddress = dataAddress(s, a);
        break;
    case kCmdIndexAddress:
        s.indexAddress = dataAddress(s, a);
        break;
    case kCmdPrim:
        draw.drawPrim(a);
        break;
    case kCmdBezier:
        draw.drawBezier(a);
        break;
    case kCmdSpline:
        draw.drawSpline(a);
        break;
    case kCmdBoundingBox:
        l.bboxResult = (a & 0xFFFF) == 0 ? 1 : (draw.boundingBoxTest(a & 0xFFFF) ? 1 : 0);
        break;
    case kCmdOffset:
        s.offset = a << 8;
        break;
    case kCmdOrigin:
        s.offset = l.pc;
        break;
    case kCmdBoneData:
        streamMatrix(s, kCmdBoneNumber, s.boneMatrices, 96, 0x7F, a);
        break;
    case kCmdWorldData:
        streamMatrix(s, kCmdWorldNumber, s.worldMatrix, 12, 0xF, a);
        break;
    case kCmdViewData:
        streamMatrix(s, kCmdViewNumber, s.viewMatrix, 12, 0xF, a);
        break;
    case kCmdProjectionData:
        streamMatrix(s, kCmdProjectionNumber, s.projectionMatrix, 16, 0xF, a);
        break;
    case kCmdTexgenData:
        streamMatrix(s, kCmdTexgenNumber, s.texgenMatrix, 12, 0xF, a);
        break;
    case kCmdClutLoad:
        draw.loadClut();
        break;
    case kCmdTextureFlush:
        s.dirty |= kDirtyTexture;
        break;
    case kCmdTransferStart:
        draw.blockTransfer();
        break;
    default:
        if (c >= kCmdMorphWeight0 && c < kCmdMorphWeight0 + 8) {
            s.morphWeights[c - kCmdMorphWeight0] = geFloat(a);
        } else if (c >= kCmdImmediateFirst && c <= kCmdImmediateLast && !immediateModeWarned) {
            immediateModeWarned = true;
            logMessage(kLogWarning, "GE", "immediate-mode vertex commands are not supported");
        }
        break;
    }
    l.pc += 4;
    return kGoOn;
}

} // namespace

s32 DisplayList::execute(PendingCallback& out) {
    GeState& s = geState();
    GeDrawBackend& draw = drawBackend();
    WordWindow window;
    for (;;) {
        // 1. The stall address, memory that is not there and a runaway list stop it.
        if (stall != 0 && pc == stall) return kExecStalled;
        if (!window.mayRead(*this)) return kExecError;
        // 2. Every word is stored in the register file first.
        const u32 w = storeWord(s, pc);
        // 3. Then its command acts; the list goes on at the pc it leaves, or stops.
        const s32 result = runCommand(*this, s, draw, w, out);
        if (result != kGoOn) return result;
    }
}

void setRunawayLimitForTesting(u64 commands) {
    runawayLimit = commands != 0 ? commands : kRunawayLimit;
}

} // namespace kt2rt::gpu
