// The A20 gate. With the gate off, as after a PC's start, the 21st address
// line is held low: addresses from 100000h up fold onto the first 64 KB, so
// a segment "below zero" (F6xxh:FFFxh reached by walking back from a low
// segment) reads and writes low memory as real-mode programs expect. With
// the gate on the same addresses reach the HMA. The gate only changes which
// host pages the HMA's entries of the page table point at.
#include "machine/cpu.h"

#include "machine/ports.h"

enum : uint32_t {
    HMA_FIRST_PAGE = 0x100000 >> PAGE_SHIFT,        // 64
    HMA_PAGES = (MEM_SIZE + PAGE_SIZE - 0x100000) >> PAGE_SHIFT,  // 64-68 of the backing store
};

enum : uint8_t {
    PORT92_A20 = 0x02,          // system control port A: bit 1 gates A20
};

static struct {
    int on;
} a20;

static void map_hma(void)
{
    for (uint32_t i = 0; i < HMA_PAGES; i++) {
        uint32_t home = a20.on ? HMA_FIRST_PAGE + i : i;
        mem_page[HMA_FIRST_PAGE + i] = mem_base + home * PAGE_SIZE;
        // Writes through a folded page are reported as writes to the page
        // they land on, which may hold watched code.
        if (a20.on)
            mem_write_watch[HMA_FIRST_PAGE + i] &= (uint8_t)~WATCH_FOLD;
        else
            mem_write_watch[HMA_FIRST_PAGE + i] |= WATCH_FOLD;
    }
    mem_map_changed();
}

void mem_a20_set(int on)
{
    on = on != 0;
    if (on == a20.on)
        return;
    a20.on = on;
    map_hma();
}

int mem_a20_enabled(void) { return a20.on; }

// Port 92h: only the gate bit is kept; the fast-reset bit is ignored.
static uint8_t port92_in(uint16_t)
{
    return a20.on ? PORT92_A20 : 0;
}

static void port92_out(uint16_t, uint8_t v)
{
    mem_a20_set(v & PORT92_A20);
}

void mem_a20_reset(void)
{
    a20.on = 0;
    map_hma();
}

void mem_a20_map_port(void)
{
    port_map(PORT_SYSTEM_A, PORT_SYSTEM_A, port92_in, port92_out);
}
