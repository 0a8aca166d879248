// The command interpreter: lists written into guest memory and executed on one slot.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ge_fixture.h"
#include "runtime/gpu/display_list.h"

namespace {

namespace g = kt2rt::gpu;
using kt2test::cmd;
using kt2test::kEnd;
using kt2test::kFinish;
using kt2test::mark;
using kt2test::signalWord;

// Runs short display lists from guest memory through the interpreter and checks what they leave
// behind. A test writes command words with put or writeWord, calls execute on slot 0, and then
// compares the result code, the marks and draw calls the recorder collected, the callback data in
// out, and the GE state. execute resets the slot and OFFSET but not the GE registers, so a BASE
// set by one run still holds in the next unless the test resets the state. The blocks lie 0x100
// bytes apart, room for 64 words each.
constexpr u32 kA = 0x08900000;
constexpr u32 kB = kA + 0x100;
constexpr u32 kC = kA + 0x200;
constexpr u32 kD = kA + 0x300;
constexpr u32 kE = kA + 0x400;
constexpr u32 kF = kA + 0x500;
constexpr u32 kNop = 0;
// BASE with the address bits 24-27 of the lists above.
constexpr u32 kBase = cmd(0x10, 0x080000);
// The operand supplies address bits 0 to 23 and BASE adds bits 24 to 27, so lists run kBase before
// such a jump: 0x900100 with 0x08000000 gives kB.
constexpr u32 jump(u32 command, u32 target) { return cmd(command, target); }

struct Block {
    u32 address;
    std::vector<u32> words;
};

// One list program and what its run must produce. marks holds the values of the mark commands in
// the order they ran, so it shows the path taken: a mark missing from it was jumped over or not
// reached.
struct FlowCase {
    const char* name;
    std::vector<Block> blocks;
    s32 result;
    std::vector<u32> marks;
    std::string log = {}; // a line the run must log; empty: no GE warning or error
    // Address whose word the run must stop in front of; 0 means no stall.
    u32 stall = 0;
    // The recorder's answer to a bounding box test; after a false one the next BJUMP is taken.
    bool boxVisible = true;
    u32 start = kA;
};

class Interpreter : public kt2test::GeTest {
protected:
    // Runs slot 0 from start the way the queue does.
    s32 execute(u32 start, u32 stall = 0) {
        // A blank slot drops the call stack, position and signal behaviour of the run before.
        g::DisplayList& l = g::displayListSlot(0);
        l = g::DisplayList{};
        l.index = 0;
        l.start = l.pc = start;
        l.stall = stall;
        // The id turns up again in out.callbackId. The bboxResult of 1 below stands for a visible
        // box, the case in which BJUMP falls through.
        l.callbackId = 3;
        l.bboxResult = 1;
        l.state = g::kListRunning;
        // OFFSET lives in the GE state and not in the slot, so the blank slot above does not clear
        // it.
        g::geState().offset = 0;
        return l.execute(out);
    }
    g::DisplayList& list() { return g::displayListSlot(0); }

