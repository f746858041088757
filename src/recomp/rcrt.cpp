// The runtime of generated code: calls into code of unknown location,
// polling, entry hooks, the out-of-line helpers, and the table that binds
// modules compiled at run time to all of it.
#define RCRT_IMPL
#include "recomp/rcrt.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <unistd.h>

// Generated code copies the registers as the CPU record begins.
static_assert(offsetof(CPU, r) == offsetof(RcRegs, r) && offsetof(CPU, seg) == offsetof(RcRegs, seg) &&
                  sizeof(RcRegs) <= offsetof(CPU, ip),
              "RcRegs is the start of the CPU record");

namespace {

// rc_poll sets poll_counter back to this once it has run out, so machine_poll runs about once per
// 4000 decrements made by the POLL macros.
constexpr int RC_POLL_STEPS = 4000;     // countdown after a poll from generated code
// Addresses above this are ignored by mark_hook; the highest linear address a segment and offset
// reach, FFFF0h + FFFFh = 10FFEFh, lies below it.
constexpr uint32_t HOOK_LIN_MAX = 0x10FFFF;

struct Hook {
    uint32_t lin;
    HleFn fn;
};

// Unordered and searched linearly; rc_hook_clear fills a removed slot with the last entry.
Hook hooks[RC_HOOKS_MAX];
int nhooks;

// Bit lin of rc_hook_mark: for lin 12345h that is byte 2468h, bit 5.
void mark_hook(uint32_t lin, int on)
{
    if (lin > HOOK_LIN_MAX)
        return;
    if (on)
        rc_hook_mark[lin >> 3] |= (uint8_t)(1u << (lin & 7));
    else
        rc_hook_mark[lin >> 3] &= (uint8_t)~(1u << (lin & 7));
}

} // namespace

