// The registry of recompiled modules. Entries live in an open-addressing
// hash table keyed by linear address, with a bitmap in front of it that the
// dispatcher tests before every interpreted instruction. Each registered load
// also gets a watch record: writes into its pages come to rec_code_written,
// which disables the functions whose code the program changes.
#include "recomp/recomp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr uint32_t HASH_MUL = 0x9E3779B1u;
constexpr int HASH_SHIFT = 14;                  // 32 - log2(REC_HASH_SLOTS)
constexpr uint32_t LAST_WATCH_PAGE = NUM_PAGES - 1;
constexpr uint32_t LIN_MAX = 0x10FFFF;          // highest address a module may cover
constexpr uint32_t MZ_RELOC_COUNT = 6, MZ_RELOC_TABLE = 0x18, MZ_HEADER_MIN = 28;

struct Slot {
    uint32_t lin;
    RecFn fn;
};

struct Load {
    const RecModule *mod;                       // null = free
    uint32_t base, lo, hi;
    int32_t reports;
};

Slot table[REC_HASH_SLOTS];
std::vector<uint32_t> used;                     // slots in use, so a reset clears only those
Load loads[REC_LOADS_MAX];
int loads_used;                                 // records below this index may be in use

uint32_t slot_of(uint32_t lin) { return (lin * HASH_MUL) >> HASH_SHIFT; }

void insert(uint32_t lin, RecFn fn)
{
    uint32_t s = slot_of(lin);
    while (table[s].fn && table[s].lin != lin)
        s = (s + 1) & (REC_HASH_SLOTS - 1);
    if (!table[s].fn)
        used.push_back(s);
    table[s] = {lin, fn};
    if (lin < REC_MARK_BYTES * 8u)
        rec_mark[lin >> 3] |= (uint8_t)(1u << (lin & 7));
}

void clear_all(void)
{
    for (uint32_t s : used) {
        uint32_t lin = table[s].lin;
        if (lin < REC_MARK_BYTES * 8u)
            rec_mark[lin >> 3] = 0;
        table[s] = {0, nullptr};
    }
    used.clear();
}

// Keeps only the entries outside [lo, hi).
void rebuild_without(uint32_t lo, uint32_t hi)
{
    std::vector<Slot> keep;
    keep.reserve(used.size());
    for (uint32_t s : used)
        if (table[s].lin < lo || table[s].lin >= hi)
            keep.push_back(table[s]);
    clear_all();
    for (const Slot &e : keep)
        insert(e.lin, e.fn);
}

// The store blocks that read the marks of [lo, hi): those inside it and the
// one before (a store there reaches 3 bytes on).
void refresh_fast(uint32_t lo, uint32_t hi)
{
    constexpr uint32_t BLOCK = 1u << REC_MARK_BLOCK_SHIFT, REACH = 3;
    uint32_t first = lo >> REC_MARK_BLOCK_SHIFT, last = (hi - 1) >> REC_MARK_BLOCK_SHIFT;
    if (first > 0)
        first--;
    for (uint32_t b = first; b <= last && b < REC_MARK_BLOCKS; b++)
        rec_code_mark.fast[b] = (uint8_t)mem_plain_ram(b << REC_MARK_BLOCK_SHIFT, BLOCK + REACH);
    rec_marks_epoch++;
}

// Recomputes the write watch of the pages over [lo, hi) from the loads
// that remain: the page bit, and the byte marks generated code tests before
// a store (every translated byte of a load, or the whole page while the
// trace recorder watches it).
void refresh_watch(uint32_t lo, uint32_t hi)
{
    if (hi <= lo)
        return;
    uint32_t last = (hi - 1) >> PAGE_SHIFT;
    if (last > LAST_WATCH_PAGE)
        last = LAST_WATCH_PAGE;
    for (uint32_t p = lo >> PAGE_SHIFT; p <= last; p++) {
        uint32_t p_lo = p << PAGE_SHIFT, p_hi = p_lo + PAGE_SIZE;
        bool module = false;
        for (int k = 0; k < loads_used; k++)
            if (loads[k].mod && loads[k].lo < p_hi && loads[k].hi > p_lo)
                module = true;
        if (module)
            mem_write_watch[p] |= WATCH_MODULE;
        else
            mem_write_watch[p] &= (uint8_t)~WATCH_MODULE;
        if (p_lo >= REC_CODE_MARK_END)
            continue;
        uint8_t *mark = rec_code_mark.bits + p_lo / 8;
        memset(mark, mem_write_watch[p] & WATCH_TRACE ? 0xFF : 0, PAGE_SIZE / 8);
        if (!(mem_write_watch[p] & WATCH_TRACE)) {
            for (int k = 0; k < loads_used; k++) {
                const Load &l = loads[k];
                if (!l.mod || !l.mod->codemap || l.lo >= p_hi || l.hi <= p_lo)
                    continue;
                uint32_t from = l.lo > p_lo ? l.lo : p_lo, to = l.hi < p_hi ? l.hi : p_hi;
                for (uint32_t lin = from; lin < to; lin++) {
                    uint32_t d = lin - l.base;
                    if ((l.mod->codemap[d >> 3] >> (d & 7)) & 1)
                        mark[(lin - p_lo) >> 3] |= (uint8_t)(1u << (lin & 7));
                }
            }
        }
        refresh_fast(p_lo, p_hi);
    }
}

