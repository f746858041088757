// The translator. It reads the executable (MZ or COM) and the traces,
// decodes with Capstone in 16-bit mode, finds function starts by walking
// every path from the entry point (and from traced call targets), builds one
// function per start by a walk that stays in its segment, adds the entries
// and code fragments that traces reveal, and writes the C file: prototypes,
// the functions (emit.cpp), aliases for code reached through two segments,
// the entry table, code ranges, the code bitmap and the RecModule.
#include "recomp/rcgen_impl.h"

#include "recomp/recomp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

constexpr uint32_t COM_BASE = 0x100;        // a COM image sits at offset 100h of its segment
constexpr uint32_t MZ_HEADER_MIN = 28;
constexpr int JT_MAX_TARGETS = 256;
constexpr int JT_MAX_DISTANCE = 0x4000;
constexpr uint8_t INT_OPCODE = 0xCD, FPEMU_FIRST = 0x34, FPEMU_ESC_LAST = 0x3B, FPEMU_SEGMENT = 0x3C,
                  FPEMU_WAIT = 0x3D, FPEMU_ESC_BASE = 0x5C;
constexpr int NAME_MAX_CHARS = 63, BASE_MAX_CHARS = 299;
constexpr long INLINE_BUDGET_MIN = 256;    // instructions any program may write inline

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t key(uint16_t seg, uint16_t off) { return (uint32_t)seg << 16 | off; }

std::string cleaned(const char *s, size_t max)
{
    std::string r;
    for (; *s && r.size() < max; s++) {
        unsigned char ch = (unsigned char)*s;
        r += ch < 32 || ch > 126 || ch == '"' || ch == '*' || ch == '?' || ch == '\\' ? '_' : (char)ch;
    }
    return r;
}

struct TraceRec {
    char kind;
    uint16_t seg, off;
    bool operator<(const TraceRec &o) const
    {
        return kind != o.kind ? kind < o.kind : seg != o.seg ? seg < o.seg : off < o.off;
    }
    bool operator==(const TraceRec &o) const { return kind == o.kind && seg == o.seg && off == o.off; }
};

