// Shifts and rotates with their flags, one operation per instantiation: the
// body of shift8/16/32, and inlined by the interpreter's shift handlers.
// Also the flag helpers of the other eager operations. C++ only.
#pragma once

#include "machine/cpu.h"

#include <cstdint>
#include <type_traits>

// Materialises the lazy flags; FLAGS is then authoritative.
static inline uint32_t flags_now(void)
{
    lf_resolve();
    return cpu.flags;
}

// SF, ZF and PF of a result of the given width, over cleared bits.
static inline uint32_t szp(uint32_t r, uint32_t msb, uint32_t mask)
{
    uint32_t f = 0;
    if (r & msb)
        f |= F_SF;
    if ((r & mask) == 0)
        f |= F_ZF;
    if (parity8(r))
        f |= F_PF;
    return f;
}

constexpr uint32_t F_SZP = F_SF | F_ZF | F_PF;
constexpr unsigned SHIFT_COUNT_MASK = 31;

// One operation, fixed at compile time so that only its own code is left.
template <int OP, typename T> static inline T shift_t(T v, unsigned cnt)
{
    constexpr unsigned W = sizeof(T) * 8;
    constexpr uint64_t MASK = (T)~(T)0;
    constexpr uint32_t MSB = (uint32_t)1 << (W - 1);
    cnt &= SHIFT_COUNT_MASK;
    if (cnt == 0)
        return v;
    // SHL, SHR and SAR define all six arithmetic flags, so they need none
    // of the current ones: only the other bits of FLAGS, which stay
    // authoritative in the record while the arithmetic ones are lazy.
    constexpr bool shift = OP >= SH_SHL;
    uint32_t f;
    if constexpr (shift) {
        f = cpu.flags;
        if (cpu.lf_op != LF_NONE)
            f = (f & F_VALID) | F_ALWAYS1; // as materialising them would leave it
        cpu.lf_op = LF_NONE;
    } else {
        f = flags_now();
    }
    unsigned cf = f & F_CF, of;
    T r;
    switch (OP) {
    case SH_ROL: {
        unsigned n = cnt % W;
        r = n ? (T)((v << n) | (v >> (W - n))) : v;
        cf = r & 1;
        of = ((r >> (W - 1)) & 1) ^ cf;
        break;
    }
    case SH_ROR: {
        unsigned n = cnt % W;
        r = n ? (T)((v >> n) | (v << (W - n))) : v;
        cf = (r >> (W - 1)) & 1;
        of = ((r >> (W - 1)) ^ (r >> (W - 2))) & 1;
        break;
    }
    case SH_RCL: {
        // Rotates the (W + 1)-bit value CF:v.
        unsigned n = W == 32 ? cnt : cnt % (W + 1);
        constexpr uint64_t M = (MASK << 1) | 1;
        uint64_t x = (uint64_t)cf << W | v;
        if (n)
            x = ((x << n) | (x >> (W + 1 - n))) & M;
        r = (T)x;
        cf = (x >> W) & 1;
        of = ((r >> (W - 1)) & 1) ^ cf;
        break;
    }
    case SH_RCR: {
        unsigned n = W == 32 ? cnt : cnt % (W + 1);
        constexpr uint64_t M = (MASK << 1) | 1;
        uint64_t x = (uint64_t)cf << W | v;
        of = ((v >> (W - 1)) & 1) ^ cf;
        if (n)
            x = ((x >> n) | (x << (W + 1 - n))) & M;
        r = (T)x;
        cf = (x >> W) & 1;
        break;
    }
    case SH_SHL:
    case SH_SAL: {
        // Bit W of the widened shift is the last bit out; it is 0 for
        // counts above the width, and so is the result.
        uint64_t x = (uint64_t)v << cnt;
        r = (T)x;
        cf = (x >> W) & 1;
        of = ((r >> (W - 1)) & 1) ^ cf;
        break;
    }
    case SH_SHR:
        r = cnt >= W ? 0 : (T)(v >> cnt);
        cf = cnt > W ? 0 : (v >> (cnt - 1)) & 1;
        of = (v >> (W - 1)) & 1;
        break;
    default: { // SH_SAR: counts above the width fill with the sign
        unsigned n = cnt > W ? W : cnt;
        int64_t s = (std::make_signed_t<T>)v;
        r = (T)(s >> n);
        cf = (s >> (n - 1)) & 1;
        of = 0;
        break;
    }
    }
    f &= ~(F_CF | F_OF);
    if constexpr (shift)
        f = (f & ~(F_SZP | F_AF)) | szp(r, MSB, (uint32_t)MASK);
    cpu.flags = f | (cf ? F_CF : 0) | (of ? F_OF : 0);
    return r;
}

