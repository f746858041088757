// The trace recorder: what the interpreter executes inside loaded programs.
// Per traced byte it keeps flags (interpreted here, call target, indirect
// jump target, written, entry after recompiled code, recompiled code
// changed) and the code segment last seen there; call, jump and entry
// records keep the segment under which they were reached. The text goes to a
// trace folder (VRK_TRACE) at unload and exit, and, for a program that is
// learning, to the JIT for a rebuild once enough new code was seen.
#include "recomp/recomp.h"

#include "machine/hle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int TM_MAX = 16;
constexpr uint32_t RECORDS_MAX = 65536;
constexpr int LOOKBACK = 64;
constexpr uint32_t RELEARN_INSNS = 99999;
constexpr uint64_t RELEARN_GAP_US = 999999;
constexpr int SMC_BACK = 8;

// Each traced byte keeps one bit per fact. Kinds 1 to 3 passed to trace_insn map through bit_of to
// TB_CALL, TB_JUMP and TB_ENTRY, and the same numbers are stored in Record::kind.
enum : uint8_t {
    TB_INTERP = 1, TB_CALL = 2, TB_JUMP = 4, TB_WRITTEN = 8, TB_ENTRY = 16, TB_SMC = 0x20,
};

// seg is relative to the module's load segment: (cs - t.seg) truncated to 16 bits. Text built from
// it stays the same wherever DOS places the program.
struct Record {
    uint16_t seg, off;
    uint8_t kind;               // 1 call target, 2 indirect-jump target, 3 entry
};

// flags and segs hold one entry per byte of the image, and base is seg * 16. facts counts new
// facts since the last relearn request. insns counts interpreted instructions since the last
// trace_poll.
struct TraceModule {
    bool active, learning;
    char name[32];
    uint16_t seg;
    uint32_t size, base, crc;
    std::vector<uint8_t> flags;
    std::vector<uint16_t> segs;
    std::vector<Record> records;
    uint32_t facts, insns;
    uint64_t last_request_us;
};

// ntm is a high-water mark: freed slots below it are skipped by their active flag, and it never
// shrinks.
TraceModule mods[TM_MAX];
int ntm;
bool dir_read;
const char *trace_dir;

// The unsigned difference covers both bounds in one compare. With base 1000h and size 200h, lin
// FFFh gives FFFFFFFFh, which is not below size. The first matching active module is returned.
TraceModule *containing(uint32_t lin, bool learning_only)
{
    for (int i = 0; i < ntm; i++) {
        TraceModule &t = mods[i];
        if (t.active && lin - t.base < t.size && (!learning_only || t.learning))
            return &t;
    }
    return nullptr;
}

// Only a module traced to a folder gets WATCH_TRACE on its pages, so learning alone adds no page
// watch. rec_watch_changed then rebuilds the code marks over the range, marking whole pages while
// this bit is set.
void watch(const TraceModule &t, bool on)
{
    if (!trace_dir || !t.size)
        return;
    uint32_t last = (t.base + t.size - 1) >> PAGE_SHIFT;
    if (last > NUM_PAGES - 1)
        last = NUM_PAGES - 1;
    for (uint32_t p = t.base >> PAGE_SHIFT; p <= last; p++) {
        if (on)
            mem_write_watch[p] |= WATCH_TRACE;
        else
            mem_write_watch[p] &= (uint8_t)~WATCH_TRACE;
    }
    rec_watch_changed(t.base, t.base + t.size);
}