void read_traces(const RcgenInput *in, uint32_t img_lo, uint32_t img_len, std::vector<TraceRec> &out)
{
    int ignored = 0;
    for (int t = 0; t < in->ntraces; t++) {
        const char *p = in->traces[t];
        if (!p)
            continue;
        while (*p) {
            const char *eol = strchr(p, '\n');
            size_t n = eol ? (size_t)(eol - p) : strlen(p);
            std::string ln(p, n);
            p += n + (eol ? 1 : 0);
            char kind[8];
            unsigned seg, off;
            int used = 0;
            if (ln.empty())
                continue;
            if (sscanf(ln.c_str(), "%7s %x %x%n", kind, &seg, &off, &used) != 3 || strlen(kind) != 1 ||
                seg > 0xFFFF || off > 0xFFFF) {
                ignored++;
                continue;
            }
            bool tail_ok = true;
            for (size_t k = (size_t)used; k < ln.size(); k++)
                tail_ok &= ln[k] == ' ' || ln[k] == '\t' || ln[k] == '\r';
            uint32_t lin = (uint32_t)seg * 16 + off;
            if (!tail_ok || lin < img_lo || lin >= img_len) {
                ignored++;
                continue;
            }
            out.push_back({kind[0], (uint16_t)seg, (uint16_t)off});
        }
    }
    if (ignored)
        dbg("[recomp] %s: %d trace lines ignored (not records of this program)\n", in->name, ignored);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

void fill_operands(const cs_insn *ci, Insn &in)
{
    const cs_x86 &x = ci->detail->x86;
    in.nops = x.op_count > 4 ? 4 : x.op_count;
    for (int i = 0; i < in.nops; i++) {
        const cs_x86_op &o = x.operands[i];
        Operand &d = in.op[i];
        d = Operand{};
        d.size = o.size;
        switch (o.type) {
        case X86_OP_REG: d.kind = OPK_REG; d.reg = o.reg; break;
        case X86_OP_IMM: d.kind = OPK_IMM; d.imm = o.imm; break;
        case X86_OP_MEM:
            d.kind = OPK_MEM;
            d.seg = o.mem.segment;
            d.base = o.mem.base;
            d.index = o.mem.index;
            d.disp = (int32_t)o.mem.disp;
            break;
        default: d.kind = OPK_NONE; break;
        }
    }
    memcpy(in.prefix, x.prefix, 4);
    in.imm_off = x.encoding.imm_offset;
}

void classify(Ctx &c, Insn &in)
{
    const char *m = in.mnem;
    in.cls = CF_NONE;
    const Operand &o = in.op[0];
    auto near_target = [&](void) { in.tseg = in.seg; in.toff = (uint16_t)o.imm; };
    static const char *const jccs[] = {"jo", "jno", "jb", "jae", "je", "jne", "jbe", "ja", "js", "jns", "jp",
                                       "jnp", "jl", "jge", "jle", "jg", "loop", "loope", "loopne", "jcxz",
                                       "jecxz", nullptr};
    for (const char *const *j = jccs; *j; j++)
        if (!strcmp(m, *j) && in.nops >= 1 && o.kind == OPK_IMM) {
            in.cls = CF_JCC;
            near_target();
            return;
        }
    bool far_imm = in.nops == 2 && in.op[0].kind == OPK_IMM && in.op[1].kind == OPK_IMM;
    bool relocated = c.bit(c.reloc, in.lin + 3);
    if (!strcmp(m, "jmp")) {
        if (o.kind == OPK_IMM && in.nops == 1) {
            in.cls = CF_JMP;
            near_target();
        } else
            in.cls = CF_JMP_IND;
    } else if (!strcmp(m, "ljmp")) {
        if (far_imm) {
            in.cls = relocated ? CF_LJMP_REL : CF_LJMP_ABS;
            in.tseg = (uint16_t)in.op[0].imm;
            in.toff = (uint16_t)in.op[1].imm;
        } else
            in.cls = CF_LJMP_MEM;
    } else if (!strcmp(m, "call")) {
        if (o.kind == OPK_IMM && in.nops == 1) {
            in.cls = CF_CALL;
            near_target();
        } else
            in.cls = CF_CALL_IND;
    } else if (!strcmp(m, "lcall")) {
        if (far_imm) {
            in.cls = relocated ? CF_LCALL_REL : CF_LCALL_ABS;
            in.tseg = (uint16_t)in.op[0].imm;
            in.toff = (uint16_t)in.op[1].imm;
        } else
            in.cls = CF_LCALL_MEM;
    } else if (!strcmp(m, "ret") || !strcmp(m, "retf") || !strcmp(m, "iret") || !strcmp(m, "iretd") ||
               !strcmp(m, "retfd")) {
        in.cls = CF_RET;
    } else if (!strcmp(m, "int") || !strcmp(m, "int3") || !strcmp(m, "into")) {
        in.cls = CF_INT;
    } else if (!strcmp(m, "hlt")) {
        in.cls = CF_HLT;
    }
}

} // namespace

void Buf::vprintf(const char *fmt, va_list ap)
{
    char tmp[4096];
    va_list aq;
    va_copy(aq, ap);
    int n = vsnprintf(tmp, sizeof tmp, fmt, aq);
    va_end(aq);
    if (n < (int)sizeof tmp) {
        s.append(tmp, (size_t)n);
        return;
    }
    std::string big((size_t)n + 1, 0);
    vsnprintf(big.data(), big.size(), fmt, ap);
    s.append(big.data(), (size_t)n);
}

void Buf::printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

std::string Ctx::fname(uint16_t seg, uint16_t off) const
{
    char b[32];
    snprintf(b, sizeof b, "sub_%04X_%04X", seg, off);
    return b;
}

bool Ctx::overlaps_data(const Insn &in) const
{
    for (int i = 0; i < in.len; i++)
        if (bit(data, in.lin + i))
            return true;
    return false;
}