// The diagnostic switches that leave chosen functions to the interpreter.
void apply_switches(const RecModule *m)
{
    if (!m->disabled)
        return;
    const char *only = getenv("VRK_REC_ONLY");
    if (only && (!m->name || strcmp(only, m->name) != 0))
        return;
    if (const char *range = getenv("VRK_REC_RANGE")) {
        unsigned lo = 0, hi = 0;
        sscanf(range, "%u:%u", &lo, &hi);
        for (uint32_t i = 0; i < m->num_funcs; i++)
            m->disabled[i] = i < lo || i >= hi;
    }
    if (const char *off = getenv("VRK_REC_OFF")) {
        const char *p = off;
        for (;;) {
            char *end;
            unsigned long n = strtoul(p, &end, 10);
            if (end == p)
                break;
            if (n < m->num_funcs)
                m->disabled[n] = 1;
            if (*end != ',')
                break;
            p = end + 1;
        }
    }
}

void add_watch(const RecModule *m, uint32_t base)
{
    if (!m->ranges || m->num_funcs == 0)
        return;
    uint32_t smallest = UINT32_MAX, largest = 0;
    for (uint32_t i = 0; i < m->num_funcs; i++) {
        if (m->ranges[i][0] < smallest)
            smallest = m->ranges[i][0];
        if (m->ranges[i][1] > largest)
            largest = m->ranges[i][1];
    }
    if (smallest >= largest)
        return;
    for (int i = 0; i < REC_LOADS_MAX; i++) {
        Load &l = loads[i];
        if (l.mod)
            continue;
        l = {m, base, base + smallest, base + largest, 0};
        if (i >= loads_used)
            loads_used = i + 1;
        refresh_watch(l.lo, l.hi);
        return;
    }
}

constexpr uint32_t COM_BASE = 0x100;             // a COM image sits at offset 100h of its segment

bool is_mz(const uint8_t *img, uint32_t size)
{
    return size >= 2 && ((img[0] == 'M' && img[1] == 'Z') || (img[0] == 'Z' && img[1] == 'M'));
}

// The executable's byte at image offset d (relative to the load base). A COM
// file has no header: its first byte lies at offset 100h.
int file_byte(const RecModule *m, uint32_t d, uint8_t *out)
{
    const uint8_t *img = m->load_image ? m->load_image : m->image;
    uint32_t size = m->load_image ? m->load_size : m->image_size;
    if (!img)
        return 0;
    int64_t at = (int64_t)d + m->image_off;
    if (!is_mz(img, size))
        at = (int64_t)d - COM_BASE;
    if (at < 0 || at >= size)
        return 0;
    *out = img[at];
    return 1;
}

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

} // namespace

