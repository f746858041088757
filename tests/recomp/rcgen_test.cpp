// The translator and its code generator on small hand-assembled programs:
// what the generated C says for each form it knows, how bad
// input and hostile traces are met, and that a program using every
// instruction form compiles and links in memory.
#include "machine/hle.h"
#include "recomp/jit.h"
#include "recomp/rcgen.h"
#include "recomp/recomp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Out {
    std::string text, summary;
    int fallbacks = 0;
    bool ok = false;
};

Out translate(const std::vector<uint8_t> &file, std::vector<std::string> traces = {}, int jit = 0)
{
    Out o;
    std::vector<const char *> t;
    for (const std::string &s : traces)
        t.push_back(s.c_str());
    RcgenInput in{"PROG.COM", "prog", "prog.c", file.data(), (uint32_t)file.size(), t.data(), (int)t.size(), jit,
                  &o.fallbacks};
    char summary[RCGEN_SUMMARY_MAX];
    size_t len = 0;
    char *text = rcgen(&in, &len, summary, sizeof summary);
    if (text) {
        o.ok = true;
        o.text.assign(text, len);
        o.summary = summary;
        free(text);
    }
    return o;
}

bool has(const Out &o, const std::string &s) { return o.text.find(s) != std::string::npos; }

TEST(Rcgen, AComImageStartsAt100hWithNoHeader)
{
    Out o = translate({0xB8, 0x00, 0x4C, 0xCD, 0x21});     // mov ax,4C00h; int 21h
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(has(o, "static int sub_0000_0100(void) {"));
    EXPECT_TRUE(has(o, "    AX = 0x4C00;\n"));
    EXPECT_TRUE(has(o, "cpu.ip = 0x0105; cpu_int(0x21); if (cpu.ip != 0x0105 || CS != CSV) return 0;"));
    EXPECT_TRUE(has(o, "&base_seg, 0x"));
    EXPECT_TRUE(has(o, "    prog_ranges, prog_codemap, 0x0,\n"));
    EXPECT_TRUE(has(o, "#include \"rcrt.h\""));
    EXPECT_EQ(o.summary.rfind("PROG.COM: 1 functions (0 trace fragments), 2 instructions", 0), 0u) << o.summary;
}

