// Interpreter speed on a CPU-bound 16-bit workload: ALU operations on
// registers and memory, conditional branches, CALL/RET, a REP MOVSW, in a
// loop of 2.56 million iterations, run by the machine's run loop. Prints the
// interpreted instructions per second.
#include "machine/cpu.h"
#include "machine/hle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr uint16_t CODE_SEG = 0x1000, DATA_SEG = 0x2000, STACK_SEG = 0x3000, STACK_TOP = 0xFFFE;
constexpr uint16_t DONE_IP = 0x0043; // the "done" label below
constexpr uint16_t PIC_MASK_PORT = 0x21;
constexpr uint8_t ALL_MASKED = 0xFF;

// Assembled from:
//     mov bp, 40000        ; outer iterations
// outer:
//     mov cx, 64           ; inner iterations
//     xor si, si
//     mov bx, 0x100
// inner:
//     mov ax, [bx+si]
//     add ax, dx
//     xor ax, 0x5555
//     mov [bx+si+2], ax
//     add si, 2
//     and si, 0x7e
//     cmp ax, 0x8000
//     jb .low
//     sub dx, 3
//     jmp .next
// .low:
//     add dx, 7
// .next:
//     call mix
//     adc byte [bx+di], al
//     dec cx
//     jnz inner
//     push si
//     push cx
//     mov si, 0x100
//     mov di, 0x400
//     mov cx, 16
//     cld
//     rep movsw
//     pop cx
//     pop si
//     dec bp
//     jnz outer
// done:
//     jmp done
// mix:
//     add di, ax
//     shr di, 1
//     and di, 0xff
//     test di, 1
//     jz .even
//     inc di
// .even:
//     ret
const uint8_t WORKLOAD[] = {
    0xbd, 0x40, 0x9c, 0xb9, 0x40, 0x00, 0x31, 0xf6, 0xbb, 0x00, 0x01, 0x8b,
    0x00, 0x01, 0xd0, 0x35, 0x55, 0x55, 0x89, 0x40, 0x02, 0x83, 0xc6, 0x02,
    0x83, 0xe6, 0x7e, 0x3d, 0x00, 0x80, 0x72, 0x05, 0x83, 0xea, 0x03, 0xeb,
    0x03, 0x83, 0xc2, 0x07, 0xe8, 0x1a, 0x00, 0x10, 0x01, 0x49, 0x75, 0xdb,
    0x56, 0x51, 0xbe, 0x00, 0x01, 0xbf, 0x00, 0x04, 0xb9, 0x10, 0x00, 0xfc,
    0xf3, 0xa5, 0x59, 0x5e, 0x4d, 0x75, 0xc0, 0xeb, 0xfe, 0x01, 0xc7, 0xd1,
    0xef, 0x81, 0xe7, 0xff, 0x00, 0xf7, 0xc7, 0x01, 0x00, 0x74, 0x01, 0x47,
    0xc3,
};

double now_s(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

constexpr unsigned OUTER_COUNT_AT = 1; // the immediate of "mov bp, 40000"

// One run of the workload from a reset machine; returns the seconds taken.
double run_once(uint16_t outer)
{
    machine_init();
    memcpy(memptr(LIN(CODE_SEG, 0)), WORKLOAD, sizeof WORKLOAD);
    wr16(CODE_SEG, OUTER_COUNT_AT, outer);
    CS = CODE_SEG;
    IP = 0;
    DS = ES = DATA_SEG;
    SS = STACK_SEG;
    SP = STACK_TOP;
    // Nothing but the workload runs: the timer's requests are masked at the
    // controller, so none waits on the cleared IF either.
    flags_set(F_ALWAYS1);
    port_out8(PIC_MASK_PORT, ALL_MASKED);

    double t0 = now_s();
    cpu_run_until(CODE_SEG, DONE_IP, STACK_TOP);
    return now_s() - t0;
}

} // namespace

// The best of a few runs, so that other load on the machine shows less.
// Arguments, for runs under an instruction counter: the outer iterations
// (default 40000) and the number of runs (default 5).
int main(int argc, char **argv)
{
    uint16_t outer = argc > 1 ? (uint16_t)atoi(argv[1]) : 40000;
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    if (outer == 0 || runs < 1) {
        fprintf(stderr, "usage: bench_interp [OUTER_ITERATIONS 1-65535] [RUNS]\n");
        return 2;
    }
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        double t = run_once(outer);
        if (t < best)
            best = t;
    }
    uint64_t n = cpu.icount;
    printf("interpreter: %.0f million instructions/s\n", (double)n / best / 1e6);
    printf("  %llu instructions in %.3f s (best of %d runs)\n", (unsigned long long)n, best, runs);
    return 0;
}
