// The CPU-load plugin's decoder: instructions taken from the compiled firmware, each with the
// class, cycles and control flow the timing table gives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "thumb_timing.h"

namespace {

// Ties an encoded instruction to the decoding expected of it. The first test passes each row of
// kCases to the 16-bit or the 32-bit decoder, which fills a decoded through a pointer, and then
// compares class, cycles, flow and the conditional flag. The second test covers the count produced
// by IT instructions. Rows share no state, so their order does not matter.
struct Case {
    const char* text;  // as the disassembler prints it
    uint16_t hw1;
    uint16_t hw2;  // 0 for a 16-bit instruction
    klass expect_klass;
    unsigned cycles;
    flow expect_flow;
    // True for cbz as well, which tests a register instead of the condition flags.
    bool conditional;
};

// K_LDM and K_VLDM rows expect one cycle plus one per 32-bit word moved: push {r4, r5, r6} is 1 +
// 3 = 4, and vpush {d8-d11} is 1 + 8 = 9 because a d register holds two words. Loading pc leaves
// the class and cycles as for other loads and shows up only as F_RETURN.
constexpr Case kCases[] = {
    {"movs r4, #0", 0x2400, 0, K_ALU, 1, F_NONE, false},
    {"add.w r3, r8, r8, lsl #1", 0xeb08, 0x0348, K_ALU, 1, F_NONE, false},
    {"mul.w r1, r6, r0", 0xfb06, 0xf100, K_MUL, 1, F_NONE, false},
    {"mla r0, r6, r0, ip", 0xfb06, 0xc000, K_MUL, 1, F_NONE, false},
    {"umull r2, r3, r2, r3", 0xfba2, 0x2303, K_MUL, 1, F_NONE, false},
    {"udiv r1, r7, r6", 0xfbb7, 0xf1f6, K_DIV, 12, F_NONE, false},
    {"sdiv r0, r1, r2", 0xfb91, 0xf0f2, K_DIV, 12, F_NONE, false},
    {"ldr r3, [r3, #0]", 0x681b, 0, K_LOAD, 2, F_NONE, false},
    {"ldr r0, [pc, #568]", 0x488e, 0, K_LOAD, 2, F_NONE, false},
    {"ldr.w r3, [r2, r3, lsl #2]", 0xf852, 0x3023, K_LOAD, 2, F_NONE, false},
    {"str r4, [sp, #8]", 0x9402, 0, K_STORE, 1, F_NONE, false},
    {"strh.w r4, [sp, #12]", 0xf8ad, 0x400c, K_STORE, 1, F_NONE, false},
    {"str.w r1, [r2], #4", 0xf842, 0x1b04, K_STORE, 1, F_NONE, false},
    {"push {r4, r5, r6}", 0xb470, 0, K_LDM, 4, F_NONE, false},
    {"stmdb sp!, {r4-r11, lr}", 0xe92d, 0x4ff0, K_LDM, 10, F_NONE, false},
    {"pop {r4, r5, r6}", 0xbc70, 0, K_LDM, 4, F_NONE, false},
    {"pop {r4, pc}", 0xbd10, 0, K_LDM, 3, F_RETURN, false},
    {"ldmia.w sp!, {r4-r9, pc}", 0xe8bd, 0x83f0, K_LDM, 8, F_RETURN, false},
    {"ldr.w pc, [sp], #4", 0xf85d, 0xfb04, K_LOAD, 2, F_RETURN, false},
    {"bx lr", 0x4770, 0, K_BRANCH, 1, F_RETURN, false},
    {"bx r3", 0x4718, 0, K_BRANCH, 1, F_JUMP, false},
    {"blx r3", 0x4798, 0, K_BRANCH, 1, F_CALL, false},
    {"bl", 0xf000, 0xfb3f, K_BRANCH, 1, F_CALL, false},
    {"b.n", 0xe7b3, 0, K_BRANCH, 1, F_JUMP, false},
    {"ble.n", 0xdd14, 0, K_BRANCH, 1, F_JUMP, true},
    {"beq.w", 0xf000, 0x80ae, K_BRANCH, 1, F_JUMP, true},
    {"bmi.w", 0xf53f, 0xaf6e, K_BRANCH, 1, F_JUMP, true},
    {"cbz r2", 0xb10a, 0, K_BRANCH, 1, F_JUMP, true},
    {"tbb [pc, r3]", 0xe8df, 0xf003, K_BRANCH, 3, F_JUMP, false},
    {"vadd.f32 s0, s0, s18", 0xee30, 0x0a09, K_FP, 1, F_NONE, false},
    {"vmul.f32 s15, s15, s13", 0xee67, 0x7aa6, K_FP, 1, F_NONE, false},
    {"vcvt.s32.f32 s15, s15", 0xeefd, 0x7ae7, K_FP, 1, F_NONE, false},
    {"vmov.f32 s11, #112", 0xeef7, 0x5a00, K_FP, 1, F_NONE, false},
    {"vmrs APSR_nzcv, fpscr", 0xeef1, 0xfa10, K_FP, 1, F_NONE, false},
    {"vfma.f32 s0, s12, s14", 0xeea6, 0x0a07, K_FMAC, 3, F_NONE, false},
    {"vmla.f32 s0, s1, s2", 0xee00, 0x0a81, K_FMAC, 3, F_NONE, false},
    {"vdiv.f32 s14, s15, s13", 0xee87, 0x7aa6, K_VDIV, 14, F_NONE, false},
    {"vsqrt.f32 s0, s1", 0xeeb1, 0x0ae0, K_VSQRT, 14, F_NONE, false},
    {"vldr s0, [sp]", 0xed9d, 0x0a00, K_FLOAD, 2, F_NONE, false},
    {"vstr s14, [r1]", 0xed81, 0x7a00, K_FSTORE, 1, F_NONE, false},
    {"vpush {d8-d11}", 0xed2d, 0x8b08, K_VLDM, 9, F_NONE, false},
    {"vpop {d8-d11}", 0xecbd, 0x8b08, K_VLDM, 9, F_NONE, false},
};

TEST(ThumbTiming, EachInstructionGetsItsClassCyclesAndFlow) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        decoded d{};
        // A zero second halfword selects the 16-bit decoder, so a 32-bit encoding whose hw2 is 0
        // cannot be a row here.
        if (c.hw2 == 0) {
            thumb_decode16(c.hw1, &d);
        } else {
            thumb_decode32(c.hw1, c.hw2, &d);
        }
        // Comparing names makes a mismatch print readable classes; d.klass has to be a valid index
        // into KLASS_NAME.
        EXPECT_STREQ(KLASS_NAME[d.klass], KLASS_NAME[c.expect_klass]);
        EXPECT_EQ(d.cycles, c.cycles);
        EXPECT_EQ(d.flow, c.expect_flow);
        EXPECT_EQ(d.conditional, c.conditional);
    }
}

// The lowest set bit of an IT opcode's low four bits ends the block: 0xbf88 has 1000 and covers 1
// instruction, 0xbf9c has 1100 and covers 2, 0xbfb2 has 0010 and covers 3. nop shares the 0xbf
// prefix with a zero mask, so it must count 0.
TEST(ThumbTiming, ItCountsTheInstructionsItMakesConditional) {
    struct {
        const char* text;
        uint16_t hw;
        int count;
    } const its[] = {
        {"it hi", 0xbf88, 1}, {"itt ls", 0xbf9c, 2}, {"itee lt", 0xbfb2, 3}, {"nop", 0xbf00, 0}};
    for (const auto& c : its) {
        SCOPED_TRACE(c.text);
        decoded d{};
        thumb_decode16(c.hw, &d);
        EXPECT_EQ(d.it_count, c.count);
        EXPECT_EQ(d.klass, K_ALU);
    }
}

}  // namespace
