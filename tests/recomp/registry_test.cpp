// The registry of recompiled modules, the run loop's dispatch, the write
// watch that hands changed code back to the interpreter, and the runtime
// helpers generated code relies on.
#include "../machine/machine_fixture.h"
#include "recomp/rcrt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

namespace {

int calls_a, calls_b;
int fn_a(void) { calls_a++; return 1; }
int fn_b(void) { calls_b++; return 1; }

// A module of two functions: 0 covers image offsets [0x10, 0x20), 1 covers
// [0x20, 0x30); every byte of both is recompiled code.
struct TestModule {
    uint16_t base_seg = 0;
    uint8_t disabled[2] = {0, 0};
    uint32_t ranges[2][2] = {{0x10, 0x20}, {0x20, 0x30}};
    uint8_t codemap[8] = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    uint8_t image[0x30] = {};
    RecEntry entries[2] = {{0x10, fn_a}, {0x20, fn_b}};
    RecModule m;

    TestModule(const char *name = "TEST.EXE")
    {
        // An MZ file whose header is 0 bytes long as far as offsets go: the
        // image starts at file offset 0 (the signature bytes are not code).
        image[0] = 'M';
        image[1] = 'Z';
        m = {name, image, sizeof image, entries, 2, &base_seg, 0, disabled, 2, ranges, codemap, 0, nullptr, 0};
    }
};

class RegistryTest : public MachineTest {
protected:
    // Modules outlive the registry's use of them: TearDown resets it first.
    std::list<TestModule> mods;
    TestModule &make(void) { return mods.emplace_back(); }