    g::PendingCallback out;
};

// Signal cases build their target from two words. For behaviour 0x10 the SIGNAL operand 0x0890 is
// the upper half and the END operand 0x0100 the lower, giving 0x08900100, kB. Behaviour 0x13 adds
// the distance to the address of the SIGNAL word: kA + 4 + 0xFC is kB again. Behaviour 0x15 adds
// BASE and OFFSET: 0x00900000 + 0x08000000 + 0x100, as an OFFSET operand counts in units of 0x100.
TEST_F(Interpreter, FlowControl) {
    // clang-format off
    const FlowCase cases[] = {
        {"finish", {{kA, {kNop, kNop, cmd(0x0F, 0x1234), kEnd}}}, g::kExecFinished, {}},
        {"an END alone runs on", {{kA, {kEnd, mark(1), kFinish, kEnd}}}, g::kExecFinished, {1}},
        {"jump",
         {{kA, {kBase, jump(0x08, kB), mark(1)}}, {kB, {mark(2), kFinish, kEnd}}},
         g::kExecFinished,
         {2}},
        {"jump to a bad address",
         {{kA, {cmd(0x10, 0x0A0000), jump(0x08, 0)}}},
         g::kExecError,
         {},
         "JUMP to bad address 0a000000"},
        {"BJUMP after a failed box",
         {{kA, {kBase, cmd(0x07, 4), jump(0x09, kB), mark(1), kFinish, kEnd}},
          {kB, {mark(2), kFinish, kEnd}}},
         g::kExecFinished,
         {2},
         "",
         0,
         false},
        {"BJUMP after a visible box",
         {{kA, {kBase, cmd(0x07, 4), jump(0x09, kB), mark(1), kFinish, kEnd}},
          {kB, {mark(2), kFinish, kEnd}}},
         g::kExecFinished,
         {1}},
        {"a box of no vertices is visible without a test",
         {{kA, {kBase, cmd(0x07, 0), jump(0x09, kB), mark(1), kFinish, kEnd}},
          {kB, {mark(2), kFinish, kEnd}}},
         g::kExecFinished,
         {1},
         "",
         0,
         false},
        {"call and return",
         {{kA, {kBase, jump(0x0A, kB), mark(3), kFinish, kEnd}}, {kB, {mark(2), cmd(0x0B)}}},
         g::kExecFinished,
         {2, 3}},
        {"a third plain call is ignored",
         {{kA, {kBase, jump(0x0A, kB), mark(9), kFinish, kEnd}},
          {kB, {jump(0x0A, kC), mark(8), cmd(0x0B)}},
          {kC, {jump(0x0A, kD), mark(7), cmd(0x0B)}},
          {kD, {mark(6), cmd(0x0B)}}},
         g::kExecFinished,
         {7, 8, 9}},
        {"a signal call allows two more plain levels",
         {{kA, {kBase, jump(0x0A, kB), mark(14), kFinish, kEnd}},
          {kB, {jump(0x0A, kC), mark(13), cmd(0x0B)}},
          {kC, {signalWord(0x11, 0x0890), cmd(0x0C, 0x0300), mark(12), cmd(0x0B)}},
          {kD, {jump(0x0A, kE), mark(5), signalWord(0x12, 0), kEnd}},
          {kE, {jump(0x0A, kF), mark(4), cmd(0x0B)}},
          {kF, {mark(3), cmd(0x0B)}}},
         g::kExecFinished,
         {3, 4, 5, 12, 13, 14}},
        {"a sub-list's OFFSET ends at its RET",
         // The caller's OFFSET of 0x100 comes back: its JUMP lands on kD, not 0x100 further.
         {{kA, {kBase, cmd(0x13, 1), jump(0x0A, kB - 0x100), jump(0x08, kD - 0x100)}},
          {kB, {cmd(0x13, 2), mark(1), cmd(0x0B)}},
          {kD, {mark(2), kFinish, kEnd}},
          {kE, {mark(3), kFinish, kEnd}}},
         g::kExecFinished,
         {1, 2}},
        {"RET with an empty stack", {{kA, {cmd(0x0B), mark(1), kFinish, kEnd}}}, g::kExecFinished, {1}},
        {"call to a bad address",
         {{kA, {cmd(0x10, 0x0A0000), jump(0x0A, 0)}}},
         g::kExecError,
         {},
         "CALL to bad address 0a000000"},
        {"a call with 32 frames in use",
         // The list signal-calls itself until the stack is full; the 33rd call is dropped.
         {{kA, {kBase, signalWord(0x11, 0x0890), kEnd, jump(0x0A, kB), mark(7), kFinish, kEnd}}},
         g::kExecFinished,
         {7},
         "CALL stack overflow"},
        {"signal jump",
         {{kA, {signalWord(0x10, 0x0890), cmd(0x0C, 0x0100), mark(1)}}, {kB, {mark(2), kFinish, kEnd}}},
         g::kExecFinished,
         {2}},
        {"signal jump from the SIGNAL word",
         {{kA, {kNop, signalWord(0x13, 0), cmd(0x0C, 0x00FC), mark(1)}}, {kB, {mark(2), kFinish, kEnd}}},
         g::kExecFinished,
         {2}},
        {"signal jump by BASE and OFFSET",
         {{kA, {kBase, cmd(0x13, 1), signalWord(0x15, 0x0090), kEnd, mark(1)}},
          {kB, {mark(2), kFinish, kEnd}}},
         g::kExecFinished,
         {2}},
        {"signal jump to a bad address", {{kA, {signalWord(0x10, 0x0A00), kEnd}}}, g::kExecError, {}},
        {"ORIGIN makes jumps relative to itself",
         {{kA, {kNop, cmd(0x14), jump(0x08, 0x00FC), mark(1)}}, {kB, {mark(2), kFinish, kEnd}}},
         g::kExecFinished,
         {2}},
        {"OFFSET moves jumps",
         {{kA, {kBase, cmd(0x13, 1), jump(0x08, kA), mark(1)}}, {kB, {mark(2), kFinish, kEnd}}},
         g::kExecFinished,
         {2}},
        {"unknown signal behaviour",
         {{kA, {signalWord(0x05, 0x77), kEnd, mark(1), kFinish, kEnd}}},
         g::kExecFinished,
         {1},
         "unknown signal behaviour 05 (signal 0077)"},
        {"behaviour 8 makes FINISH skip the word after its END",
         {{kA, {signalWord(8, 0), kEnd, mark(1), kFinish, kEnd, mark(2), mark(3), kFinish, kEnd}}},
         g::kExecFinished,
         {1, 3}},
        {"a stall stops before its word", {{kA, {mark(1), mark(2), kFinish, kEnd}}}, g::kExecStalled, {1}, "", kA + 4},
        {"a stall at the start", {{kA, {mark(1), kFinish, kEnd}}}, g::kExecStalled, {}, "", kA},
        {"an END at the start of RAM takes no word from before it",
         {{0x07FFFFFC, {kFinish}}, {0x08000000, {kEnd, mark(1), kFinish, kEnd}}},
         g::kExecFinished,
         {1},
         "",
         0,
         true,
         0x08000000},
        {"running off the end of RAM",
         {{0x09FFFFF8, {kNop, kNop}}},
         g::kExecError,
         {},
         "list 0 ran into invalid memory at 0a000000",
         0,
         true,
         0x09FFFFF8},
    };
    // clang-format on
    for (const FlowCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        // Cases that set no BASE, such as the ORIGIN one, count on it being zero; a BASE left by
        // the case before would shift their jumps.
        kt2rt::gpu::resetGeState();
        recorder.clear();
        recorder.boundingBoxAnswer = fc.boxVisible;
        for (const Block& b : fc.blocks)
            for (size_t i = 0; i < b.words.size(); ++i)
                writeWord(b.address + 4 * u32(i), b.words[i]);
        testing::internal::CaptureStderr();
        s32 result = execute(fc.start, fc.stall);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, fc.result);
        EXPECT_EQ(marks(), fc.marks);
        // A case without an expected line must log nothing with the GE tag; other output on stderr
        // is allowed.
        if (fc.log.empty()) {
            EXPECT_EQ(log.find(" GE "), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(fc.log), std::string::npos) << log;
        }
        // Zero is the NOP word, so a later list that runs past its own words meets no leftover
        // commands.
        for (const Block& b : fc.blocks) // keep the next case's memory clean
            for (size_t i = 0; i < b.words.size(); ++i) writeWord(b.address + 4 * u32(i), 0);
    }
}