TEST(Rcgen, FlagsAndFusionFollowWhatIsRead)
{
    struct Row {
        std::vector<uint8_t> code;
        const char *want;
    } rows[] = {
        // xor ax,ax with flags dead (add defines them all): a plain zero.
        {{0x31, 0xC0, 0x83, 0xC3, 0x01, 0xC3}, "    AX = 0;\n    BX = add16(BX, 0x1);\n"},
        // cmp ax,bx; jl: one signed comparison.
        {{0x39, 0xD8, 0x7C, 0x01, 0xC3, 0xC3}, "if ((int16_t)a_ < (int16_t)b_) { goto L_0105; } }"},
        // cmp ax,bx; jo: the helper and condition 0.
        {{0x39, 0xD8, 0x70, 0x01, 0xC3, 0xC3}, "  cmp16(a_, b_);\n      if (cond(0))"},
        // a loop backwards polls before it jumps (a loop that calls nothing
        // works on a copy of the registers).
        {{0x49, 0x75, 0xFD, 0xC3}, "RC_POLL_RG(0x0100); goto L_0100;"},
        // add ax,1; dec cx; jnz back to the add, flags dead after it: one
        // comparison on the new count.
        {{0x83, 0xC0, 0x01, 0x49, 0x75, 0xFA, 0x83, 0xC3, 0x01, 0xC3},
         "    if ((rg.r[1].w = (uint16_t)(rg.r[1].w - 1)) != 0) { RC_POLL_RG(0x0100); goto L_0100; }\n"},
        // The same with the dec at the target: it keeps the carry and
        // defines the rest, so nothing it reads is computed by the loop.
        {{0x49, 0x75, 0xFD, 0x83, 0xC3, 0x01, 0xC3},
         "    if ((rg.r[1].w = (uint16_t)(rg.r[1].w - 1)) != 0) { RC_POLL_RG(0x0100); goto L_0100; }\n"},
        // ... and still with a carry read after the loop (dec keeps it).
        {{0x49, 0x75, 0xFD, 0x83, 0xD3, 0x00, 0xC3},
         "    if ((rg.r[1].w = (uint16_t)(rg.r[1].w - 1)) != 0) { RC_POLL_RG(0x0100); goto L_0100; }\n"},
        // pushf after it reads every flag: the helper, the comparison still
        // on the value.
        {{0x49, 0x75, 0xFD, 0x9C, 0xC3}, "    if ((rg.r[1].w = dec16(rg.r[1].w)) != 0) { RC_POLL_RG(0x0100); goto L_0100; }\n"},
        // cmp ax,bx; jl with flags dead after it (add defines them): the
        // operands in the comparison; test al,al; jz: the value once.
        {{0x39, 0xD8, 0x7C, 0x00, 0x83, 0xC3, 0x01, 0xC3},
         "    if ((int16_t)(uint16_t)(AX) < (int16_t)(uint16_t)(BX)) { goto L_0104; }\n"},
        {{0x84, 0xC0, 0x74, 0x00, 0x83, 0xC3, 0x01, 0xC3},
         "    if ((uint8_t)((uint8_t)(AL) & (uint8_t)(0xFF)) == 0) { goto L_0104; }\n"},
        // or ax,ax; jnz with the flags read after the jump: a test, the
        // register not written.
        {{0x09, 0xC0, 0x75, 0x01, 0xC3, 0x9C, 0xC3}, "    { uint16_t a_ = AX, b_ = AX;\n      or16(a_, b_);\n"},
        // cmp ax,bx; inc cx; jb: the compare's carry is read past the inc,
        // the inc's own flags are not.
        {{0x39, 0xD8, 0x41, 0x72, 0x03, 0x83, 0xC3, 0x01, 0x83, 0xC2, 0x01, 0xC3}, "    cmp16(AX, BX);\n    CX = (uint16_t)(CX + 1);\n"},
        // rep movsw with an ES override: one string call.
        {{0x26, 0xF3, 0xA5, 0xC3}, "cpu_string(0xA5, 0x26, 0xF3, 0);"},
        // div bx: IP at the instruction for the divide error.
        {{0xF7, 0xF3, 0xC3}, "cpu.ip = 0x0100; { int ok_ = div16(BX); if (!ok_) return 0; }"},
        // mul bx with flags dead (xor sets them): the product in place; with
        // the carry read (jc): the runtime's multiply.
        {{0xF7, 0xE3, 0x31, 0xF6, 0xC3},
         "{ uint32_t p_ = (uint32_t)AX * BX; AX = (uint16_t)p_; DX = (uint16_t)(p_ >> 16); }"},
        {{0xF7, 0xE3, 0x72, 0x00, 0xC3}, "    mul16(BX);\n"},
        // shl ax,4 with flags dead: a plain shift.
        {{0xC1, 0xE0, 0x04, 0x83, 0xC3, 0x01, 0xC3}, "AX = (uint16_t)(AX << 4);"},
        // x87 instructions call the coprocessor with the operand's address:
        // fld1, fstp qword [es:bx], fld dword [bp-8] as INT 35h, fstp qword
        // [es:bx] as INT 3Ch, FWAIT and INT 3Dh (nothing).
        {{0xD9, 0xE8, 0xC3}, "    fpu_exec(0xD9, 0xE8, 0, 0);\n"},
        {{0x26, 0xDD, 0x1F, 0xC3}, "    fpu_exec(0xDD, 0x1F, ES, BX);\n"},
        {{0xCD, 0x35, 0x46, 0xF8, 0xC3}, "    fpu_exec(0xD9, 0x46, SS, (uint16_t)(BP + 0xFFF8));\n"},
        {{0xCD, 0x3C, 0xDD, 0x1F, 0xC3}, "    fpu_exec(0xDD, 0x1F, ES, BX);\n"},
        // FWAIT joined with the instruction after it: fstsw ax, fstcw [bp-2].
        {{0x9B, 0xDF, 0xE0, 0xC3}, "    fpu_exec(0xDF, 0xE0, 0, 0);\n"},
        {{0x9B, 0xD9, 0x7E, 0xFE, 0xC3}, "    fpu_exec(0xD9, 0x7E, SS, (uint16_t)(BP + 0xFFFE));\n"},
        {{0xCD, 0x39, 0x06, 0x34, 0x12, 0x9B, 0xCD, 0x3D, 0xC3},
         "    fpu_exec(0xDD, 0x06, DS, 0x1234);\n    if (UNLIKELY(fdisabled[0])) { cpu.ip = 0x0105; return 0; }\n"
         "    cpu.ip = pop16(); return 0;"},
        // adc dx,cx: the helper even with flags dead.
        {{0x11, 0xCA, 0xC3}, "DX = adc16(DX, CX);"},
        // add ax,bx; adc dx,cx with flags dead after (xor): one wide add;
        // with the flags read after (pushf), the helpers.
        {{0x01, 0xD8, 0x11, 0xCA, 0x31, 0xF6, 0xC3},
         "    { uint32_t s_ = (uint32_t)AX + BX; AX = (uint16_t)s_; DX = (uint16_t)(DX + CX + (uint16_t)((s_ >> 16) & 1)); }\n"},
        {{0x01, 0xD8, 0x11, 0xCA, 0x9C, 0xC3}, "    DX = adc16(DX, CX);\n"},
        // les bx,[si]: offset and segment.
        {{0xC4, 0x1C, 0xC3},
         "{ uint16_t o_ = rd16(DS, SI), s_ = rd16(DS, (uint16_t)(SI + 2)); BX = o_; ES = s_; }"},
        // a far return with an immediate.
        {{0xCA, 0x04, 0x00}, "cpu.ip = pop16(); CS = pop16(); SP += 0x4; return 0;"},
    };
    for (const Row &r : rows) {
        Out o = translate(r.code);
        ASSERT_TRUE(o.ok);
        if (r.code[0] == 0xCD || r.code[0] == 0xD9 || r.code[0] == 0x26 || r.code[0] == 0x9B) {
            EXPECT_EQ(o.fallbacks, 0) << r.want;
        }
        EXPECT_TRUE(has(o, r.want)) << r.want << "\n--- in ---\n" << o.text.substr(o.text.find("static int sub_"));
    }
}