const Insn &Ctx::decode(uint16_t seg, uint16_t off)
{
    auto it = cache.find(key(seg, off));
    if (it != cache.end())
        return it->second;
    Insn in{};
    in.seg = seg;
    in.off = off;
    in.lin = (uint32_t)seg * 16 + off;
    if (in.lin >= img_lo && in.lin < img.size()) {
        size_t avail = img.size() - in.lin;
        size_t n = avail < 16 ? avail : 16;
        const uint8_t *p = &img[in.lin];
        memcpy(in.bytes, p, n);
        if (n >= 2 && p[0] == INT_OPCODE && p[1] >= FPEMU_FIRST && p[1] <= FPEMU_WAIT) {
            // The floating-point emulator's interrupts stand for coprocessor
            // instructions: their length is that of the instruction they replace.
            uint8_t rebuilt[16];
            size_t rn = 0, skip = 0;
            if (p[1] <= FPEMU_ESC_LAST) {
                rebuilt[rn++] = (uint8_t)(p[1] - FPEMU_ESC_BASE);
                skip = 2;
            } else if (p[1] == FPEMU_SEGMENT && n >= 3) {
                rebuilt[rn++] = (uint8_t)(p[2] | 0xC0);
                skip = 3;
            }
            bool ok = false;
            if (p[1] == FPEMU_WAIT) {
                in.len = 2;
                ok = true;
            } else if (skip) {
                for (size_t k = skip; k < n && rn < sizeof rebuilt; k++)
                    rebuilt[rn++] = p[k];
                cs_insn *ci = nullptr;
                if (cs_disasm(cs, rebuilt, rn, off, 1, &ci) == 1) {
                    in.len = (uint8_t)(skip + ci->size - 1);
                    ok = in.len <= n;
                }
                if (ci)
                    cs_free(ci, 1);
            }
            if (ok) {
                in.ok = true;
                in.cls = CF_FPEMU;
                strcpy(in.mnem, "fpuemu");
                snprintf(in.ops, sizeof in.ops, "int 0x%x ; fp emulator", p[1]);
            }
        } else {
            cs_insn *ci = nullptr;
            int extra = 0;
            if (cs_disasm(cs, p, n, off, 1, &ci) != 1) {
                // The decoder refuses a lock prefix on instructions that cannot
                // be locked; the processors these programs ran on ignore it.
                size_t k = 0;
                while (k < n && k < 4 && p[k] != 0xF0 && (p[k] == 0x26 || p[k] == 0x2E || p[k] == 0x36 ||
                                                          p[k] == 0x3E || p[k] == 0x66 || p[k] == 0x67 ||
                                                          p[k] == 0x64 || p[k] == 0x65 || p[k] == 0xF2 || p[k] == 0xF3))
                    k++;
                if (k < n && p[k] == 0xF0) {
                    uint8_t buf[16];
                    memcpy(buf, p, k);
                    memcpy(buf + k, p + k + 1, n - k - 1);
                    if (ci)
                        cs_free(ci, 1);
                    ci = nullptr;
                    if (cs_disasm(cs, buf, n - 1, off, 1, &ci) == 1)
                        extra = 1;
                    else
                        n = 0;
                } else
                    n = 0;
            }
            if (n && ci) {
                in.ok = true;
                in.len = (uint8_t)(ci->size + extra);
                snprintf(in.mnem, sizeof in.mnem, "%s", ci->mnemonic);
                snprintf(in.ops, sizeof in.ops, "%s", ci->op_str);
                fill_operands(ci, in);
                if (in.imm_off)
                    in.imm_off = (uint8_t)(in.imm_off + extra);
                classify(*this, in);
                if (extra && (in.cls == CF_JCC || in.cls == CF_JMP || in.cls == CF_CALL))
                    in.toff = (uint16_t)(in.toff + 1);
            }
            if (ci)
                cs_free(ci, 1);
        }
    }
    return cache.emplace(key(seg, off), in).first->second;
}

namespace {

// A jump through a CS-relative word table: its targets, or nothing.
bool jump_table(Ctx &c, const Insn &in, JumpTable &t)
{
    if (in.cls != CF_JMP_IND || in.nops != 1)
        return false;
    const Operand &o = in.op[0];
    if (o.kind != OPK_MEM || o.size != 2 || o.seg != X86_REG_CS || o.index)
        return false;
    t.at = in.off;
    t.targets.clear();
    uint16_t start = (uint16_t)o.disp;
    bool all_below = true;
    for (int k = 0; k < JT_MAX_TARGETS; k++) {
        uint16_t at = (uint16_t)(start + 2 * k);
        uint32_t lin = (uint32_t)in.seg * 16 + at;
        if (lin + 2 > c.img.size())
            break;
        uint16_t target = le16(&c.img[lin]);
        int dist = (int)target - (int)in.off;
        if (dist > JT_MAX_DISTANCE || dist < -JT_MAX_DISTANCE)
            break;
        if (!t.targets.empty() && target >= start && all_below)
            break;
        if (!c.decode(in.seg, target).ok)
            break;
        if (target >= start)
            all_below = false;
        t.targets.push_back(target);
    }
    return !t.targets.empty();
}

struct Translator {
    Ctx c;
    std::vector<Func> funcs;
    std::unordered_map<uint32_t, int> owner;    // instruction -> first function holding it
    int fragments = 0;