TEST_F(Interpreter, EndsFillTheHandlerCall) {
    put(kA, {kNop, cmd(0x0F, 0x1234), kEnd});
    EXPECT_EQ(execute(kA), g::kExecFinished);
    EXPECT_EQ(out.callbackId, 3);
    EXPECT_EQ(out.finish, 1);
    EXPECT_EQ(out.value, 0x1234u);
    // The words are NOP, FINISH, END, so kA + 8 is the END and not the FINISH.
    EXPECT_EQ(out.pc, kA + 8);

    // Behaviour 1 asks for the signal handler and goes on after the END when run again.
    put(kB, {signalWord(1, 0x42), kEnd, mark(1), kFinish, kEnd});
    EXPECT_EQ(execute(kB), g::kExecSignal);
    EXPECT_EQ(out.finish, 0);
    EXPECT_EQ(out.value, 0x42u);
    EXPECT_EQ(out.pc, kB + 4);
    // out.pc names the END at kB + 4, while the list itself stands one word further, so the next
    // run would go on with mark(1) instead of raising the signal again.
    EXPECT_EQ(list().pc, kB + 8);
    EXPECT_EQ(list().signalBehaviour, 1);

    // Behaviour 3 pauses the list at once, which keeps executing up to the FINISH.
    put(kC, {signalWord(3, 0), kEnd, mark(2), cmd(0x0F, 9), kEnd});
    // The value is the FINISH operand 9, yet finish stays 0, since this run reports the pause
    // signal. The earlier run of kB stopped before mark(1), which is why 2 is the one mark
    // recorded.
    EXPECT_EQ(execute(kC), g::kExecPausedByFinish);
    EXPECT_EQ(list().state, g::kListPaused);
    EXPECT_EQ(out.finish, 0);
    EXPECT_EQ(out.value, 9u);
    EXPECT_EQ(marks(), (std::vector<u32>{2}));
}