TEST(Rcgen, AJumpOverOneRegisterInstructionBecomesASelect)
{
    // test di,1; jz over X; X; add bx,1 (flags dead); ret.
    struct Row {
        std::vector<uint8_t> x;
        const char *want;       // nullptr: the jump stays
    } rows[] = {
        {{0x47}, "    DI = (uint16_t)(DI + (uint16_t)!((uint16_t)((uint16_t)(DI) & (uint16_t)(0x1)) == 0));\n"},
        {{0x89, 0xC8}, "    AX = (uint16_t)(AX ^ ((AX ^ CX) & (uint16_t)-(uint16_t)!("},       // mov ax,cx
        {{0x80, 0xE4, 0x0F}, "    AH = (uint8_t)(AH & (0xF | (uint8_t)~(uint8_t)-(uint8_t)!("},    // and ah,0Fh
        {{0x8B, 0x07}, nullptr},        // mov ax,[bx]: a load only on one path
        {{0x89, 0xC4}, nullptr},        // mov sp,ax
        {{0x8E, 0xD8}, nullptr},        // mov ds,ax
    };
    for (const Row &r : rows) {
        std::vector<uint8_t> code = {0xF7, 0xC7, 0x01, 0x00, 0x74, (uint8_t)r.x.size()};
        code.insert(code.end(), r.x.begin(), r.x.end());
        code.insert(code.end(), {0x83, 0xC3, 0x01, 0xC3});
        Out o = translate(code);
        ASSERT_TRUE(o.ok);
        if (r.want)
            EXPECT_TRUE(has(o, r.want)) << o.text;
        else
            EXPECT_TRUE(has(o, "goto L_")) << o.text;
    }
    // inc di whose flags are read after it (pushf): the jump stays.
    Out read = translate({0xF7, 0xC7, 0x01, 0x00, 0x74, 0x01, 0x47, 0x9C, 0xC3});
    EXPECT_TRUE(has(read, "goto L_0107;")) << read.text;
}

TEST(Rcgen, FlagsACalleeReadsBeforeSettingThemArePassedIntoTheCall)
{
    // cmp ax,bx; call f; ret; f: [xor cx,cx;] jb $+2; ret. The carry is
    // computed for a callee that reads it first, not for one that sets the
    // flags first; a call whose callee is not known passes every flag.
    Out reads = translate({0x39, 0xD8, 0xE8, 0x01, 0x00, 0xC3, 0x72, 0x00, 0xC3});
    Out sets = translate({0x39, 0xD8, 0xE8, 0x01, 0x00, 0xC3, 0x31, 0xC9, 0x72, 0x00, 0xC3});
    Out unknown = translate({0x39, 0xD8, 0xFF, 0xD6, 0xC3});    // call si
    ASSERT_TRUE(reads.ok && sets.ok && unknown.ok);
    EXPECT_TRUE(has(reads, "    cmp16(AX, BX);\n")) << reads.text;
    EXPECT_FALSE(has(sets, "cmp16(")) << sets.text;
    EXPECT_TRUE(has(unknown, "    cmp16(AX, BX);\n")) << unknown.text;
}

TEST(Rcgen, FlagsReadAfterACallAreComputedBeforeItUnlessTheCalleeSetsThem)
{
    // cmp ax,bx; call f; jb $+2; ret; f: mov al,1 | xor cx,cx; ret; and
    // cmp ax,bx; int 60h; jb $+2; ret: a handler's IRET gives back the
    // flags it was called with.
    Out keeps = translate({0x39, 0xD8, 0xE8, 0x03, 0x00, 0x72, 0x00, 0xC3, 0xB0, 0x01, 0xC3});
    Out sets = translate({0x39, 0xD8, 0xE8, 0x03, 0x00, 0x72, 0x00, 0xC3, 0x31, 0xC9, 0xC3});
    Out interrupt = translate({0x39, 0xD8, 0xCD, 0x60, 0x72, 0x00, 0xC3});
    ASSERT_TRUE(keeps.ok && sets.ok && interrupt.ok);
    EXPECT_TRUE(has(keeps, "    cmp16(AX, BX);\n")) << keeps.text;
    EXPECT_FALSE(has(sets, "cmp16(")) << sets.text;
    EXPECT_TRUE(has(interrupt, "    cmp16(AX, BX);\n")) << interrupt.text;
}

