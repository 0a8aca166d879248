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

} // namespace

s32 DisplayList::execute(PendingCallback& out) {
    GeState& s = geState();
    GeDrawBackend& draw = drawBackend();
    u64 executed = 0;
    // The valid region that pc lies in, so that sequential words need no lookup each.
    u32 validFrom = 1;
    u32 validTo = 0;

    for (;;) {
        if (stall != 0 && pc == stall) return kExecStalled;
        if (pc < validFrom || pc >= validTo) {
            if (!isValidGuestAddress(pc)) {
                logMessage(kLogError, "GE", "list %d ran into invalid memory at %08x", index, pc);
                return kExecError;
            }
            validFrom = pc;
            validTo = pc + clampGuestLength(pc, 0x10000000);
        }
        if (++executed > runawayLimit) {
            logMessage(kLogError, "GE", "list %d: runaway execution at %08x, aborting", index, pc);
            return kExecError;
        }
        const u32 w = readWord(pc);
        if (s.traceActive) logMessage(kLogInfo, "GETRACE", "%08x: %08x", pc, w);
        const u8 c = static_cast<u8>(w >> 24);
        const u32 a = w & 0x00FFFFFF;
        if (w != s.registers[c]) s.dirty |= s.dirtyTable[c];
        s.registers[c] = w;

        switch (c) {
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
            bboxResult = (a & 0xFFFF) == 0 ? 1 : (draw.boundingBoxTest(a & 0xFFFF) ? 1 : 0);
            break;
        case kCmdJump: {
            u32 t = listAddress(s, a);
            if (!isValidGuestAddress(t)) {
                logMessage(kLogError, "GE", "JUMP to bad address %08x", t);
                return kExecError;
            }
            pc = t;
            continue;
        }
        case kCmdBoundingBoxJump:
            if (bboxResult == 0) {
                u32 t = listAddress(s, a);
                if (isValidGuestAddress(t)) {
                    pc = t;
                    continue;
                }
            }
            break;
        case kCmdCall: {
            u32 t = listAddress(s, a);
            if (!isValidGuestAddress(t)) {
                logMessage(kLogError, "GE", "CALL to bad address %08x", t);
                return kExecError;
            }
            if (plainFramesOnTop(*this) >= 2) break;
            if (depth >= kCallStackDepth) {
                logMessage(kLogError, "GE", "CALL stack overflow");
                break;
            }
            callStack[depth++] = {pc + 4, s.offset, 0};
            pc = t;
            continue;
        }
        case kCmdReturn:
            if (depth < 1) break;
            --depth;
            s.offset = callStack[depth].savedOffset;
            pc = callStack[depth].returnPc & kAddressMask;
            continue;
        case kCmdEnd: {
            const u32 endPc = pc;
            pc += 4;
            // An END at the first word of a region has no word before it to act on.
            const u32 before = isValidGuestAddress(endPc - 4) ? readWord(endPc - 4) : 0;
            const u8 beforeCommand = static_cast<u8>(before >> 24);
            const u32 v = before & 0xFFFF;
            if (beforeCommand == kCmdFinish) {
                if (signalBehaviour == 3) {
                    out = {callbackId, 0, v, endPc};
                    return kExecPausedByFinish;
                }
                if (signalBehaviour == 8) {
                    pc += 4;
                    signalBehaviour = 0;
                    continue;
                }
                out = {callbackId, 1, v, endPc};
                return kExecFinished;
            }
            if (beforeCommand != kCmdSignal) continue;
            const s32 b = static_cast<s32>((before >> 16) & 0xFF);
            const u32 t = (v << 16) | (a & 0xFFFC);
            u32 target = 0;
            bool call = false;
            switch (b) {
            case 1:
            case 2:
                signalBehaviour = b;
                out = {callbackId, 0, v, endPc};
                return kExecSignal;
            case 3:
                signalBehaviour = 3;
                state = kListPaused;
                continue;
            case 8:
                signalBehaviour = 8;
                continue;
            case 0x10:
            case 0x11:
                target = t;
                call = b == 0x11;
                break;
            case 0x13:
            case 0x14:
                target = t + (endPc - 4);
                call = b == 0x14;
                break;
            case 0x15:
            case 0x16:
                target = (t | ((s.registers[kCmdBase] & 0x000F0000) << 8)) + s.offset;
                call = b == 0x16;
                break;
            case 0x12:
                signalBehaviour = b;
                if (depth >= 1) {
                    --depth;
                    s.offset = callStack[depth].savedOffset;
                    s.registers[kCmdBase] = callStack[depth].savedBase;
                    pc = callStack[depth].returnPc;
                }
                continue;
            default:
                logMessage(kLogWarning, "GE", "unknown signal behaviour %02x (signal %04x)", b, v);
                continue;
            }
            signalBehaviour = b;
            if (call && depth >= kCallStackDepth) continue;
            target &= kAddressMask;
            if (!isValidGuestAddress(target)) return kExecError;
            if (call)
                callStack[depth++] = {endPc + 4, s.offset, s.registers[kCmdBase] | kSignalCallMark};
            pc = target;
            continue;
        }
        case kCmdOffset:
            s.offset = a << 8;
            break;
        case kCmdOrigin:
            s.offset = pc;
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
        pc += 4;
    }
}

void setRunawayLimitForTesting(u64 commands) {
    runawayLimit = commands != 0 ? commands : kRunawayLimit;
}

} // namespace kt2rt::gpu