// The segment is t.seg + segs[d] truncated to 16 bits, and ip is the linear address less segment *
// 16. With base 10000h, t.seg 1000h, segs[d] 2 and d 45h: lin 10045h, segment 1002h, ip 25h.
std::string text_of(const TraceModule &t)
{
    std::string s;
    char line[32];
    for (uint32_t d = 0; d < t.size; d++) {
        uint8_t f = t.flags[d];
        if (!f)
            continue;
        uint16_t ip = (uint16_t)(t.base + d - (uint32_t)((uint16_t)(t.seg + t.segs[d])) * 16);
        if (f & TB_INTERP) {
            snprintf(line, sizeof line, "I %04X %04X\n", t.segs[d], ip);
            s += line;
            // An interpreted byte that was also written is listed a second time, with the same
            // text starting with 'S'.
            if (f & TB_WRITTEN) {
                line[0] = 'S';
                s += line;
            }
        }
        // For a changed recompiled byte, the search walks back from d by up to SMC_BACK bytes,
        // never below 0. It reports the nearest byte where an interpreted instruction began, and
        // writes nothing if there is none.
        if (f & TB_SMC) {
            for (uint32_t k = 0; k <= (uint32_t)SMC_BACK && k <= d; k++) {
                uint32_t at = d - k;
                if (t.flags[at] & TB_INTERP) {
                    uint16_t ip2 = (uint16_t)(t.base + at - (uint32_t)((uint16_t)(t.seg + t.segs[at])) * 16);
                    snprintf(line, sizeof line, "S %04X %04X\n", t.segs[at], ip2);
                    s += line;
                    break;
                }
            }
        }
    }
    // Call, jump and entry records follow the per-byte lines in the order they were recorded: 'F'
    // for kind 1, 'E' for kind 3, 'J' for any other kind.
    for (const Record &r : t.records) {
        snprintf(line, sizeof line, "%c %04X %04X\n", r.kind == 1 ? 'F' : r.kind == 3 ? 'E' : 'J', r.seg, r.off);
        s += line;
    }
    return s;
}

// The file is opened for appending, so each flush adds to what earlier flushes and runs wrote. If
// it cannot be opened, the text is dropped.
void flush(TraceModule &t)
{
    if (!trace_dir)
        return;
    std::string path = std::string(trace_dir) + "/" + t.name + ".trace";
    FILE *f = fopen(path.c_str(), "a");
    if (!f)
        return;
    std::string s = text_of(t);
    fwrite(s.data(), 1, s.size(), f);
    fclose(f);
}

// Only flags and records are reset. segs, facts and insns are kept.
void clear(TraceModule &t)
{
    std::fill(t.flags.begin(), t.flags.end(), 0);
    t.records.clear();
}

// Assigning empty vectors releases their storage, not just their contents.
void release(TraceModule &t)
{
    t.flags = {};
    t.segs = {};
    t.records = {};
    t.active = false;
}

void update_enabled(void)
{
    bool any = false;
    for (int i = 0; i < ntm; i++)
        any |= mods[i].active;
    trace_enabled = trace_dir != nullptr || any;
}

} // namespace