TEST(Rcgen, ARegisterWrittenGoesIntoTheNextStatementThatReadsItOnce)
{
    // Each program ends in add bx,1 (flags dead before it) and ret.
    struct Row {
        std::vector<uint8_t> code;
        const char *want;
    } rows[] = {
        // add di,ax; shr di,1; and di,0FFh: one assignment.
        {{0x01, 0xC7, 0xD1, 0xEF, 0x81, 0xE7, 0xFF, 0x00},
         "    DI = (uint16_t)((uint16_t)((uint16_t)((uint16_t)((uint16_t)(DI + AX)) >> 1)) & 0xFF);\n"},
        // mov ax,[si]; mov [bx],ax: the load in the store's value (the
        // store checks the function after its slow path only).
        {{0x8B, 0x04, 0x89, 0x07},
         "    wr16c(DS, BX, (AX = rd16(DS, SI)), if (UNLIKELY(fdisabled[0])) { cpu.ip = 0x0104; return 0; });\n"},
        // mov ax,[si]; cmp ax,5; jl: the load in the comparison.
        {{0x8B, 0x04, 0x3D, 0x05, 0x00, 0x7C, 0x00},
         "    if ((int16_t)(uint16_t)((AX = rd16(DS, SI))) < (int16_t)(uint16_t)(0x5)) { goto L_0107; }\n"},
        // add ax,1 with its carry read by adc dx,ax, whose flags pushf
        // reads: the add runs first, as the adc's operand.
        {{0x83, 0xC0, 0x01, 0x11, 0xC2, 0x9C}, "    DX = adc16(DX, (AX = add16(AX, 0x1)));\n"},
        // dec sp; dec sp.
        {{0x4C, 0x4C}, "    SP = (uint16_t)((uint16_t)((uint16_t)(SP - 1)) - 1);\n"},
        // mov ax,[si]; add dx,ax; add bx,dx: the load into the first add,
        // which, assigning AX inside, goes no further (the second add goes
        // into the last).
        {{0x8B, 0x04, 0x01, 0xC2, 0x01, 0xD3},
         "    DX = (uint16_t)(DX + (AX = rd16(DS, SI)));\n    BX = add16((uint16_t)((uint16_t)(BX + DX)), 0x1);\n"},
        // Kept apart: mov bx,[si]; mov ax,[bx] (the address of a load is
        // evaluated again on its slow path) ...
        {{0x8B, 0x1C, 0x8B, 0x07}, "    BX = rd16(DS, SI);\n    AX = rd16(DS, BX);\n"},
        // ... mov ax,[si]; add ax,[di] (two loads in no set order) ...
        {{0x8B, 0x04, 0x03, 0x05}, "    AX = rd16(DS, SI);\n    AX = (uint16_t)(AX + rd16(DS, DI));\n"},
        // ... mov ax,bx; add ax,ax (read twice) ...
        {{0x89, 0xD8, 0x01, 0xC0}, "    AX = BX;\n    AX = (uint16_t)(AX + AX);\n"},
        // ... mov ax,bx; mov cl,al (read in part) ...
        {{0x89, 0xD8, 0x88, 0xC1}, "    AX = BX;\n    CL = AL;\n"},
        // ... and sub sp,4; push ax (push reads SP without naming it).
        {{0x83, 0xEC, 0x04, 0x50}, "    SP = (uint16_t)(SP - 0x4);\n    push16c(AX, if (UNLIKELY(fdisabled[0]))"},
    };
    for (const Row &r : rows) {
        std::vector<uint8_t> code = r.code;
        code.insert(code.end(), {0x83, 0xC3, 0x01, 0xC3});
        Out o = translate(code);
        ASSERT_TRUE(o.ok);
        EXPECT_TRUE(has(o, r.want)) << r.want << "\n--- in ---\n" << o.text.substr(o.text.find("static int sub_"));
    }
}

TEST(Rcgen, FormsWithoutATranslationRunOnTheInterpreter)
{
    // daa (never translated) and mov ax,[eax] (32-bit addressing, given up
    // half-way through its operands): each one interpreted instruction,
    // nothing of the abandoned translation left in the text.
    Out o = translate({0x27, 0x67, 0x8B, 0x00, 0xC3});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.fallbacks, 2);
    EXPECT_TRUE(has(o, "    cpu.ip = 0x0100; cpu_step(); if (cpu.ip != 0x0101 || CS != CSV) return 0;  /* daa  */\n"
                       "    if (UNLIKELY(fdisabled[0])) { cpu.ip = 0x0101; return 0; }\n"
                       "    cpu.ip = 0x0101; cpu_step(); if (cpu.ip != 0x0104 || CS != CSV) return 0;  "
                       "/* mov ax, word ptr [eax] */\n"));
}