    void discover(uint16_t eseg, uint16_t eoff, const std::vector<TraceRec> &tr)
    {
        std::vector<uint32_t> work;
        std::set<uint32_t> seen;
        c.starts.insert(key(eseg, eoff));
        work.push_back(key(eseg, eoff));
        for (const TraceRec &r : tr)
            if (r.kind == 'F') {
                c.starts.insert(key(r.seg, r.off));
                work.push_back(key(r.seg, r.off));
            }
        std::vector<uint32_t> walked;
        while (!work.empty()) {
            uint32_t k = work.back();
            work.pop_back();
            if (!seen.insert(k).second)
                continue;
            uint16_t seg = (uint16_t)(k >> 16), off = (uint16_t)k;
            const Insn &in = c.decode(seg, off);
            if (!in.ok)
                continue;
            walked.push_back(k);
            uint16_t next = (uint16_t)(off + in.len);
            switch (in.cls) {
            case CF_JMP: work.push_back(key(seg, in.toff)); break;
            case CF_JMP_IND: {
                JumpTable t;
                if (jump_table(c, in, t))
                    for (uint16_t x : t.targets)
                        work.push_back(key(seg, x));
                break;
            }
            case CF_LJMP_REL:
                c.starts.insert(key(in.tseg, in.toff));
                work.push_back(key(in.tseg, in.toff));
                break;
            case CF_LJMP_MEM: case CF_LJMP_ABS: case CF_RET: break;
            case CF_CALL: case CF_LCALL_REL:
                c.starts.insert(key(in.tseg, in.toff));
                work.push_back(key(in.tseg, in.toff));
                work.push_back(key(seg, next));
                break;
            case CF_JCC:
                work.push_back(key(seg, in.toff));
                work.push_back(key(seg, next));
                break;
            default: work.push_back(key(seg, next)); break;
            }
        }
        // Data that code addresses through CS.
        static const char *const not_writers[] = {"cmp", "test", "push", "jmp", "call", "ljmp", "lcall", nullptr};
        c.data.assign(c.img.size() / 8 + 1, 0);
        for (uint32_t k : walked) {
            const Insn &in = c.decode((uint16_t)(k >> 16), (uint16_t)k);
            if (in.nops < 1 || in.op[0].kind != OPK_MEM || in.op[0].seg != X86_REG_CS || in.op[0].base ||
                in.op[0].index || in.mnem[0] == 'j')
                continue;
            bool skip = false;
            for (const char *const *w = not_writers; *w; w++)
                skip |= !strcmp(in.mnem, *w);
            if (skip)
                continue;
            uint32_t at = (uint32_t)in.seg * 16 + (uint16_t)in.op[0].disp;
            for (int i = 0; i < in.op[0].size; i++)
                if (at + i < c.img.size())
                    c.data[(at + i) >> 3] |= (uint8_t)(1u << ((at + i) & 7));
        }
    }

    void index(int fi)
    {
        for (uint16_t off : funcs[fi].offs)
            owner.emplace(key(funcs[fi].seg, off), fi);
    }