    void SetUp() override
    {
        MachineTest::SetUp();
        calls_a = calls_b = 0;
        unsetenv("VRK_REC_RANGE");
        unsetenv("VRK_REC_OFF");
        unsetenv("VRK_REC_ONLY");
    }
    void TearDown() override
    {
        rec_reset();
        rc_hook_clear_all();
        MachineTest::TearDown();
    }
};

TEST_F(RegistryTest, EntriesAreFoundAtTheirLinearAddressAndStoreTheLoadSegment)
{
    TestModule &t = make();
    rec_register_module(&t.m, 0x1000);
    EXPECT_EQ(t.base_seg, 0x1000);
    EXPECT_EQ(rec_lookup(0x10010), &fn_a);
    EXPECT_EQ(rec_lookup(0x10020), &fn_b);
    EXPECT_EQ(rec_lookup(0x10011), nullptr);
    EXPECT_EQ(mem_write_watch[0x10010 >> PAGE_SHIFT] & WATCH_MODULE, WATCH_MODULE);
}

// Generated code stores in place unless a byte is marked: exactly the
// recompiled bytes of registered loads, and whole pages the trace recorder
// watches; the marks go with the load. A store tests its block of 256
// bytes, which is fast only with no mark in it or in the 3 bytes after it,
// and all of them in conventional memory.
TEST_F(RegistryTest, StoresOfGeneratedCodeTestTheRecompiledBytesOnly)
{
    auto fast = [](uint32_t lin) { return (int)RC_FAST_STORE(lin); };
    EXPECT_EQ(fast(0x10010), 1);
    EXPECT_EQ(fast(0x9FEFF), 1);
    EXPECT_EQ(fast(0x9FF00), 0);            // reaches the video window
    EXPECT_EQ(fast(0xA0000), 0);
    EXPECT_EQ(fast(0x10FFEF), 0);           // the last byte a segment and offset reach
    TestModule &t = make();
    rec_register_module(&t.m, 0x1000);
    auto marked = [](uint32_t lin, int n) {
        int m = 0;
        for (int k = 0; k < n; k++)
            m |= (rec_code_mark.bits[(lin + k) >> 3] >> ((lin + k) & 7) & 1) << k;
        return m;
    };
    EXPECT_EQ(fast(0x10000), 0);
    EXPECT_EQ(fast(0x100FF), 0);
    EXPECT_EQ(fast(0x0FFFF), 1);            // 3 bytes on are no code
    EXPECT_EQ(fast(0x10100), 1);
    EXPECT_EQ(marked(0x1000F, 1), 0);
    EXPECT_EQ(marked(0x10010, 1), 1);
    EXPECT_EQ(marked(0x1000E, 2), 0);
    EXPECT_EQ(marked(0x1000F, 2), 2);       // the word's high byte is code
    EXPECT_EQ(marked(0x1002F, 4), 1);
    EXPECT_EQ(marked(0x10030, 4), 0);
    // A store of the same byte leaves the function on; a changed one
    // disables it, through the generated code's accessor.
    wr16(0x1000, 0x0E, 0x1234);
    EXPECT_EQ(rd16(0x1000, 0x0E), 0x1234);
    EXPECT_EQ(t.disabled[0], 0);
    wr8(0x1000, 0x1F, 0x00);
    EXPECT_EQ(t.disabled[0], 0);
    wr16(0x1000, 0x1E, 0x0300);
    EXPECT_EQ(t.disabled[0], 1);
    EXPECT_EQ(t.disabled[1], 0);
    rec_unregister_range(0x10000, 0x10030);
    EXPECT_EQ(marked(0x10010, 4), 0);
    EXPECT_EQ(fast(0x10010), 1);
    EXPECT_EQ(mem_write_watch[0x10010 >> PAGE_SHIFT] & WATCH_MODULE, 0);
    // A page the trace recorder watches, and the block just before it.
    uint32_t page = 0x30000 >> PAGE_SHIFT, lo = page << PAGE_SHIFT, hi = lo + (1u << PAGE_SHIFT);
    mem_write_watch[page] |= WATCH_TRACE;
    rec_watch_changed(lo, hi);
    EXPECT_EQ(marked(lo + 5, 1), 1);
    EXPECT_EQ(fast(lo - 1), 0);
    EXPECT_EQ(fast(hi - 1), 0);
    EXPECT_EQ(fast(hi), 1);
    mem_write_watch[page] &= (uint8_t)~WATCH_TRACE;
    rec_watch_changed(lo, hi);
    EXPECT_EQ(fast(lo - 1), 1);
    EXPECT_EQ(fast(lo), 1);
}

TEST_F(RegistryTest, TheLaterRegistrationOfAnAddressWins)
{
    TestModule &t1 = make(), &t2 = make();
    t2.entries[0].fn = fn_b;
    rec_register_module(&t1.m, 0x1000);
    rec_register_module(&t2.m, 0x1000);
    EXPECT_EQ(rec_lookup(0x10010), &fn_b);
}

TEST_F(RegistryTest, UnregisteringABlockForgetsItsEntriesAndWatchButKeepsOthers)
{
    TestModule &t1 = make(), &t2 = make();
    rec_register_module(&t1.m, 0x1000);
    rec_register_module(&t2.m, 0x5000);
    t1.disabled[1] = 1;
    rec_unregister_range(0x10000, 0x20000);
    EXPECT_EQ(rec_lookup(0x10010), nullptr);
    EXPECT_EQ(rec_lookup(0x50010), &fn_a);
    EXPECT_EQ(mem_write_watch[0x10010 >> PAGE_SHIFT] & WATCH_MODULE, 0);
    EXPECT_EQ(mem_write_watch[0x50010 >> PAGE_SHIFT] & WATCH_MODULE, WATCH_MODULE);
    EXPECT_EQ(t1.disabled[1], 0);
}

TEST_F(RegistryTest, DiagnosticSwitchesChooseFunctionsForTheNamedModuleOnly)
{
    struct Row {
        const char *range, *off, *only;
        uint8_t want0, want1;
    } rows[] = {
        {"1:2", nullptr, nullptr, 1, 0},
        {nullptr, "0", nullptr, 1, 0},
        {nullptr, "0,1", nullptr, 1, 1},
        {nullptr, "1,x", nullptr, 0, 1},
        {"0:2", "1", nullptr, 0, 1},
        {"1:2", "0,1", "OTHER.EXE", 0, 0},
        {"1:2", nullptr, "TEST.EXE", 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.range ? r.range : "-") + " " + (r.off ? r.off : "-") + " " + (r.only ? r.only : "-"));
        r.range ? setenv("VRK_REC_RANGE", r.range, 1) : unsetenv("VRK_REC_RANGE");
        r.off ? setenv("VRK_REC_OFF", r.off, 1) : unsetenv("VRK_REC_OFF");
        r.only ? setenv("VRK_REC_ONLY", r.only, 1) : unsetenv("VRK_REC_ONLY");
        TestModule &t = make();
        rec_register_module(&t.m, 0x1000);
        EXPECT_EQ(t.disabled[0], r.want0);
        EXPECT_EQ(t.disabled[1], r.want1);
        rec_reset();
    }
}