// The sub-list at kB changes BASE and OFFSET and returns with behaviour 0x12. Both must come back
// as the caller left them, or its later addresses would be built from BASE 0x050000 and an offset
// of 0x2000.
TEST_F(Interpreter, SignalReturnRestoresBaseAndOffset) {
    put(kA, {cmd(0x10, 0x080000), cmd(0x13, 0), signalWord(0x11, 0x0890), cmd(0x0C, 0x0100),
             mark(1), kFinish, kEnd});
    put(kB, {cmd(0x10, 0x050000), cmd(0x13, 0x20), signalWord(0x12, 0), kEnd});
    EXPECT_EQ(execute(kA), g::kExecFinished);
    EXPECT_EQ(marks(), (std::vector<u32>{1}));
    // A register keeps its whole command word: the command 0x10 in the top byte and the operand
    // 0x080000 below.
    EXPECT_EQ(g::geState().registers[0x10], 0x10080000u | 0x10000000u);
    EXPECT_EQ(g::geState().offset, 0u);
    EXPECT_EQ(list().depth, 0);
}

TEST_F(Interpreter, ARunawayListIsStopped) {
    // The JUMP targets itself, and BASE sits one word earlier so that it runs once and stays
    // outside the loop. The address in the log is therefore the JUMP's.
    put(kA, {jump(0x08, kA & 0xFFFFFF)});
    put(kA - 4, {kBase});
    testing::internal::CaptureStderr();
    EXPECT_EQ(execute(kA - 4), g::kExecError);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("list 0: runaway execution at 08900000, aborting"), std::string::npos)
        << log;
}

TEST_F(Interpreter, TheRunawayStopComesAfterExactlyTheLimit) {
    // Six commands: BASE, three NOPs, FINISH, END.
    put(kA, {kBase, kNop, kNop, kNop, kFinish, kEnd});
    // With a limit of 5 the sixth command is refused: the END at kA + 5 * 4 = 0x08900014, the
    // address in the log. A limit of 6 lets the list finish.
    for (auto [limit, result] : {std::pair{5u, g::kExecError}, std::pair{6u, g::kExecFinished}}) {
        g::setRunawayLimitForTesting(limit);
        testing::internal::CaptureStderr();
        EXPECT_EQ(execute(kA), result) << limit;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("runaway execution at 08900014") != std::string::npos,
                  result == g::kExecError)
            << log;
    }
    // The limit belongs to neither the slot nor the GE state, so execute does not reset it and a
    // small one would carry over to later lists.
    g::setRunawayLimitForTesting(0);
}

TEST_F(Interpreter, MatrixStreamingWraps) {
    // Command 0x3A sets the world matrix index; 0x3B stores one value and moves the index on. The
    // index wraps at 16 although the matrix has 12 entries, so the 17th value lands on entry 0 and
    // the index ends at 1.
    std::vector<u32> words = {cmd(0x3A, 0)};
    // An operand has 24 bits, so a float loses its lowest 8. Small whole numbers and 0.25 have
    // zeros there and come back exact.
    for (u32 i = 0; i < 17; ++i) words.push_back(cmd(0x3B, g::geFloatBits(float(i + 1))));
    words.push_back(cmd(0x3E, 0));
    for (u32 i = 0; i < 17; ++i) words.push_back(cmd(0x3F, g::geFloatBits(float(i + 100))));
    // The bone data has 96 entries, so index 94 leaves room for two of the three values. Three
    // steps take the index to 97, which is 0x61.
    words.push_back(cmd(0x2A, 94)); // bone data starts near its end
    for (u32 i = 0; i < 3; ++i) words.push_back(cmd(0x2B, g::geFloatBits(float(i + 200))));
    words.push_back(cmd(0x2D, g::geFloatBits(0.25f)));
    words.push_back(kFinish);
    words.push_back(kEnd);
    for (size_t i = 0; i < words.size(); ++i) writeWord(kA + 4 * u32(i), words[i]);

    g::GeState& s = g::geState();
    s.dirty = 0;
    EXPECT_EQ(execute(kA), g::kExecFinished);
    // Indices 0-11 take words 1-12; 13-16 are dropped while the number counts; 17 writes 0.
    EXPECT_EQ(s.worldMatrix[0], 17.0f);
    for (int i = 1; i < 12; ++i) EXPECT_EQ(s.worldMatrix[i], float(i + 1)) << i;
    EXPECT_EQ(s.registers[0x3A], 0x3A000001u);
    // The projection matrix fills all 16 places, so its 17th value, 116, simply overwrites entry
    // 0.
    EXPECT_EQ(s.projectionMatrix[0], 116.0f);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(s.projectionMatrix[i], float(i + 100)) << i;
    EXPECT_EQ(s.boneMatrices[94], 200.0f);
    EXPECT_EQ(s.boneMatrices[95], 201.0f);
    EXPECT_EQ(s.registers[0x2A], 0x2A000061u); // index 96 was dropped, the number went on
    EXPECT_EQ(s.morphWeights[1], 0.25f);
    EXPECT_EQ(s.dirty, 0u); // matrices and weights are read when vertices are transformed
    // What the library hands back of the number and data registers.
    EXPECT_EQ(g::getCmd(0x3A), 0x3A000001u);
    // An index register reads back with the advanced index, a data register with its command byte
    // and an empty operand.
    EXPECT_EQ(g::getCmd(0x3B), 0x3B000000u);
    EXPECT_EQ(g::getCmd(0x2A), 0x2A000061u);
    EXPECT_EQ(g::getCmd(0x12), 0x12000000u);
}