    Func build(uint16_t seg, uint16_t start)
    {
        Func f;
        f.seg = seg;
        f.start = start;
        f.entries.insert(start);
        std::vector<uint16_t> work{start};
        while (!work.empty()) {
            uint16_t off = work.back();
            work.pop_back();
            for (;;) {
                if (f.insns.count(off))
                    break;
                const Insn &in = c.decode(seg, off);
                if (!in.ok) {
                    c.warnings++;
                    break;
                }
                if (c.overlaps_data(in))
                    break;
                f.insns.insert(off);
                if (c.smc.count(key(seg, off)))
                    f.smc = true;
                uint16_t next = (uint16_t)(off + in.len);
                bool go_on = true;
                switch (in.cls) {
                case CF_JCC:
                    f.labels.insert(in.toff);
                    work.push_back(in.toff);
                    break;
                case CF_JMP:
                    if (c.starts.count(key(seg, in.toff)) && in.toff != start)
                        go_on = false;
                    else {
                        f.labels.insert(in.toff);
                        next = in.toff;
                    }
                    break;
                case CF_JMP_IND: {
                    JumpTable t;
                    if (jump_table(c, in, t)) {
                        for (uint16_t x : t.targets) {
                            f.labels.insert(x);
                            work.push_back(x);
                        }
                        f.tables.push_back(t);
                    }
                    go_on = false;
                    break;
                }
                case CF_LJMP_REL: case CF_LJMP_MEM: case CF_LJMP_ABS: case CF_RET: go_on = false; break;
                case CF_CALL: case CF_CALL_IND: case CF_LCALL_REL: case CF_LCALL_MEM: case CF_LCALL_ABS:
                case CF_INT:
                    f.labels.insert(next);
                    f.entries.insert(next);
                    break;
                default: break;
                }
                if (!go_on)
                    break;
                off = next;
            }
        }
        f.offs.assign(f.insns.begin(), f.insns.end());
        return f;
    }

    void build_all(const std::vector<TraceRec> &tr)
    {
        for (uint32_t k : c.starts) {
            funcs.push_back(build((uint16_t)(k >> 16), (uint16_t)k));
            index((int)funcs.size() - 1);
        }
        for (const TraceRec &r : tr) {
            if (r.kind != 'E')
                continue;
            auto it = owner.find(key(r.seg, r.off));
            if (it != owner.end()) {
                Func &f = funcs[it->second];
                f.entries.insert(r.off);
                f.labels.insert(r.off);
            } else {
                c.starts.insert(key(r.seg, r.off));
                funcs.push_back(build(r.seg, r.off));
                index((int)funcs.size() - 1);
            }
        }
        for (const TraceRec &r : tr) {
            if (r.kind != 'I' || owner.count(key(r.seg, r.off)))
                continue;
            if (!c.decode(r.seg, r.off).ok)
                continue;
            c.starts.insert(key(r.seg, r.off));
            funcs.push_back(build(r.seg, r.off));
            index((int)funcs.size() - 1);
            fragments++;
        }
        std::sort(funcs.begin(), funcs.end(),
                  [](const Func &a, const Func &b) { return key(a.seg, a.start) < key(b.seg, b.start); });
        // Two functions for one start (a trace start met twice) keep the first.
        funcs.erase(std::unique(funcs.begin(), funcs.end(),
                                [](const Func &a, const Func &b) { return a.seg == b.seg && a.start == b.start; }),
                    funcs.end());
    }
};

bool open_capstone(csh *h)
{
    if (cs_open(CS_ARCH_X86, CS_MODE_16, h) != CS_ERR_OK)
        return false;
    cs_option(*h, CS_OPT_DETAIL, CS_OPT_ON);
    return true;
}

} // namespace