TEST_F(RegistryTest, ChangedCodeDisablesItsFunctionOnceAndTheSameByteNothing)
{
    TestModule &t = make();
    t.image[0x25] = 0x90;
    rec_register_module(&t.m, 0x1000);
    wr8(0x1000, 0x25, 0x90);        // the byte the executable holds
    EXPECT_EQ(t.disabled[1], 0);
    testing::internal::CaptureStderr();
    wr8(0x1000, 0x25, 0xCC);
    wr8(0x1000, 0x26, 0xCC);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.disabled[0], 0);
    EXPECT_EQ(t.disabled[1], 1);
    EXPECT_EQ(err, "[recomp] TEST.EXE: code at +00025 modified at run time; function 1 now interpreted\n");
    wr16(0x1000, 0x40, 0x1234);     // beyond the code: nothing
    EXPECT_EQ(t.disabled[0], 0);
}

TEST_F(RegistryTest, TheRunLoopCallsRecompiledCodeAndInterpretsWhatItDeclines)
{
    static int runs;
    runs = 0;
    // At 1000:0010 the recompiled function runs "inc ax" and continues at 0011;
    // the interpreter runs "hlt"-free code from there: inc ax, jmp $.
    struct Local {
        static int fn(void)
        {
            runs++;
            AX++;
            IP = 0x11;
            return 0;
        }
    };
    TestModule &t = make();
    t.entries[0].fn = Local::fn;
    load(0x1000, 0x10, {0x40, 0x40, 0x40});     // inc ax (x3)
    load(0x1000, 0x20, {0x90});                 // declined by fn_b: nop
    rec_register_module(&t.m, 0x1000);
    CS = 0x1000;
    IP = 0x10;
    cpu_run_until(0x1000, 0x13, SP);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(AX, 3);                           // one recompiled, two interpreted
    IP = 0x20;
    cpu_run_until(0x1000, 0x21, SP);
    EXPECT_EQ(calls_b, 1);                      // asked, declined, interpreted
    rec_enabled = 0;
    IP = 0x10;
    AX = 0;
    cpu_run_until(0x1000, 0x13, SP);
    rec_enabled = 1;
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(AX, 3);
}

TEST_F(RegistryTest, ASwapKeepsFunctionsThatTheProgramChangedInterpreted)
{
    TestModule &old_mod = make(), &new_mod = make();
    for (int i = 0x10; i < 0x30; i++)
        old_mod.image[i] = new_mod.image[i] = (uint8_t)i;
    for (int i = 0x10; i < 0x30; i++)
        wr8(0x1000, (uint16_t)i, (uint8_t)i);
    rec_register_module(&old_mod.m, 0x1000);
    testing::internal::CaptureStderr();
    wr8(0x1000, 0x12, 0xEE);                    // the program patches function 0
    testing::internal::GetCapturedStderr();
    new_mod.entries[1].fn = fn_a;
    rec_swap_module(&old_mod.m, &new_mod.m, 0x1000);
    EXPECT_EQ(new_mod.disabled[0], 1);
    EXPECT_EQ(new_mod.disabled[1], 0);
    EXPECT_EQ(rec_lookup(0x10020), &fn_a);      // the new module's entries
}