TEST(Rcgen, ALoopThatCallsNothingWorksOnACopyOfTheRegisters)
{
    // l: dec cx / jnz l / int 21h / ret: the loop calls nothing, so the
    // function works on a copy of the registers, stores it around the
    // interrupt and on every return.
    Out o = translate({0x49, 0x75, 0xFD, 0xCD, 0x21, 0xC3});
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(has(o, "    RC_HOOK();\n    RcRegs rg;\n    RcSegs rs;\n    RC_LOAD();\n    switch (cpu.ip) {"));
    EXPECT_TRUE(has(o, "cpu.ip = 0x0105; RC_SAVE(); cpu_int(0x21); RC_LOAD(); if (cpu.ip != 0x0105 || rg.seg[1] != CSV) "
                       "goto rc_out;"));
    EXPECT_TRUE(has(o, "cpu.ip = RC_POP16S(rg.r[4].w); goto rc_out;\nrc_out:\n    RC_SAVE();\n    return 0;\n}"));
    // Its memory goes through the bounds it keeps for ES, CS, SS and DS,
    // which a write of the segment register renews (l: mov ds,ax / mov
    // [bx],al / loop l / ret).
    Out q = translate({0x8E, 0xD8, 0x88, 0x07, 0xE2, 0xFA, 0xC3});
    ASSERT_TRUE(q.ok);
    EXPECT_TRUE(has(q, "    rg.seg[3] = rg.r[0].w; RC_SEG(3);\n    wr8sc(3, rg.r[3].w, rg.r[0].b.l, if")) << q.text;

    // A loop around the interrupt: the function keeps the CPU record's.
    Out p = translate({0xCD, 0x21, 0x49, 0x75, 0xFB, 0xC3});
    ASSERT_TRUE(p.ok);
    EXPECT_FALSE(has(p, "rg."));
    EXPECT_TRUE(has(p, "cpu.ip = 0x0102; cpu_int(0x21); if (cpu.ip != 0x0102 || CS != CSV) return 0;"));
}

TEST(Rcgen, CallsJumpsAndTablesBecomeDirectCode)
{
    // 0100: call 0108; jmp 010B (tail of another function? no: 010B is a
    // label inside); 0108: ret ... 0109: jmp word cs:[bx+0112] with a table.
    std::vector<uint8_t> code = {
        0xE8, 0x05, 0x00,               // 0100 call 0108
        0xEB, 0x04,                     // 0103 jmp 0109
        0x90, 0x90, 0x90,               // 0105
        0xC3,                           // 0108 ret
        0x2E, 0xFF, 0xA7, 0x10, 0x01,   // 0109 jmp cs:[bx+0110]
        0x90, 0x90,                     // 010E
        0x14, 0x01, 0x15, 0x01,         // 0110 table: 0114, 0115
        0xC3,                           // 0114 ret
        0xC3,                           // 0115 ret
    };
    Out o = translate(code);
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(has(o, "push16(0x0103); cpu.ip = 0x0108;\n    sub_0000_0108();\n    if (cpu.ip != 0x0103 || CS != CSV) return 0;"));
    EXPECT_TRUE(has(o, "  case 0x0114: goto L_0114;\n    "));
    EXPECT_TRUE(has(o, "  case 0x0115: goto L_0115;\n"));
    EXPECT_FALSE(has(o, "case 0x0110"));
}