char *rcgen(const RcgenInput *in, size_t *length, char *summary, size_t summary_size)
{
    const uint8_t *b = in->data;
    uint32_t size = in->size;
    Translator t;
    Ctx &c = t.c;
    uint16_t eseg = 0, eoff = 0;
    uint32_t header = 0;
    bool mz = size >= 2 && ((b[0] == 'M' && b[1] == 'Z') || (b[0] == 'Z' && b[1] == 'M'));
    if (mz) {
        if (size < MZ_HEADER_MIN)
            return nullptr;
        uint32_t pages = le16(b + 4), last = le16(b + 2), nrel = le16(b + 6), relat = le16(b + 0x18);
        header = (uint32_t)le16(b + 8) * 16;
        uint32_t end = pages * 512;
        if (last)
            end -= 512 - last;
        if (end > size)
            end = size;
        if ((uint64_t)relat + (uint64_t)nrel * 4 > size)
            return nullptr;
        if (header < end)
            c.img.assign(b + header, b + end);
        c.reloc.assign(c.img.size() / 8 + 1, 0);
        for (uint32_t k = 0; k < nrel; k++) {
            uint32_t pos = (uint32_t)le16(b + relat + 4 * k + 2) * 16 + le16(b + relat + 4 * k);
            if (pos < c.img.size())
                c.reloc[pos >> 3] |= (uint8_t)(1u << (pos & 7));
        }
        eseg = le16(b + 0x16);
        eoff = le16(b + 0x14);
    } else {
        c.img.assign(COM_BASE, 0);
        c.img.insert(c.img.end(), b, b + size);
        c.img_lo = COM_BASE;        // below lies the PSP, not the program
        c.reloc.assign(c.img.size() / 8 + 1, 0);
        eseg = 0;
        eoff = COM_BASE;
    }
    if (!open_capstone(&c.cs))
        return nullptr;

    std::vector<TraceRec> tr;
    read_traces(in, c.img_lo, (uint32_t)c.img.size(), tr);
    for (const TraceRec &r : tr)
        if (r.kind == 'S')
            c.smc.insert(key(r.seg, r.off));
    t.discover(eseg, eoff, tr);
    t.build_all(tr);

    // A start that built nothing still names its function (for direct calls).
    c.starts.clear();
    c.func_at.clear();
    for (size_t i = 0; i < t.funcs.size(); i++) {
        c.starts.insert(key(t.funcs[i].seg, t.funcs[i].start));
        c.func_at[key(t.funcs[i].seg, t.funcs[i].start)] = (int)i;
    }
    c.funcs = &t.funcs;
    find_call_flags(c);
    // Callees written inline add at most an eighth to the program's text.
    long total = 0;
    for (const Func &f : t.funcs)
        total += (long)f.offs.size();
    c.inline_left = std::max(INLINE_BUDGET_MIN, total / 8);

    Buf out;
    std::string name = cleaned(in->name, NAME_MAX_CHARS), base = cleaned(in->out_base, BASE_MAX_CHARS);
    out.printf("/*\n * %s - %s recompiled to C by tools/recomp/recomp.\n", base.c_str(), name.c_str());
    out.printf(" * Do not edit by hand: regenerate from the original executable.\n");
    out.printf(" * Functions are named after their original address: sub_<segment>_<offset>,\n");
    out.printf(" * with segments relative to the program's load address.\n */\n");
    if (!in->jit)
        out.printf("#include \"rcrt.h\"\n");
    size_t nf = t.funcs.size();
    out.printf("\nstatic uint16_t base_seg;\nstatic uint8_t fdisabled[%d];\n", nf ? (int)nf : 1);
    out.printf("#define SEG(s) ((uint16_t)(base_seg + (s)))\n#define CSV SEG(CSV_REL)\n\n");
    for (const Func &f : t.funcs)
        out.printf("static int %s(void);\n", c.fname(f.seg, f.start).c_str());
    out.printf("\n");

    std::map<uint32_t, std::vector<int>> rows;     // linear entry -> claiming functions
    long ninsns = 0;
    for (size_t i = 0; i < nf; i++) {
        std::vector<uint16_t> entries;
        emit_function(c, t.funcs[i], out, (int)i, entries);
        out.printf("\n");
        ninsns += (long)t.funcs[i].offs.size();
        for (uint16_t e : entries)
            rows[(uint32_t)t.funcs[i].seg * 16 + e].push_back((int)i);
    }
    for (auto &[lin, fs] : rows) {
        if (fs.size() < 2)
            continue;
        out.printf("static int alias_%05X(void) {\n", lin);
        for (int fi : fs)
            out.printf("    if (%s() != 1) return 0;\n", c.fname(t.funcs[fi].seg, t.funcs[fi].start).c_str());
        out.printf("    return 1;\n}\n");
    }
    out.printf("\n");
    const char *id = in->ident;
    out.printf("static const RecEntry %s_entries[] = {\n", id);
    for (auto &[lin, fs] : rows) {
        if (fs.size() < 2)
            out.printf("    { 0x%05X, %s },\n", lin, c.fname(t.funcs[fs[0]].seg, t.funcs[fs[0]].start).c_str());
        else
            out.printf("    { 0x%05X, alias_%05X },\n", lin, lin);
    }
    if (rows.empty())
        out.printf("    { 0, 0 },\n");
    out.printf("};\n\n");

    out.printf("static const uint32_t %s_ranges[][2] = {\n", id);
    for (const Func &f : t.funcs) {
        uint32_t lo = UINT32_MAX, hi = 0;
        for (uint16_t off : f.offs) {
            const Insn &x = c.decode(f.seg, off);
            lo = std::min(lo, x.lin);
            hi = std::max(hi, x.lin + x.len);
        }
        if (f.smc || f.offs.empty())
            lo = hi = 0;
        out.printf("    { 0x%05X, 0x%05X },\n", lo, hi);
    }
    if (t.funcs.empty())
        out.printf("    { 0, 0 },\n");
    out.printf("};\n\n");

    uint32_t L = (uint32_t)c.img.size();
    std::vector<uint8_t> codemap((L + 7) / 8 + 1, 0);
    for (const Func &f : t.funcs) {
        if (f.smc)
            continue;
        for (uint16_t off : f.offs) {
            const Insn &x = c.decode(f.seg, off);
            for (uint32_t k = x.lin; k < x.lin + x.len && k < L; k++)
                codemap[k >> 3] |= (uint8_t)(1u << (k & 7));
        }
    }
    auto bytes = [&](const uint8_t *p, size_t n, int per_line) {
        for (size_t i = 0; i < n; i++) {
            if (i % per_line == 0)
                out.printf("    %u", p[i]);
            else
                out.printf(",%u", p[i]);
            if (i % per_line == (size_t)per_line - 1 || i + 1 == n)
                out.printf(",\n");
        }
    };
    out.printf("static const uint8_t %s_codemap[%u] = {\n", id, (unsigned)codemap.size());
    bytes(codemap.data(), codemap.size(), 32);
    out.printf("};\n\n");
    if (in->jit) {
        out.printf("RecModule %s_module = {\n", id);
        out.printf("    \"%s\", NULL, 0x%X,\n", name.c_str(), size);
    } else {
        out.printf("static const uint8_t %s_image[%u] = {\n", id, size);
        bytes(b, size, 24);
        if (!size)
            out.printf("    0\n");
        out.printf("};\n\n");
        out.printf("const RecModule %s_module = {\n", id);
        out.printf("    \"%s\", %s_image, sizeof %s_image,\n", name.c_str(), id, id);
    }
    out.printf("    %s_entries, sizeof %s_entries / sizeof %s_entries[0],\n", id, id, id);
    out.printf("    &base_seg, 0x%08Xu, fdisabled, %d,\n", crc32_ieee(b, size), (int)nf);
    out.printf("    %s_ranges, %s_codemap, 0x%X,\n", id, id, header);
    out.printf("    NULL, 0\n};\n");
    cs_close(&c.cs);
    if (in->fallbacks)
        *in->fallbacks = c.fallbacks;

    if (summary && summary_size)
        snprintf(summary, summary_size, "%s: %d functions (%d trace fragments), %ld instructions, %d entries, %d warnings",
                 name.c_str(), (int)nf, t.fragments, ninsns, (int)rows.size(), c.warnings);
    char *text = static_cast<char *>(malloc(out.s.size() + 1));
    if (!text)
        return nullptr;
    memcpy(text, out.s.c_str(), out.s.size() + 1);
    if (length)
        *length = out.s.size();
    return text;
}

int rcgen_single(const uint8_t *bytes, int n, uint16_t off, const char *fname, int number, std::string *out)
{
    Ctx c;
    c.img.assign((size_t)off + n, 0);
    memcpy(&c.img[off], bytes, (size_t)n);
    c.reloc.assign(c.img.size() / 8 + 1, 0);
    c.data.assign(c.img.size() / 8 + 1, 0);
    if (!open_capstone(&c.cs))
        return -1;
    const Insn &in = c.decode(0, off);
    int r = -1;
    if (in.ok) {
        Func f;
        f.seg = 0;
        f.start = off;
        f.single = true;
        f.name = fname;
        f.insns.insert(off);
        f.offs.push_back(off);
        f.entries.insert(off);
        Buf b;
        std::vector<uint16_t> entries;
        emit_function(c, f, b, number, entries);
        *out += b.s;
        r = 0;
    }
    cs_close(&c.cs);
    return r;
}