TEST_F(RegistryTest, HooksRunBeforeInterpretedCodeAndFollowTheirTable)
{
    static int hits;
    hits = 0;
    struct Local {
        static void one(void) { hits += 1; }
        static void ten(void) { hits += 10; }
    };
    load(0x2000, 0, {0x90, 0x90});
    rc_hook_set(LIN(0x2000, 1), Local::one);
    rc_hook_set(LIN(0x2000, 1), Local::ten);    // replaces the callback
    EXPECT_EQ(rc_hooks_on, 1);
    CS = 0x2000;
    IP = 0;
    cpu_run_until(0x2000, 2, SP);
    EXPECT_EQ(hits, 10);
    rc_hook_clear(LIN(0x2000, 1));
    EXPECT_EQ(rc_hooks_on, 0);
    EXPECT_EQ(rc_hook_mark[LIN(0x2000, 1) >> 3], 0);
    for (uint32_t i = 0; i < RC_HOOKS_MAX + 4; i++)
        rc_hook_set(0x30000 + i, Local::one);
    IP = 0;
    hits = 0;
    rc_hook_clear_all();
    cpu_run_until(0x2000, 2, SP);
    EXPECT_EQ(hits, 0);
    EXPECT_EQ(rc_hooks_on, 0);
}

TEST_F(RegistryTest, FarCallReadsThePushedSegmentAcrossTheStackWrap)
{
    // The caller pushed CS and the return offset with SP ending at FFFD: the
    // pushed CS is the word at SS:FFFF (its high byte at SS:0000).
    load(0x3000, 0x10, {0x90});
    SS = 0x4000;
    SP = 0xFFFD;
    wr8(0x4000, 0xFFFD, 0x10);
    wr8(0x4000, 0xFFFE, 0x00);
    wr8(0x4000, 0xFFFF, 0x00);
    wr8(0x4000, 0x0000, 0x30);
    // The callee: a far return at 5000:0000.
    load(0x5000, 0, {0xCB});
    CS = 0x5000;
    IP = 0;
    rc_callf(0x10);
    EXPECT_EQ(CS, 0x3000);
    EXPECT_EQ(IP, 0x10);
    EXPECT_EQ(SP, 0x0001);
}

TEST_F(RegistryTest, CodeComparisonSeesRewrittenBytes)
{
    load(0x3000, 0xFFFF, {0xB8});
    load(0x3000, 0x0000, {0x34, 0x12});
    CS = 0x3000;
    EXPECT_EQ(rc_code_eq(0xFFFF, "\xB8\x34\x12", 3), 1);
    wr8(0x3000, 1, 0x99);
    EXPECT_EQ(rc_code_eq(0xFFFF, "\xB8\x34\x12", 3), 0);
}

// The bounds compiled code keeps per segment: an access of up to 2 bytes at
// an offset below lim stays in RAM below the video window and inside the
// segment.
TEST_F(RegistryTest, SegmentBoundsEndAtTheVideoWindowAndTheSegment)
{
    const uint16_t seg[4] = {0x1000, 0x9000, 0x9FF0, 0xA000};
    const uint32_t lim[4] = {0xFFFF, 0xFFFF, 0xFF, 0};
    RcSegs s;
    rc_segs(&s, seg);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(s.lin[k], (uint32_t)seg[k] << 4) << k;
        EXPECT_EQ(s.at[k], mem_base + ((uint32_t)seg[k] << 4)) << k;
        EXPECT_EQ(s.lim[k], lim[k]) << k;
    }
    const uint16_t over[4] = {0x9001, 0xFFFF, 0, 0};      // 9001:FFFF is A000:000F
    rc_segs(&s, over);
    EXPECT_EQ(s.lim[0], 0xFFEFu);
    EXPECT_EQ(s.lim[1], 0u);
}