TEST(Rcgen, SmallStraightCalleesCalledInALoopAreWrittenInline)
{
    // 0100: call 0106 / loop 0100 / ret, then the callee.
    const std::vector<uint8_t> caller = {0xE8, 0x03, 0x00, 0xE2, 0xFB, 0xC3};
    struct Row {
        std::vector<uint8_t> callee;
        bool inline_;
        const char *why;
    } rows[] = {
        {{0x40, 0x74, 0x01, 0x43, 0xC3}, true, "inc ax / jz / inc bx / ret"},
        {{0x49, 0x75, 0xFD, 0xC3}, false, "a loop"},
        {{0xE8, 0x01, 0x00, 0xC3, 0xC3}, false, "a call"},
        {{0xCD, 0x21, 0xC3}, false, "an interrupt"},
        {{0xC2, 0x02, 0x00}, false, "RET with a count"},
        {{0x27, 0xC3}, false, "an instruction left to the interpreter"},
        {std::vector<uint8_t>(16, 0x40), false, "17 instructions"},
    };
    rows[6].callee.push_back(0xC3);
    for (const Row &r : rows) {
        std::vector<uint8_t> code = caller;
        code.insert(code.end(), r.callee.begin(), r.callee.end());
        Out o = translate(code);
        ASSERT_TRUE(o.ok) << r.why;
        // (the loop then calls nothing but on the cold line: it works on a
        // copy of the registers)
        EXPECT_EQ(has(o, "    if (UNLIKELY(fdisabled[1] || RC_HOOKED(((uint32_t)CSV << 4) + 0x0106))) {") &&
                      has(o, "cpu.ip = 0x0106; RC_SAVE(); sub_0000_0106(); RC_LOAD(); if (cpu.ip != 0x0103 || "
                             "rg.seg[1] != CSV) goto rc_out; ") &&
                      has(o, "goto I0_done; }  /* cold */\nI0_0106:\n"),
                  r.inline_)
            << r.why;
        EXPECT_EQ(has(o, "push16(0x0103); cpu.ip = 0x0106;\n    sub_0000_0106();"), !r.inline_) << r.why;
    }
    // Its RET goes back to the caller's next instruction when it pops that
    // address, and leaves for the dispatcher otherwise (mov [bx],ax might
    // have stored over it) ...
    std::vector<uint8_t> code = caller;
    code.insert(code.end(), {0x89, 0x07, 0xC3});
    Out o = translate(code);
    EXPECT_TRUE(has(o, "    { uint16_t r_ = RC_POP16S(rg.r[4].w); if (r_ != 0x0103) { cpu.ip = r_; goto rc_out; } "
                       "goto I0_done; }\nI0_done:;\n    if (UNLIKELY(fdisabled[0])) { cpu.ip = 0x0103; goto rc_out; }\n"));
    // ... but a callee that stores nothing and leaves SP alone (inc ax)
    // finds the address there: its RET steps SP, and the plain call runs
    // instead when the push went past RAM or onto code (its slow path),
    // checking this function after it; nothing else does. Its flags are
    // computed when the caller reads them after the call (loop, then
    // ret) ...
    code = caller;
    code.insert(code.end(), {0x40, 0xC3});
    o = translate(code);
    EXPECT_TRUE(has(o, "    RC_PUSH16SC(rg.r[4].w, 0x0103, goto I0_cold;);\n"
                       "    if (UNLIKELY(fdisabled[1] || RC_HOOKED(((uint32_t)CSV << 4) + 0x0106))) { I0_cold: cpu.ip = 0x0106;"));
    EXPECT_TRUE(has(o, "goto rc_out; if (UNLIKELY(fdisabled[0])) { cpu.ip = 0x0103; goto rc_out; } goto I0_done; }"));
    EXPECT_TRUE(has(o, "I0_done:;\nL_0103:\n    if (--rg.r[1].w != 0)")) << o.text;
    EXPECT_TRUE(has(o, "    rg.r[0].w = inc16(rg.r[0].w);\n    { rg.r[4].w = (uint16_t)(rg.r[4].w + 2); goto I0_done; }\n"));
    // ... and not when it sets them first (call 0109 / sub cx,1 / jnz 0100
    // / ret / inc ax / ret).
    o = translate({0xE8, 0x06, 0x00, 0x83, 0xE9, 0x01, 0x75, 0xF8, 0xC3, 0x40, 0xC3});
    EXPECT_TRUE(has(o, "I0_0109:\n    rg.r[0].w = (uint16_t)(rg.r[0].w + 1);\n")) << o.text;

    // Called once, outside a loop: a plain call.
    Out once = translate({0xE8, 0x01, 0x00, 0xC3, 0x40, 0xC3});
    EXPECT_TRUE(has(once, "push16(0x0103); cpu.ip = 0x0104;\n    sub_0000_0104();"));
}

TEST(Rcgen, NotAnExecutable)
{
    std::vector<uint8_t> short_mz = {'M', 'Z', 0, 0, 1, 0};
    EXPECT_FALSE(translate(short_mz).ok);
    std::vector<uint8_t> mz(32, 0);
    mz[0] = 'M';
    mz[1] = 'Z';
    mz[4] = 1;          // one page
    mz[6] = 100;        // 100 relocations ...
    mz[0x18] = 0x1C;    // ... at 1Ch: past the end of the file
    mz[8] = 2;
    EXPECT_FALSE(translate(mz).ok);
    EXPECT_TRUE(translate({0xC3}).ok);          // one byte: a COM image
}

TEST(Rcgen, TraceLinesThatAreNotRecordsAreIgnored)
{
    std::vector<uint8_t> code = {0xC3, 0x40, 0xC3, 0x41, 0xC3};  // ret; inc ax; ret; inc cx; ret
    Out plain = translate(code);
    Out traced = translate(code, {
        "I 0000 0101\n"                 // a fragment at 0101
        "I 0000 0103 extra\n"           // extra text: ignored
        "II 0000 0103\n"                // a kind of two letters: ignored
        "I 10000 0103\n"                // a segment beyond 16 bits
        "I 0000 FFFF\n"                 // outside the image
        "I 0000 0050\n"                 // in the PSP, below a COM image
        "I FFFF FFF0\n"
        "\x01\x02\xff garbage\n"
        "F 0000"});                     // cut short
    ASSERT_TRUE(traced.ok);
    EXPECT_TRUE(has(traced, "static int sub_0000_0101(void) {"));
    EXPECT_FALSE(has(traced, "sub_0000_0103(void) {"));
    EXPECT_FALSE(has(traced, "sub_0000_0050"));
    EXPECT_NE(traced.summary.find("(1 trace fragments)"), std::string::npos) << traced.summary;
    EXPECT_FALSE(has(plain, "sub_0000_0101"));
}

TEST(Rcgen, CodeReachedThroughTwoSegmentsGetsAnAlias)
{
    // 0100: call far 0010:0000 (the same bytes as 0000:0100+... seen from
    // segment 10h): lcall with an absolute segment is not followed, so a trace
    // names the second function.
    std::vector<uint8_t> code = {0x40, 0xC3};
    Out o = translate(code, {"F 0010 0000\n"});
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(has(o, "static int alias_00100(void) {\n    if (sub_0000_0100() != 1) return 0;\n"
                       "    if (sub_0010_0000() != 1) return 0;\n    return 1;\n}"));
    EXPECT_TRUE(has(o, "{ 0x00100, alias_00100 },"));
}

