// The emulated address space: 1 MB + HMA of RAM behind a table of 16 KB
// pages. A null page is memory-mapped I/O (the VGA window); pages above the
// backing store all alias one scratch page; the HMA's pages follow the A20
// gate (a20.cpp). Writes into watched pages are reported so that code which
// rewrites itself leaves recompiled code.
#include "machine/cpu.h"

#include "devices/vga.h"
#include "recomp/recomp.h"

#include <cstdlib>
#include <cstring>

enum : uint32_t {
    STORE_SIZE = MEM_SIZE + PAGE_SIZE,          // 1 MB + HMA + the last page
    STORE_PAGES = STORE_SIZE / PAGE_SIZE,       // 69
    VGA_WIN_LO = 0xA0000,
    VGA_WIN_HI = 0xB0000,
    A20_BIT = 0x100000,
};

// The store is the program's own: its address never changes, which
// recompiled modules rely on (they take it once, when they are bound).
static uint8_t store[STORE_SIZE];
static uint8_t scratch[PAGE_SIZE];
uint8_t *mem_base = store;
uint8_t *mem_page[NUM_PAGES];
uint8_t mem_write_watch[NUM_PAGES];
uint32_t *vga_writer_hist;

void mem_init(void)
{
    memset(store, 0, sizeof store);
    memset(scratch, 0, sizeof scratch);
    for (uint32_t i = 0; i < NUM_PAGES; i++)
        mem_page[i] = i < STORE_PAGES ? mem_base + i * PAGE_SIZE : scratch;
    for (uint32_t i = PAGE_OF(VGA_WIN_LO); i < PAGE_OF(VGA_WIN_HI); i++)
        mem_page[i] = nullptr;
    memset(mem_write_watch, 0, sizeof mem_write_watch);
    rec_marks_clear();
    mem_a20_reset();
}

// The I/O pages: the VGA window goes to the adapter; any other unmapped
// address reads as an open bus and drops writes.
uint8_t io_mem_rd8(uint32_t lin)
{
    if (lin - VGA_WIN_LO < VGA_WIN_HI - VGA_WIN_LO)
        return vga_mem_rd(lin);
    return 0xFF;
}

void io_mem_wr8(uint32_t lin, uint8_t v)
{
    if (vga_writer_hist)
        vga_writer_hist[LIN(P.start_cs, P.start_ip) & 0xFFFFF]++; // the writing instruction
    if (lin - VGA_WIN_LO < VGA_WIN_HI - VGA_WIN_LO)
        vga_mem_wr(lin, v);
}

// Stores into plain memory need no report (the code marks also cover whole
// pages the trace recorder watches).
int mem_plain_ram(uint32_t lin, uint32_t n)
{
    if (n == 0 || lin >= REC_CODE_MARK_END || n > REC_CODE_MARK_END - lin)
        return false;
    // the first and last bitmap bytes under masks, those between 8 at a time
    const uint8_t *bits = rec_code_mark.bits;
    uint32_t first = lin >> 3, last = (lin + n - 1) >> 3;
    uint32_t head = 0xFFu << (lin & 7) & 0xFF, tail = (2u << ((lin + n - 1) & 7)) - 1;
    if (first == last)
        return !(bits[first] & head & tail);
    if ((bits[first] & head) || (bits[last] & tail))
        return false;
    uint32_t i = first + 1;
    for (; i + 8 <= last; i += 8) {
        uint64_t w;
        memcpy(&w, bits + i, sizeof w);
        if (w)
            return false;
    }
    for (; i < last; i++)
        if (bits[i])
            return false;
    return true;
}

// Traced code records the write; code of a registered module compares the
// byte with its executable and hands changed functions to the interpreter.
void mem_code_written(uint32_t lin)
{
    if (mem_plain_ram(lin, 1))
        return;
    uint8_t f = mem_write_watch[PAGE_OF(lin)];
    if (f & WATCH_FOLD) {
        lin &= ~A20_BIT;
        f = mem_write_watch[PAGE_OF(lin)];
    }
    if (f & WATCH_TRACE)
        trace_write(lin);
    if (f & WATCH_MODULE)
        rec_code_written(lin);
}

// The slow paths of the inline accessors of cpu.h.

void mem_wr8l_slow(uint32_t lin, uint8_t v)
{
    uint32_t pg = PAGE_OF(lin);
    uint8_t *p = mem_page[pg];
    if (!p) {
        io_mem_wr8(lin & (ADDR_SPACE - 1), v);
        return;
    }
    p[lin & PAGE_MASK] = v;
    if (mem_write_watch[pg])
        mem_code_written(lin & (ADDR_SPACE - 1));
}

uint16_t mem_rd16l_slow(uint32_t lin)
{
    return (uint16_t)(rd8l(lin) | rd8l(lin + 1) << 8);
}

void mem_wr16l_slow(uint32_t lin, uint16_t v)
{
    if (mem_plain_ram(lin, 2)) {        // a watched page, but not code
        mem_st16(mem_base + lin, v);
        return;
    }
    wr8l(lin, (uint8_t)v);
    wr8l(lin + 1, (uint8_t)(v >> 8));
}

uint32_t mem_rd32l_slow(uint32_t lin)
{
    return rd16l(lin) | (uint32_t)rd16l(lin + 2) << 16;
}

void mem_wr32l_slow(uint32_t lin, uint32_t v)
{
    if (mem_plain_ram(lin, 4)) {
        mem_st32(mem_base + lin, v);
        return;
    }
    wr16l(lin, (uint16_t)v);
    wr16l(lin + 2, (uint16_t)(v >> 16));
}

uint16_t mem_rd16_wrap(uint16_t s, uint16_t o)
{
    return (uint16_t)(rd8l(LIN(s, o)) | rd8l(LIN(s, o + 1)) << 8);
}

void mem_wr16_wrap(uint16_t s, uint16_t o, uint16_t v)
{
    wr8l(LIN(s, o), (uint8_t)v);
    wr8l(LIN(s, o + 1), (uint8_t)(v >> 8));
}

uint32_t mem_rd32_wrap(uint16_t s, uint16_t o)
{
    return rd16(s, o) | (uint32_t)rd16(s, (uint16_t)(o + 2)) << 16;
}

void mem_wr32_wrap(uint16_t s, uint16_t o, uint32_t v)
{
    wr16(s, o, (uint16_t)v);
    wr16(s, (uint16_t)(o + 2), (uint16_t)(v >> 16));
}