// Stores skip the block test in the longest stretch of a segment whose
// blocks are fast, which a registered load's code cuts.
TEST_F(RegistryTest, StoresKnowTheLongestStretchOfASegmentWithoutCode)
{
    const uint16_t seg[4] = {0x1000, 0x0FF0, 0x2000, 0xA000};
    struct Want {
        uint32_t lo, len;
    };
    RcSegs s;
    rc_segs(&s, seg);
    EXPECT_EQ(s.slo[0], 0u);
    EXPECT_EQ(s.slen[0], 0xFFFFu);
    EXPECT_EQ(s.slen[3], 0u);
    TestModule &t = make();
    rec_register_module(&t.m, 0x1000);      // code at 10010h-1002Fh
    rc_segs(&s, seg);
    const Want want[3] = {{0x100, 0xFEFF}, {0x200, 0xFDFF}, {0, 0xFFFF}};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(s.slo[k], want[k].lo) << k;
        EXPECT_EQ(s.slen[k], want[k].len) << k;
    }
    rec_unregister_range(0x10000, 0x10030);
    rc_segs(&s, seg);
    EXPECT_EQ(s.slen[0], 0xFFFFu);
}

TEST_F(RegistryTest, TheRuntimeTableHasEveryEntry)
{
    const RcApi *t = rc_api_table();
    EXPECT_EQ(t->version, RC_API_VERSION);
    EXPECT_EQ(t->size, 760u);
    EXPECT_EQ(t->v_cpu, &cpu);
    EXPECT_EQ(t->f_rc_segs, &rc_segs);
    EXPECT_EQ(t->f_rc_neg32, &rc_neg32);
    EXPECT_EQ(t->f_rc_call, &rc_call);
    EXPECT_EQ(t->f_hle_halt, &hle_halt);
    EXPECT_EQ(t->v_mem_base, &mem_base);
    EXPECT_EQ(t->v_rec_code_mark, &rec_code_mark);
    EXPECT_EQ(t->v_rc_hook_mark, &rc_hook_mark);
    EXPECT_EQ(t->f_fpu_exec, &fpu_exec);
    // The single step of generated code runs the instruction and counts it.
    memcpy(memptr(LIN(0x2000, 0x100)), "\x40", 1);     // inc ax
    CS = 0x2000;
    IP = 0x100;
    AX = 1;
    uint64_t before = rc_fallback_steps;
    t->f_cpu_step();
    EXPECT_EQ(AX, 2);
    EXPECT_EQ(IP, 0x101);
    EXPECT_EQ(rc_fallback_steps, before + 1);
}

TEST_F(RegistryTest, Crc32IsTheIeeeOne)
{
    EXPECT_EQ(crc32_ieee(reinterpret_cast<const uint8_t *>("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(crc32_ieee(nullptr, 0), 0u);
}

} // namespace

extern "C" const RecModule *tiny_module_init(const RcApi *api);
extern "C" RecModule tiny_module;

namespace {

TEST_F(RegistryTest, TheTemplateBindsOnlyATableOfItsOwnLayout)
{
    RcApi t = *rc_api_table();
    EXPECT_EQ(tiny_module_init(nullptr), nullptr);
    t.version = RC_API_VERSION + 1;
    EXPECT_EQ(tiny_module_init(&t), nullptr);
    t.version = RC_API_VERSION;
    t.size = 736;
    EXPECT_EQ(tiny_module_init(&t), nullptr);
    const RecModule *m = tiny_module_init(rc_api_table());
    ASSERT_EQ(m, &tiny_module);
    // The bound function works on the machine through the table.
    rec_register_module(m, 0x1234);
    CS = 0x1234;
    AX = 41;
    SET_CF(1);
    EXPECT_EQ(m->entries[0].fn(), 0);
    EXPECT_EQ(AX, 42);
}

} // namespace
