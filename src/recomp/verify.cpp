// VRK_VERIFY: every dispatched recompiled call is repeated on the
// interpreter from the same state, and the two outcomes are compared.
#include "recomp/verify.h"

#include "machine/hle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t VERIFY_STEPS_MAX = 5000000;
constexpr int VERIFY_ARRIVALS_MAX = 64;        // passes by the outcome's place looked at
constexpr uint32_t FLAGS_COMPARED = 0x0CD5;     // CF PF AF ZF SF DF OF
constexpr uint32_t STACK_SKIP = 0x2000;         // scratch below the outcome's SS:SP

uint8_t *mem_before, *mem_rec, *mem_first;
int depth;                                      // calls nested in a verified one run plainly

// RAM as the program sees it, page by page; I/O pages (the VGA window) are
// neither saved nor compared.
void save(uint8_t *buf)
{
    for (uint32_t p = 0; p < MEM_SIZE / PAGE_SIZE; p++)
        if (mem_page[p])
            memcpy(buf + p * PAGE_SIZE, mem_page[p], PAGE_SIZE);
}

void restore(const uint8_t *buf)
{
    for (uint32_t p = 0; p < MEM_SIZE / PAGE_SIZE; p++)
        if (mem_page[p])
            memcpy(mem_page[p], buf + p * PAGE_SIZE, PAGE_SIZE);
}

uint8_t ram(uint32_t lin)
{
    const uint8_t *p = mem_page[PAGE_OF(lin)];
    return p ? p[lin & PAGE_MASK] : 0;
}

// The general and segment registers of two outcomes are the same.
bool same_registers(const CPU &a, const CPU &b)
{
    bool same = !memcmp(a.seg, b.seg, sizeof a.seg);
    for (int i = 0; i < 8; i++)
        same &= a.r[i].e == b.r[i].e;
    return same;
}

} // namespace

int verify_on = -1;

int verify_call(RecFn fn)
{
    if (verify_on < 0) {
        verify_on = getenv("VRK_VERIFY") != nullptr;
        if (verify_on) {
            mem_before = static_cast<uint8_t *>(malloc(MEM_SIZE));
            mem_rec = static_cast<uint8_t *>(malloc(MEM_SIZE));
            mem_first = static_cast<uint8_t *>(malloc(MEM_SIZE));
            if (!mem_before || !mem_rec || !mem_first)
                fatal("out of memory for VRK_VERIFY");
        }
    }
    if (!verify_on || depth)
        return fn();
    CPU before = cpu;
    save(mem_before);
    uint32_t events = machine_events;
    depth++;
    int r = fn();
    depth--;
    // Host work, a hardware interrupt or a host service inside the call
    // cannot be replayed by the interpreter: such a call is not compared.
    if (r != 0 || machine_events != events)
        return r;
    CPU rec = cpu;
    save(mem_rec);
    uint32_t rec_flags = flags_get();

    // The interpreter from the same state, until it reaches the same place
    // with the same registers. The place may come by earlier in another
    // state (the recompiled code went round a loop, or returned somewhere
    // else than its call's next instruction): when no pass matches, the
    // first one is compared.
    cpu = before;
    restore(mem_before);
    int was = rec_enabled;
    rec_enabled = 0;
    CPU first_pass = cpu;
    int arrivals = 0;
    bool matched = false;
    // At least one step: a call may go round a loop back to where it began.
    for (uint32_t n = 0; n < VERIFY_STEPS_MAX && arrivals < VERIFY_ARRIVALS_MAX; n++) {
        cpu_step();
        if (CS != rec.seg[S_CS] || IP != rec.ip || SP != rec.r[R_SP].w)
            continue;
        if (!((flags_get() ^ rec_flags) & FLAGS_COMPARED) && same_registers(cpu, rec)) {
            matched = true;
            break;
        }
        if (arrivals++ == 0) {
            first_pass = cpu;
            save(mem_first);
        }
    }
    if (!matched && arrivals) {
        cpu = first_pass;
        restore(mem_first);
    }
    rec_enabled = was;

    uint32_t int_flags = flags_get();
    if ((int_flags ^ rec_flags) & FLAGS_COMPARED)
        fprintf(stderr, "VERIFY flags interp=%04X rec=%04X\n", int_flags & 0xFFFF, rec_flags & 0xFFFF);
    uint32_t skip_hi = LIN(rec.seg[S_SS], rec.r[R_SP].w), skip_lo = skip_hi > STACK_SKIP ? skip_hi - STACK_SKIP : 0;
    uint32_t first = 0, ndiff = 0;
    for (uint32_t i = 0; i < MEM_SIZE; i++) {
        if (i >= skip_lo && i < skip_hi)
            continue;
        if (mem_page[PAGE_OF(i)] && ram(i) != mem_rec[i]) {
            if (!ndiff)
                first = i;
            ndiff++;
        }
    }
    if (ndiff)
        fprintf(stderr, "VERIFY mem diff at %05X (%u bytes) interp=%02X rec=%02X\n", first, ndiff, ram(first),
                mem_rec[first]);
    if (ndiff || !same_registers(cpu, rec)) {
        fprintf(stderr, "VERIFY MISMATCH entering %04X:%04X\n", before.seg[S_CS], before.ip);
        for (int i = 0; i < 8; i++)
            fprintf(stderr, "  r%u interp=%08X rec=%08X before=%08X\n", i, cpu.r[i].e, rec.r[i].e, before.r[i].e);
        for (int i = 0; i < 6; i++)
            fprintf(stderr, "  s%u interp=%04X rec=%04X\n", i, cpu.seg[i], rec.seg[i]);
    }
    // The run goes on from the recompiled outcome.
    cpu = rec;
    restore(mem_rec);
    return 0;
}