extern "C" {

int trace_enabled;

// VRK_TRACE is read once, at the first load, and an empty value counts as unset. The module name
// gets "-" and the CRC in hex appended, cut to 31 characters. If all TM_MAX slots are active, the
// load is not traced.
void trace_module_load(const char *name, uint32_t crc, uint16_t seg, uint32_t size)
{
    if (!dir_read) {
        dir_read = true;
        const char *d = getenv("VRK_TRACE");
        trace_dir = d && d[0] ? d : nullptr;
    }
    int learning = jit_learning(crc);
    if (!trace_dir && !learning)
        return;
    for (int i = 0; i < TM_MAX; i++) {
        TraceModule &t = mods[i];
        if (t.active)
            continue;
        snprintf(t.name, sizeof t.name, "%s-%08X", name, crc);
        t.active = true;
        t.learning = learning;
        t.seg = seg;
        t.size = size;
        t.base = (uint32_t)seg * 16;
        t.crc = crc;
        t.flags.assign(size, 0);
        t.segs.assign(size, 0);
        t.records.clear();
        t.facts = t.insns = 0;
        t.last_request_us = 0;
        if (i >= ntm)
            ntm = i + 1;
        trace_enabled = 1;
        watch(t, true);
        return;
    }
}

// Every active module at this segment is unloaded. Each one's text is written out before its
// storage goes.
void trace_module_unload(uint16_t seg)
{
    for (int i = 0; i < ntm; i++) {
        TraceModule &t = mods[i];
        if (!t.active || t.seg != seg)
            continue;
        watch(t, false);
        flush(t);
        release(t);
    }
    update_enabled();
}

// Each interpreted instruction inside a traced module sets TB_INTERP, counted as a fact the first
// time. For kinds 1 to 3, a record is added when that kind's bit is new or the byte was last seen
// under another segment. It is not added if one of the last LOOKBACK records is the same, or once
// RECORDS_MAX is reached.
void trace_insn(uint16_t cs, uint16_t ip, int kind)
{
    uint32_t lin = LIN(cs, ip);
    TraceModule *t = containing(lin, false);
    if (!t)
        return;
    uint32_t d = lin - t->base;
    if (!(t->flags[d] & TB_INTERP)) {
        t->facts++;
        t->flags[d] |= TB_INTERP;
    }
    t->insns++;
    uint16_t rel = (uint16_t)(cs - t->seg);
    if (kind >= 1 && kind <= 3) {
        static const uint8_t bit_of[4] = {0, TB_CALL, TB_JUMP, TB_ENTRY};
        uint8_t h = bit_of[kind];
        if (!(t->flags[d] & h) || t->segs[d] != rel) {
            bool seen = false;
            size_t n = t->records.size();
            for (size_t k = n > LOOKBACK ? n - LOOKBACK : 0; k < n && !seen; k++) {
                const Record &r = t->records[k];
                seen = r.seg == rel && r.off == ip && r.kind == kind;
            }
            if (!seen && n < RECORDS_MAX) {
                t->records.push_back({rel, ip, (uint8_t)kind});
                t->facts++;
            }
        }
        t->flags[d] |= h;
    }
    // This is updated after the comparison above, so the comparison sees the segment from the
    // previous visit.
    t->segs[d] = rel;
}

void trace_write(uint32_t lin)
{
    if (TraceModule *t = containing(lin, false))
        t->flags[lin - t->base] |= TB_WRITTEN;
}

// Only learning modules take this. A byte counts as a new fact once.
void trace_smc(uint32_t lin)
{
    TraceModule *t = containing(lin, true);
    if (t && !(t->flags[lin - t->base] & TB_SMC)) {
        t->flags[lin - t->base] |= TB_SMC;
        t->facts++;
    }
}

int trace_loaded(uint32_t crc, uint16_t seg)
{
    for (int i = 0; i < ntm; i++)
        if (mods[i].active && mods[i].learning && mods[i].crc == crc && mods[i].seg == seg)
            return 1;
    return 0;
}

// insns is cleared on every poll, so the instruction threshold applies to one poll interval. A
// rebuild is requested only if there are new facts, more than RELEARN_INSNS instructions and more
// than RELEARN_GAP_US since the last request. The heap copy of the text goes to jit_relearn and is
// not freed here.
void trace_poll(uint64_t now_us)
{
    for (int i = 0; i < ntm; i++) {
        TraceModule &t = mods[i];
        if (!t.active || !t.learning)
            continue;
        uint32_t n = t.insns;
        t.insns = 0;
        if (!t.facts || n <= RELEARN_INSNS || now_us - t.last_request_us <= RELEARN_GAP_US)
            continue;
        t.facts = 0;
        t.last_request_us = now_us;
        std::string s = text_of(t);
        char *text = static_cast<char *>(malloc(s.size() + 1));
        if (!text)
            continue;
        memcpy(text, s.c_str(), s.size() + 1);
        jit_relearn(t.crc, t.seg, text);
    }
}

// Clearing after the flush keeps the next flush from appending the same lines again.
void trace_flush_all(void)
{
    for (int i = 0; i < ntm; i++) {
        if (!mods[i].active)
            continue;
        flush(mods[i]);
        clear(mods[i]);
    }
}

void trace_reset_modules(void)
{
    for (int i = 0; i < ntm; i++) {
        if (!mods[i].active)
            continue;
        flush(mods[i]);
        release(mods[i]);
    }
    trace_enabled = trace_dir != nullptr;
}

// Drops the gathered facts without writing them.
void trace_reset_all(void)
{
    for (int i = 0; i < ntm; i++)
        if (mods[i].active)
            clear(mods[i]);
}

} // extern "C"