extern "C" {

int rc_hooks_on;
uint8_t rc_hook_mark[RC_HOOK_MARK_BYTES];

// A near call went to code of unknown location: the interpreter runs until it is back at CS:ret
// with SP two above its value now, which is the pushed return offset popped. The uint16_t cast
// wraps, so SP FFFEh waits for 0000h.
void rc_call(uint16_t ret)
{
    trace_next_kind = 1;
    cpu_run_until(CS, ret, (uint16_t)(SP + 2));
}

// A far call pushed CS above the return offset, so the return segment is read at SP+2, and the
// call has returned once SP is four higher.
void rc_callf(uint16_t ret)
{
    uint16_t cs = rd16(SS, (uint16_t)(SP + 2));
    trace_next_kind = 1;
    cpu_run_until(cs, ret, (uint16_t)(SP + 4));
}

// The longest stretch of a segment (offsets below lim) whose store blocks
// are all fast (see RcSegs), as its first offset and length; the last
// answers, while no block changed.
static void free_stretch(uint16_t seg, uint32_t lin, uint32_t lim, uint32_t *lo, uint32_t *len)
{
    struct Known {
        uint32_t epoch, lo, len;
        uint16_t seg;
    };
    static Known known[64];
    // Multiplying and taking bits 10 to 15 of the 16-bit product gives one of 64 slots. A slot is
    // rebuilt when it holds another segment, when the store blocks changed since, or while the
    // epoch is 0, which is never cached.
    Known &k = known[(uint16_t)(seg * 0x9E37u) >> 10];     // segments apart by 400h differ
    if (k.seg != seg || k.epoch != rec_marks_epoch || !rec_marks_epoch) {
        k = {rec_marks_epoch, 0, 0, seg};
        constexpr uint32_t BLOCK = 1u << REC_MARK_BLOCK_SHIFT;
        uint32_t run_lo = 0;
        for (uint32_t o = 0; o < lim;) {
            // The end of the block holding lin + o, as an offset, capped at lim. For lin 1080h and
            // 256-byte blocks the first piece is 0 to 80h, and whole blocks follow.
            uint32_t next = std::min(lim, ((lin + o) / BLOCK + 1) * BLOCK - lin);
            // A slow block restarts the run after itself; a fast one extends the run, and the
            // longest run is kept.
            if (!rec_code_mark.fast[(lin + o) >> REC_MARK_BLOCK_SHIFT])
                run_lo = next;
            else if (next - run_lo > k.len)
                k.lo = run_lo, k.len = next - run_lo;
            o = next;
        }
    }
    *lo = k.lo;
    *len = k.len;
}

void rc_segs(void *rs, const uint16_t *seg)
{
    RcSegs &s = *static_cast<RcSegs *>(rs);
    for (int k = 0; k < 4; k++) {
        // RC_SEG_SET leaves slo and slen at 0, and free_stretch then fills them from the cache or
        // a fresh scan.
        RC_SEG_SET(s, k, seg[k], mem_base);
        free_stretch(seg[k], s.lin[k], s.lim[k], &s.slo[k], &s.slen[k]);
    }
}

void rc_poll(void)
{
    // The POLL macros already decremented the counter; interrupts are checked on every call, host
    // work only when it ran out.
    if (poll_counter <= 0) {
        poll_counter = RC_POLL_STEPS;
        machine_poll();
    }
    cpu_check_irq();
}

void rc_hook_call(void)
{
    uint32_t lin = LIN(CS, IP);
    // The first hook at CS:IP runs; with none there nothing happens.
    for (int i = 0; i < nhooks; i++) {
        if (hooks[i].lin == lin) {
            hooks[i].fn();
            return;
        }
    }
}

int rc_code_eq(uint16_t off, const char *bytes, int n)
{
    // Offsets wrap inside CS; n of 0 or less compares equal.
    for (int i = 0; i < n; i++)
        if (rd8(CS, (uint16_t)(off + i)) != (uint8_t)bytes[i])
            return 0;
    return 1;
}

void rc_hook_set(uint32_t lin, HleFn fn)
{
    for (int i = 0; i < nhooks; i++) {
        // Replacing a hook's function leaves its mark and count as they are; a full table drops
        // the new hook without notice.
        if (hooks[i].lin == lin) {
            hooks[i].fn = fn;
            return;
        }
    }
    if (nhooks >= RC_HOOKS_MAX)
        return;
    hooks[nhooks++] = {lin, fn};
    mark_hook(lin, 1);
    rc_hooks_on = 1;
    rec_dispatch_update();
}

void rc_hook_clear(uint32_t lin)
{
    for (int i = 0; i < nhooks; i++) {
        if (hooks[i].lin == lin) {
            mark_hook(lin, 0);
            hooks[i] = hooks[--nhooks];
            break;
        }
    }
    // Recomputed even when no hook matched lin.
    rc_hooks_on = nhooks > 0;
    rec_dispatch_update();
}

void rc_hook_clear_all(void)
{
    for (int i = 0; i < nhooks; i++)
        mark_hook(hooks[i].lin, 0);
    nhooks = 0;
    rc_hooks_on = 0;
    rec_dispatch_update();
}

// RCRT_IMPL skips rcrt.h's macro block, so rd8 and the rest here are the machine's own accessors;
// these wrappers give generated code addresses to call.
uint8_t rc_rd8(uint16_t s, uint16_t o) { return rd8(s, o); }
uint16_t rc_rd16(uint16_t s, uint16_t o) { return rd16(s, o); }
uint32_t rc_rd32(uint16_t s, uint16_t o) { return rd32(s, o); }
void rc_wr8(uint16_t s, uint16_t o, uint8_t v) { wr8(s, o, v); }
void rc_wr16(uint16_t s, uint16_t o, uint16_t v) { wr16(s, o, v); }
void rc_wr32(uint16_t s, uint16_t o, uint32_t v) { wr32(s, o, v); }
void rc_push16(uint16_t v) { push16(v); }
uint16_t rc_pop16(void) { return pop16(); }
void rc_push32(uint32_t v) { push32(v); }
uint32_t rc_pop32(void) { return pop32(); }
int rc_cond(int cc) { return cond(cc); }
int rc_CF_(void) { return CF_(); }
int rc_ZF_(void) { return ZF_(); }
int rc_SF_(void) { return SF_(); }
int rc_OF_(void) { return OF_(); }
void rc_SET_CF(int v) { set_flag(F_CF, v); }
void rc_set_flag(uint32_t f, int v) { set_flag(f, v); }

#define RC_ALU_DEFINE(W, T)                                          \
    T rc_add##W(T a, T b) { return add##W(a, b); }                   \
    T rc_adc##W(T a, T b) { return adc##W(a, b); }                   \
    T rc_sub##W(T a, T b) { return sub##W(a, b); }                   \
    T rc_sbb##W(T a, T b) { return sbb##W(a, b); }                   \
    T rc_and##W(T a, T b) { return and##W(a, b); }                   \
    T rc_or##W(T a, T b) { return or##W(a, b); }                     \
    T rc_xor##W(T a, T b) { return xor##W(a, b); }                   \
    void rc_cmp##W(T a, T b) { cmp##W(a, b); }                       \
    void rc_test##W(T a, T b) { test##W(a, b); }                     \
    T rc_inc##W(T a) { return inc##W(a); }                           \
    T rc_dec##W(T a) { return dec##W(a); }                           \
    T rc_neg##W(T a) { return neg##W(a); }
RC_ALU_DEFINE(8, uint8_t)
RC_ALU_DEFINE(16, uint16_t)
RC_ALU_DEFINE(32, uint32_t)
#undef RC_ALU_DEFINE

#define RC_TABLE_V(T, n) t.v_##n = &n;
#define RC_TABLE_F(R, n, args) t.f_##n = n;

static_assert(sizeof(RcApi) == 760, "two words, 7 variables and 87 functions");

uint64_t rc_fallback_steps;

// The single step of generated code: counted, so that the instructions it
// still leaves to the interpreter can be told.
static void rc_fallback_step(void)
{
    rc_fallback_steps++;
    cpu_step();
}

const RcApi *rc_api_table(void)
{
    static RcApi t;
    // version is written last, so a nonzero version means the table was filled.
    if (!t.version) {
        t.size = sizeof t;
        RC_API_LIST(RC_TABLE_V, RC_TABLE_F)
        t.f_cpu_step = rc_fallback_step;
        t.version = RC_API_VERSION;
    }
    return &t;
}

const char *rc_exe_dir(void)
{
    static char dir[1024];
    static int state;                   // 0 not asked, 1 known, -1 unknown
    if (!state) {
        // readlink does not terminate the text; cutting after the last slash does. Success and
        // failure are both kept, so /proc is read once.
        ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
        char *slash = n > 0 ? static_cast<char *>(memrchr(dir, '/', (size_t)n)) : nullptr;
        if (slash) {
            slash[1] = 0;
            state = 1;
        } else
            state = -1;
    }
    return state > 0 ? dir : nullptr;
}

} // extern "C"