TEST(Rcgen, DataWrittenThroughCsIsNotDecoded)
{
    // mov word cs:[0108], 1234h; ret ... the word at 0108 must not be code.
    std::vector<uint8_t> code = {0x2E, 0xC7, 0x06, 0x08, 0x01, 0x34, 0x12, 0x90, 0x40, 0x40, 0xC3};
    Out o = translate(code, {"E 0000 0108\n"});
    ASSERT_TRUE(o.ok);
    // The entry the trace names starts a function with nothing in it.
    EXPECT_TRUE(has(o, "    default: return 1;\n    }\n    return 1;   /* nothing decodable here */\n}"));
    EXPECT_FALSE(has(o, "L_0108:"));
}

TEST(Rcgen, SelfModifiedInstructionsCheckTheirBytes)
{
    std::vector<uint8_t> code = {0xB8, 0x01, 0x00, 0xC3};
    Out o = translate(code, {"S 0000 0100\n"});
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(has(o, "if (UNLIKELY(!rc_code_eq(0x0100, \"\\xB8\\x01\\x00\", 3))) { cpu.ip = 0x0100; cpu_step(); return 0; }"));
    EXPECT_TRUE(has(o, "    { 0x00000, 0x00000 },\n"));
}

// Every instruction form the generator knows, plus fallbacks, in one program
// that TinyCC must compile and link without its helper library.
TEST(Rcgen, EveryInstructionFormCompilesAndLinksInMemory)
{
    std::vector<uint8_t> code = {
        0x66, 0x01, 0xC3,               // add ebx,eax
        0x66, 0x0F, 0xAF, 0xC3,         // imul eax,ebx
        0x6B, 0xC3, 0x07,               // imul ax,bx,7
        0xF7, 0xEB,                     // imul bx
        0x66, 0xF7, 0xF3,               // div ebx
        0x66, 0xF7, 0xFB,               // idiv ebx
        0xF6, 0xF3,                     // div bl
        0xD3, 0xE0, 0xD3, 0xF8, 0xD1, 0xD0, 0xD1, 0xD8, 0xC0, 0xC0, 0x03, 0xC0, 0xC8, 0x05,
        0x66, 0xC1, 0xE0, 0x05,         // shl eax,5
        0x0F, 0xB6, 0xC3, 0x0F, 0xBE, 0xC3, 0x66, 0x0F, 0xBF, 0xC3,   // movzx, movsx
        0x8D, 0x40, 0x05,               // lea ax,[bx+si+5]
        0x86, 0xC4, 0x87, 0x1F,         // xchg al,ah; xchg bx,[bx]
        0x9C, 0x9D, 0x9F, 0x9E, 0xF8, 0xF9, 0xF5, 0xFC, 0xFD, 0xFA, 0xFB,
        0x98, 0x99, 0x66, 0x98, 0x66, 0x99,
        0xE4, 0x60, 0xE6, 0x61, 0xEC, 0xED, 0xEE, 0xEF,
        0x0F, 0x94, 0xC0,               // sete al
        0xFE, 0xC0, 0xFF, 0x0F, 0xF7, 0xD8, 0xF7, 0xD0, 0x66, 0x40,
        0x06, 0x1F, 0x66, 0x50, 0x66, 0x58, 0x6A, 0xFF, 0x8F, 0x06, 0x00, 0x02,
        0xA4, 0xF3, 0xAB, 0xF2, 0xAE, 0x66, 0xA5,
        0x10, 0xC4, 0x18, 0xC4, 0x66, 0x11, 0xC3, 0x66, 0x19, 0xC3, 0x66, 0x83, 0xDA, 0x00,
        0x38, 0xC4, 0x84, 0xC4, 0x66, 0x39, 0xC3, 0x66, 0x85, 0xC3,
        0xD9, 0xEE, 0xDE, 0xC1, 0xCD, 0x35, 0xC0, 0xCD, 0x3D, 0x27, 0xD7, 0x0F, 0xA3, 0xC3,
        0xC8, 0x04, 0x00, 0x00, 0xC9, 0x60, 0x61,
        0xE3, 0x00, 0xE2, 0xFE, 0xE1, 0xFC, 0xE0, 0xFA,
        0x9A, 0x00, 0x00, 0x00, 0x20,   // call far 2000:0000
        0xFF, 0x1F, 0xFF, 0xD3, 0xFF, 0x2F,
    };
    Out o = translate(code, {}, 1);
    ASSERT_TRUE(o.ok);
    char fail[300] = "";
    const RecModule *m = jit_compile(o.text.c_str(), "prog", fail, sizeof fail);
    ASSERT_NE(m, nullptr) << fail;
    EXPECT_GT(m->num_entries, 0u);
    EXPECT_GT(o.fallbacks, 0);
}

