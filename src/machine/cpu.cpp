// The CPU record and real-mode interrupt entry.
#include "machine/cpu.h"

#include <cstdio>

CPU cpu;
Prefix P = {0, 0, -1, 0, 0, 0}; // between instructions: no prefixes
uint32_t *interp_profile;
int trace_next_kind;

enum { IVT_ENTRY = 4, EXC_DIVIDE = 0, DIVERR_STACK_WORDS = 6 };

void cpu_int_enter(uint8_t n)
{
    // Each vector-table entry is four bytes at linear address n*4, offset word first and segment
    // word after; vector 21h reads 84h and 86h.
    uint32_t vec = (uint32_t)n * IVT_ENTRY;
    uint16_t off = rd16l(vec), seg = rd16l(vec + 2);
    // FLAGS, CS and IP are pushed in the order an interrupt return pops them back in reverse.
    push16((uint16_t)flags_get());
    push16(CS);
    push16(IP);
    CS = seg;
    IP = off;
    // IF and TF are cleared only after FLAGS is pushed, so the saved image keeps them.
    cpu.flags &= ~(F_IF | F_TF);
    trace_next_kind = 1;
}

void cpu_exception(uint8_t n)
{
    // With debugging on, a divide error first prints the registers and the six words at SS:SP.
    if (n == EXC_DIVIDE && debug_level > 0) {
        uint16_t w[DIVERR_STACK_WORDS];
        for (int i = 0; i < DIVERR_STACK_WORDS; i++)
            w[i] = rd16(SS, (uint16_t)(SP + 2 * i));
        fprintf(stderr,
                "divide error at %04X:%04X (ax %04X dx %04X bx %04X cx %04X si %04X di %04X bp %04X; "
                "stack %04X %04X %04X %04X %04X %04X)\n",
                CS, IP, AX, DX, BX, CX, SI, DI, BP, w[0], w[1], w[2], w[3], w[4], w[5]);
    }
    cpu_int_enter(n);
}