TEST_F(Interpreter, DirtyBitsFollowChangedWords) {
    struct Step {
        u32 word;
        u32 dirty; // the dirty bits right after the word
    };
    constexpr u32 kTex = g::kDirtyDrawState | g::kDirtyTexture;
    constexpr u32 kFb = g::kDirtyDrawState | g::kDirtyFramebuffer;
    const Step steps[] = {
        {cmd(0x12, 0x11C), g::kDirtyDrawState}, // vertex type changed
        {cmd(0x12, 0x11C), 0},                  // the same word again
        {cmd(0x42, 0x43F000), 0},               // viewport: read at transform time
        {cmd(0xA0, 0x1000), kTex},
        {cmd(0xCB, 1), kTex},             // texture flush, a new word
        {cmd(0xCB, 1), g::kDirtyTexture}, // and the same word again
        {cmd(0x9C, 0x4000), kFb},
        {cmd(0xD2, 3), kFb},
        {cmd(0x3A, 0), 0},
        {cmd(0x3B, 0x3F8000), 0},
    };
    u32 at = kA;
    // put returns the address after what it wrote, so step i sits at kA + 4 * i.
    for (const Step& st : steps) at = put(at, {st.word});
    put(at, {kFinish, kEnd});
    // Each run executes one word: it starts at step i and stalls at step i + 1. dirty is cleared
    // between runs but the registers are not, so step 1 finds the vertex type of step 0 unchanged
    // and raises nothing.
    for (size_t i = 0; i < std::size(steps); ++i) {
        g::geState().dirty = 0;
        ASSERT_EQ(execute(kA + 4 * u32(i), kA + 4 * u32(i + 1)), g::kExecStalled);
        EXPECT_EQ(g::geState().dirty, steps[i].dirty) << "step " << i;
    }
}

TEST_F(Interpreter, AddressesTakeBaseAndOffset) {
    // An address is fixed when its command runs. The vertex address is 0x08000000 + 0x901234 with
    // OFFSET still 0; the later OFFSET of 0x10 means 0x1000 bytes and moves the index address
    // alone, to 0x08000000 + 0x900000 + 0x1000.
    put(kA, {cmd(0x10, 0x080000), cmd(0x01, 0x901234), cmd(0x13, 0x10), cmd(0x02, 0x900000),
             kFinish, kEnd});
    EXPECT_EQ(execute(kA), g::kExecFinished);
    EXPECT_EQ(g::geState().vertexAddress, 0x08901234u);
    EXPECT_EQ(g::geState().indexAddress, 0x08901000u);
}

TEST_F(Interpreter, DrawAndTransferCommandsReachTheBackend) {
    put(kA, {cmd(0x04, 0x30004), cmd(0x05, 0x0303), cmd(0x06, 0x0404), cmd(0x07, 12), cmd(0xC4, 2),
             cmd(0xEA), cmd(0xF0, 1), cmd(0xF1, 1), kFinish, kEnd});
    testing::internal::CaptureStderr();
    EXPECT_EQ(execute(kA), g::kExecFinished);
    // The second run shows that the draw calls repeat in full while the warning does not.
    EXPECT_EQ(execute(kA), g::kExecFinished);
    std::string log = testing::internal::GetCapturedStderr();
    using K = g::DrawCallKind;
    // Primitive, patch and box calls carry their operand along; the CLUT load is recorded with 0
    // although its command held 2. The 0xF0 and 0xF1 commands add no call.
    const std::vector<g::DrawCall> once = {{K::Prim, 0x30004},  {K::Bezier, 0x0303},
                                           {K::Spline, 0x0404}, {K::BoundingBox, 12},
                                           {K::ClutLoad, 0},    {K::Transfer, 0}};
    std::vector<g::DrawCall> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(recorder.calls(), twice);
    // Warned once in the process, whichever test gets there first.
    EXPECT_LE(kt2test::countOf(log, "immediate-mode vertex commands are not supported"), 1);
}

} // namespace