TEST(Rcgen, BrokenCodeIsRefusedWithTheCompilersMessage)
{
    char fail[300] = "";
    EXPECT_EQ(jit_compile("this is not C;", "broken", fail, sizeof fail), nullptr);
    EXPECT_NE(std::string(fail), "");
    EXPECT_EQ(jit_compile("int x;", "nomodule", fail, sizeof fail), nullptr);
    EXPECT_NE(std::string(fail).find("nomodule_module"), std::string::npos) << fail;
}

} // namespace

namespace {

// Acceptance: a file the game list does not know is refused once; compressed
// files are never compiled; VRK_JIT=0 compiles nothing.
int hook_runs;
void count_hook(void) { hook_runs++; }

// A callee written inline runs out of line while a code hook is set at it,
// so that the hook runs on every call; a hook elsewhere leaves it inline.
TEST(Jit, AHookAtACalleeWrittenInlineRunsOnEveryCall)
{
    // 0100: mov cx,5 / call 010A / loop 0103 / ret / nop / inc ax / ret
    const std::vector<uint8_t> prog = {0xB9, 0x05, 0x00, 0xE8, 0x04, 0x00, 0xE2, 0xFB, 0xC3, 0x90, 0x40, 0xC3};
    Out o = translate(prog, {}, 1);
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(has(o, "I0_010A:")) << o.text;
    char fail[300];
    const RecModule *m = jit_compile(o.text.c_str(), "prog", fail, sizeof fail);
    ASSERT_NE(m, nullptr) << fail;
    constexpr uint16_t SEG = 0x2000, EXIT_IP = 0xFFF0, STACK_TOP = 0xFFFE;     // SEG: the image's PSP
    for (uint32_t hook_at : {LIN(SEG, 0x10A), LIN(SEG, 0x109)}) {
        machine_init();
        memcpy(memptr(LIN(SEG, 0x100)), prog.data(), prog.size());
        rec_register_module(m, SEG);
        uint64_t steps = rc_fallback_steps;
        CS = SEG;
        IP = 0x100;
        SS = 0x3000;
        SP = STACK_TOP;
        push16(EXIT_IP);
        AX = 0;
        hook_runs = 0;
        rc_hook_set(hook_at, count_hook);
        cpu_run_until(SEG, EXIT_IP, STACK_TOP);
        rc_hook_clear_all();
        EXPECT_EQ(AX, 5);
        EXPECT_EQ(hook_runs, hook_at == LIN(SEG, 0x10A) ? 5 : 0);
        EXPECT_EQ(rc_fallback_steps, steps);
        EXPECT_GT(cpu.icount, 0u);
    }
    jit_forget_all();
}

TEST(Jit, AcceptanceByDigestAndSwitches)
{
    jit_forget_all();
    unsetenv("VRK_JIT_ANY");
    unsetenv("VRK_JIT");
    std::vector<uint8_t> prog = {0xB8, 0x00, 0x4C, 0xCD, 0x21, 0x11};
    uint32_t crc = crc32_ieee(prog.data(), (uint32_t)prog.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(jit_find("UNKNOWN.EXE", prog.data(), (uint32_t)prog.size(), crc), nullptr);
    EXPECT_EQ(jit_find("UNKNOWN.EXE", prog.data(), (uint32_t)prog.size(), crc), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "jit: UNKNOWN.EXE is not a known game executable: it runs on the interpreter\n");

    setenv("VRK_JIT_ANY", "1", 1);
    setenv("VRK_JIT_NO_TRACES", "1", 1);
    std::vector<uint8_t> other = {0xB8, 0x00, 0x4C, 0xCD, 0x21, 0x22};
    uint32_t crc2 = crc32_ieee(other.data(), (uint32_t)other.size());
    const RecModule *m = jit_find("OTHER.COM", other.data(), (uint32_t)other.size(), crc2);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->file_crc, crc2);
    EXPECT_EQ(jit_find("OTHER.COM", other.data(), (uint32_t)other.size(), crc2), m);   // not compiled again
    other[5] = 0x33;                                                                 // same CRC claimed, other bytes
    EXPECT_EQ(jit_find("OTHER.COM", other.data(), (uint32_t)other.size(), crc2), nullptr);

    std::vector<uint8_t> packed(64, 0);
    packed[0] = 'M';
    packed[1] = 'Z';
    memcpy(&packed[30], "PKLITE", 6);
    uint32_t crc3 = crc32_ieee(packed.data(), (uint32_t)packed.size());
    EXPECT_EQ(jit_find("PACKED.EXE", packed.data(), (uint32_t)packed.size(), crc3), nullptr);
    EXPECT_EQ(jit_learning(crc3), 0);

    setenv("VRK_JIT", "0", 1);
    std::vector<uint8_t> third = {0x90, 0xC3};
    EXPECT_EQ(jit_find("THIRD.COM", third.data(), 2, crc32_ieee(third.data(), 2)), nullptr);
    unsetenv("VRK_JIT");
    EXPECT_NE(jit_find("THIRD.COM", third.data(), 2, crc32_ieee(third.data(), 2)), nullptr);
    unsetenv("VRK_JIT_ANY");
    unsetenv("VRK_JIT_NO_TRACES");
    jit_forget_all();
}

} // namespace