extern "C" {

int rec_enabled = 1;
uint8_t rec_mark[REC_MARK_BYTES];
RecCodeMark rec_code_mark;
uint32_t rec_marks_epoch;
int rec_dispatch_on;

void rec_dispatch_update(void)
{
    rec_dispatch_on = !used.empty() || rc_hooks_on;
}

void rec_register_module(const RecModule *m, uint16_t base_seg)
{
    uint32_t base = (uint32_t)base_seg * 16;
    apply_switches(m);
    add_watch(m, base);
    if (m->load_seg)
        *m->load_seg = base_seg;
    for (uint32_t i = 0; i < m->num_entries; i++)
        insert(base + m->entries[i].off, m->entries[i].fn);
    rec_dispatch_update();
}

void rec_unregister_range(uint32_t lo, uint32_t hi)
{
    for (Load &l : loads) {
        if (!l.mod || l.lo < lo || l.lo >= hi)
            continue;
        if (l.mod->disabled)
            memset(l.mod->disabled, 0, l.mod->num_funcs);
        uint32_t from = l.lo, to = l.hi;
        l = {};
        refresh_watch(from, to);
    }
    rebuild_without(lo, hi);
    rec_dispatch_update();
}

void rec_swap_module(const RecModule *old, const RecModule *m, uint16_t base_seg)
{
    uint32_t base = (uint32_t)base_seg * 16;
    // A COM file's bytes lie 100h above the load base.
    uint32_t span = old->image_size + (old->image && !is_mz(old->image, old->image_size) ? COM_BASE : 0);
    rebuild_without(base, base + span);
    if (m->ranges && m->codemap && !m->load_image && m->image_size > MZ_HEADER_MIN - 1 && m->disabled) {
        // The load image as DOS placed it, to tell which code the program
        // changed since (a COM file at offset 100h, without relocations).
        bool mz = is_mz(m->image, m->image_size);
        uint32_t lead = mz ? 0 : COM_BASE, from = mz ? m->image_off : 0;
        uint32_t n = m->image_size > from ? m->image_size - from + lead : lead;
        std::vector<uint8_t> img(n + 2, 0);
        if (n > lead)
            memcpy(img.data() + lead, m->image + from, n - lead);
        uint32_t count = mz ? le16(m->image + MZ_RELOC_COUNT) : 0, at = le16(m->image + MZ_RELOC_TABLE);
        for (uint32_t k = 0; k < count && at + 4 * k + 4 <= m->image_size; k++) {
            const uint8_t *e = m->image + at + 4 * k;
            uint32_t pos = (uint32_t)le16(e + 2) * 16 + le16(e);
            if (pos + 2 > img.size())
                continue;
            uint16_t v = (uint16_t)(le16(&img[pos]) + base_seg);
            img[pos] = (uint8_t)v;
            img[pos + 1] = (uint8_t)(v >> 8);
        }
        for (uint32_t i = 0; i < m->num_funcs; i++) {
            if (m->disabled[i])
                continue;
            for (uint32_t j = m->ranges[i][0]; j < m->ranges[i][1]; j++) {
                if (!((m->codemap[j >> 3] >> (j & 7)) & 1) || base + j > LIN_MAX)
                    continue;
                if (j >= n || img[j] != rd8l(base + j)) {
                    m->disabled[i] = 1;
                    break;
                }
            }
        }
    }
    rec_register_module(m, base_seg);
}

void rec_reset(void)
{
    for (Load &l : loads) {
        if (l.mod && l.mod->disabled)
            memset(l.mod->disabled, 0, l.mod->num_funcs);
        l = {};
    }
    loads_used = 0;
    refresh_watch(0, NUM_PAGES * PAGE_SIZE);
    clear_all();
    rec_dispatch_update();
}

void rec_marks_clear(void)
{
    memset(&rec_code_mark, 0, sizeof rec_code_mark);
    refresh_fast(0, REC_CODE_MARK_END);
}

void rec_watch_changed(uint32_t lo, uint32_t hi)
{
    refresh_watch(lo, hi);
}

RecFn rec_lookup(uint32_t lin)
{
    if (!rec_marked(lin))
        return nullptr;
    for (uint32_t s = slot_of(lin);; s = (s + 1) & (REC_HASH_SLOTS - 1)) {
        if (!table[s].fn)
            return nullptr;
        if (table[s].lin == lin)
            return table[s].fn;
    }
}

int rec_in_module(uint32_t lin)
{
    for (int k = 0; k < loads_used; k++)
        if (loads[k].mod && lin >= loads[k].lo && lin < loads[k].hi)
            return 1;
    return 0;
}

// A write into a page with code of a registered module: a changed byte of a
// recompiled instruction disables every function whose range holds it.
void rec_code_written(uint32_t lin)
{
    for (int k = 0; k < loads_used; k++) {
        Load &l = loads[k];
        if (!l.mod || lin < l.lo || lin >= l.hi)
            continue;
        const RecModule *m = l.mod;
        uint32_t d = lin - l.base;
        if (!m->codemap || !((m->codemap[d >> 3] >> (d & 7)) & 1))
            continue;
        uint8_t orig;
        if (file_byte(m, d, &orig) && orig == rd8l(lin))
            continue;
        trace_smc(lin);
        if (!m->disabled || !m->ranges)
            continue;
        for (uint32_t i = 0; i < m->num_funcs; i++) {
            if (d < m->ranges[i][0] || d >= m->ranges[i][1] || m->disabled[i])
                continue;
            m->disabled[i] = 1;
            if (l.reports++ < REC_REPORTS_MAX)
                fprintf(stderr, "[recomp] %s: code at +%05X modified at run time; function %u now interpreted\n",
                        m->name, d, i);
        }
    }
}

uint32_t crc32_ieee(const uint8_t *data, uint32_t size)
{
    static uint32_t tab[256];
    if (!tab[1]) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            tab[i] = c;
        }
    }
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < size; i++)
        c = tab[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

// A module built into the program for this very file: same name (letter
// case aside), size and CRC. The shipped tables are empty; a build that
// compiles --recomp output into itself lists its modules there.
const RecModule *catalog_find(const char *basename, const uint8_t *data, uint32_t size)
{
    uint32_t crc = 0;
    int have_crc = 0;
    for (int i = 0; i < catalog_count; i++) {
        const RecModule *m = catalog_modules[i];
        if (!m || !m->name || strcasecmp(m->name, basename) != 0 || m->image_size != size)
            continue;
        if (!have_crc) {
            crc = crc32_ieee(data, size);
            have_crc = 1;
        }
        if (m->file_crc == crc)
            return m;
    }
    return nullptr;
}

} // extern "C"
