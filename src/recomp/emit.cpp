// The code generator: the C text of one function. A flag-liveness pass over
// the function decides where flags must be computed; each instruction then
// becomes plain C on the CPU record and calls of the runtime (rcrt.h), a
// compare directly followed by a conditional jump becomes one C comparison,
// and whatever has no translation here runs as one interpreted instruction.
#include "recomp/rcgen_impl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// x87 encodings: ESC opcodes, the register form of ModRM, and the
// floating-point emulator's interrupts (34h-3Bh for D8h-DFh, 3Ch with a
// segment byte, 3Dh for FWAIT).
constexpr uint8_t ESC_FIRST = 0xD8, ESC_LAST = 0xDF, MODRM_REG_FORM = 0xC0, EMU_INT_FIRST = 0x34,
                  EMU_INT_SEGMENT = 0x3C, EMU_INT_WAIT = 0x3D, EMU_SEG_SHIFT = 6,
                  EMU_ESC_BITS = 0xC0,  // or'ed into the byte after INT 3Ch
                  FWAIT = 0x9B;

const char *const CC_NAMES[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                  "s", "ns", "p", "np", "l", "ge", "le", "g"};

// The condition number of a Jcc or setcc suffix, or -1.
int cc_of(const char *suffix)
{
    for (int i = 0; i < 16; i++)
        if (strcmp(suffix, CC_NAMES[i]) == 0)
            return i;
    return -1;
}

int jcc_cc(const Insn &in)
{
    return in.mnem[0] == 'j' && in.cls == CF_JCC ? cc_of(in.mnem + 1) : -1;
}

bool is(const Insn &in, const char *m) { return strcmp(in.mnem, m) == 0; }

bool is_any(const Insn &in, const char *const *list)
{
    for (; *list; list++)
        if (is(in, *list))
            return true;
    return false;
}

const char *const FULL_DEFINERS[] = {"add", "sub", "cmp", "and", "or", "xor", "test", "neg", "adc", "sbb", "mul",
                                     "imul", "div", "idiv", "popf", "popfd", "iret", nullptr};
const char *const USERS[] = {"adc", "sbb", "rcl", "rcr", "pushf", "pushfd", "lahf", "cmc", "into", "loope",
                             "loopne", "salc", "daa", "das", "aaa", "aas", "inc", "dec", "clc", "stc", "sahf",
                             "bt", "bts", "btr", "btc", "bsf", "bsr", "shld", "shrd", "aam", "aad", "bound",
                             "xadd", "cmpxchg", nullptr};
const char *const ROTATES[] = {"rol", "ror", "rcl", "rcr", nullptr};
const char *const SHIFTS[] = {"shl", "sal", "shr", "sar", nullptr};

bool shift_count_may_be_zero(const Insn &in)
{
    if (in.nops < 2)
        return false;
    const Operand &c = in.op[1];
    return !(c.kind == OPK_IMM && (c.imm & 31) != 0);
}

// Flags are followed in two groups: the carry, and the others (OF, SF, ZF,
// AF, PF). inc and dec keep the carry and set the rest, clc and stc set the
// carry only, and a condition reads one group or both: a carry kept across
// a loop counter no longer makes every compare before it compute flags.
enum : char { FL_CF = 1, FL_OTHER = 2, FL_ALL = 3 };

// The groups condition cc (Jcc order) reads.
char cc_flags(int cc)
{
    switch (cc >> 1) {
    case 1: return FL_CF;               // b, ae
    case 3: return FL_ALL;              // be, a
    default: return FL_OTHER;
    }
}

char uses_flags(const Insn &in)
{
    if (jcc_cc(in) >= 0)
        return cc_flags(jcc_cc(in));
    if (strncmp(in.mnem, "set", 3) == 0 && cc_of(in.mnem + 3) >= 0)
        return cc_flags(cc_of(in.mnem + 3));
    if (strncmp(in.mnem, "cmov", 4) == 0)
        return FL_ALL;
    if (is(in, "inc") || is(in, "dec") || is(in, "clc") || is(in, "stc"))
        return 0;
    if (is(in, "loope") || is(in, "loopne"))
        return FL_OTHER;
    // These read the carry; whatever else they leave is passed on.
    if (is(in, "cmc") || is(in, "adc") || is(in, "sbb") || is(in, "rcl") || is(in, "rcr"))
        return FL_CF;
    if (is_any(in, SHIFTS))
        return shift_count_may_be_zero(in) ? FL_ALL : 0;
    if (is_any(in, ROTATES) || is_any(in, USERS))
        return FL_ALL;
    // String instructions read no flag (a repeated compare tests what its
    // own compare set; with CX = 0 it leaves every flag as it was, which
    // defining none expresses).
    return 0;
}

char defines_flags(const Insn &in)
{
    if (is_any(in, SHIFTS) || is_any(in, FULL_DEFINERS))
        return FL_ALL;
    if (is(in, "inc") || is(in, "dec"))
        return FL_OTHER;
    if (is(in, "clc") || is(in, "stc"))
        return FL_CF;
    return 0;
}

bool can_fall_through(const Insn &in)
{
    return !((in.cls >= CF_JMP && in.cls <= CF_LJMP_ABS) || in.cls == CF_RET);
}

const char *reg_name(int r)
{
    switch (r) {
    case X86_REG_AX: return "AX";
    case X86_REG_CX: return "CX";
    case X86_REG_DX: return "DX";
    case X86_REG_BX: return "BX";
    case X86_REG_SP: return "SP";
    case X86_REG_BP: return "BP";
    case X86_REG_SI: return "SI";
    case X86_REG_DI: return "DI";
    case X86_REG_AL: return "AL";
    case X86_REG_CL: return "CL";
    case X86_REG_DL: return "DL";
    case X86_REG_BL: return "BL";
    case X86_REG_AH: return "AH";
    case X86_REG_CH: return "CH";
    case X86_REG_DH: return "DH";
    case X86_REG_BH: return "BH";
    case X86_REG_EAX: return "EAX";
    case X86_REG_ECX: return "ECX";
    case X86_REG_EDX: return "EDX";
    case X86_REG_EBX: return "EBX";
    case X86_REG_ESP: return "ESP";
    case X86_REG_EBP: return "EBP";
    case X86_REG_ESI: return "ESI";
    case X86_REG_EDI: return "EDI";
    case X86_REG_ES: return "ES";
    case X86_REG_CS: return "CS";
    case X86_REG_SS: return "SS";
    case X86_REG_DS: return "DS";
    case X86_REG_FS: return "FS";
    case X86_REG_GS: return "GS";
    default: return nullptr;
    }
}

// ---- registers in locals ------------------------------------------------

// A function with a loop that calls nothing out of generated code keeps a
// copy of the registers, rg (see RC_SAVE in rcrt.h). Any other would pay
// more at its calls and returns than it gains, and names the CPU record's.

// What the code generator writes around a call out of generated code.
const char SAVE_MARK[] = "RC_SAVE(); ", LOAD_MARK[] = " RC_LOAD();";
// A line that runs only in rare cases: its calls do not count against a loop.
const char COLD_MARK[] = "/* cold */";
// The most instructions of a callee written inline, and of all callees
// written inline into one function.
constexpr size_t INLINE_MAX = 16, INLINE_PER_FUNCTION = 64;

// A name of generated code that is a register, spelt in the copy ("" for
// any other name).
const char *reg_in_copy(std::string_view id)
{
    static const char *const NAMES[][2] = {
        {"AX", "rg.r[0].w"}, {"CX", "rg.r[1].w"}, {"DX", "rg.r[2].w"}, {"BX", "rg.r[3].w"},
        {"SP", "rg.r[4].w"}, {"BP", "rg.r[5].w"}, {"SI", "rg.r[6].w"}, {"DI", "rg.r[7].w"},
        {"EAX", "rg.r[0].e"}, {"ECX", "rg.r[1].e"}, {"EDX", "rg.r[2].e"}, {"EBX", "rg.r[3].e"},
        {"ESP", "rg.r[4].e"}, {"EBP", "rg.r[5].e"}, {"ESI", "rg.r[6].e"}, {"EDI", "rg.r[7].e"},
        {"AL", "rg.r[0].b.l"}, {"CL", "rg.r[1].b.l"}, {"DL", "rg.r[2].b.l"}, {"BL", "rg.r[3].b.l"},
        {"AH", "rg.r[0].b.h"}, {"CH", "rg.r[1].b.h"}, {"DH", "rg.r[2].b.h"}, {"BH", "rg.r[3].b.h"},
        {"ES", "rg.seg[0]"}, {"CS", "rg.seg[1]"}, {"SS", "rg.seg[2]"}, {"DS", "rg.seg[3]"},
        {"FS", "rg.seg[4]"}, {"GS", "rg.seg[5]"}};
    if (id.size() < 2 || id.size() > 3 || !isupper((unsigned char)id[0]) || !isupper((unsigned char)id[1]))
        return "";
    for (auto &n : NAMES)
        if (id == n[0])
            return n[1];
    return "";
}

// Whether some backward jump's loop (from its label to the jump, in the
// text) calls nothing out of generated code.
bool has_quiet_loop(const std::string &body)
{
    for (size_t p = body.find("POLL(0x"); p != std::string::npos; p = body.find("POLL(0x", p + 1)) {
        size_t at = body.find("L_" + body.substr(p + 7, 4) + ":");
        if (at == std::string::npos || at > p)
            continue;
        size_t call = body.find(SAVE_MARK, at);
        while (call < p && body.find(COLD_MARK, call) < body.find('\n', call))
            call = body.find(SAVE_MARK, call + 1);
        if (call > p)
            return true;
    }
    return false;
}

bool is_ident_char(char ch) { return isalnum((unsigned char)ch) || ch == '_'; }

bool is_read(std::string_view n) { return n == "rd8" || n == "rd16" || n == "rd32"; }

// wr8, wr16 or wr32, with or without the check after its slow path (wr16c).
bool is_write(std::string_view n)
{
    if (!n.empty() && n.back() == 'c')
        n.remove_suffix(1);
    return n == "wr8" || n == "wr16" || n == "wr32";
}

void erase_all(std::string &s, const char *what)
{
    size_t n = strlen(what), from = 0;
    std::string out;
    out.reserve(s.size());
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, from)) {
        out.append(s, from, p - from);
        from = p + n;
    }
    out.append(s, from, std::string::npos);
    s.swap(out);
}

// The segment register (0 to 3: ES, CS, SS, DS) a memory access of the
// generated code names first, "rd16(DS, ..": then b[q] is the '(' after
// the name; -1 for anything else.
int copy_seg_arg(const std::string &b, size_t q, std::string_view id)
{
    static const char *const SEGS[] = {"ES", "CS", "SS", "DS"};
    if (!(is_read(id) || is_write(id)) || q + 4 > b.size() || b[q + 3] != ',')
        return -1;
    for (int k = 0; k < 4; k++)
        if (b.compare(q + 1, 2, SEGS[k]) == 0)
            return k;
    return -1;
}

// After each statement that writes a segment register of the copy, the
// bounds of that segment again (RC_SEG).
std::string refresh_segs(const std::string &s)
{
    const std::string seg = "rg.seg[";
    std::string out;
    size_t from = 0;
    for (size_t p = s.find(seg); p != std::string::npos; p = s.find(seg, p + 1)) {
        size_t k = p + seg.size();
        if (k + 5 > s.size() || s[k] < '0' || s[k] > '3' || s.compare(k + 1, 4, "] = ") != 0)
            continue;
        int depth = 0;
        size_t e = k + 5;
        for (; e < s.size(); e++) {
            depth += s[e] == '(' ? 1 : s[e] == ')' ? -1 : 0;
            if (depth == 0 && s[e] == ';')
                break;
        }
        if (e >= s.size())
            continue;
        out.append(s, from, e + 1 - from);
        out += " RC_SEG(";
        out += s[k];
        out += ");";
        from = e + 1;
        p = e;
    }
    out.append(s, from, std::string::npos);
    return out;
}

// The body on the copy: its registers in rg, the stack and POLL through
// them, and every return through RC_RET or, returning 0, through the label
// rc_out that ends the function.
std::string on_copy(const std::string &b)
{
    std::string out;
    out.reserve(b.size() * 2);
    for (size_t p = 0; p < b.size();) {
        size_t q = p + 1;
        char ch = b[p];
        if (ch == '"') {                    // a string literal, as it is
            while (q < b.size() && b[q] != '"')
                q += b[q] == '\\' ? 2 : 1;
            q = std::min(q + 1, b.size());
        } else if (b.compare(p, 2, "/*") == 0) {
            size_t e = b.find("*/", p + 2);
            q = e == std::string::npos ? b.size() : e + 2;
        } else if (is_ident_char(ch)) {
            while (q < b.size() && is_ident_char(b[q]))
                q++;
        }
        std::string_view id(b.data() + p, q - p);
        bool name = isalpha((unsigned char)ch) || ch == '_';
        bool call = q < b.size() && b[q] == '(';
        const char *reg = name ? reg_in_copy(id) : "";
        if (*reg) {
            out += reg;
        } else if (name && call && (id == "push16" || id == "push32" || id == "push16c" || id == "push32c")) {
            out += id[4] == '1' ? "RC_PUSH16S" : "RC_PUSH32S";
            out += id.size() == 7 ? "C" : "";
            out += "(rg.r[4].w, ";
            q++;
        } else if (name && call && (id == "pop16" || id == "pop32")) {
            out += id == "pop16" ? "RC_POP16S(rg.r[4].w" : "RC_POP32S(rg.r[4].w";
            q++;
        } else if (int k = name && call ? copy_seg_arg(b, q, id) : -1; k >= 0) {
            // rd16(DS, ..) -> rd16s(3, ..), wr16c(ES, ..) -> wr16sc(0, ..)
            std::string m(id);
            m.insert(m.back() == 'c' ? m.size() - 1 : m.size(), "s");
            out += m + "(" + std::to_string(k);
            q += 3;
        } else if (name && call && id == "POLL") {
            out += "RC_POLL_RG";
        } else if (name && id == "return" && q < b.size() && b[q] == ' ') {
            // what a function returns names no register
            size_t semi = b.find(';', q);
            std::string_view what(b.data() + q + 1, semi - q - 1);
            if (what == "0") {
                out += "goto rc_out;";      // the one place that stores and returns 0
            } else {
                out += "RC_RET(";
                out.append(what);
                out += ");";
            }
            q = semi + 1;
        } else {
            out.append(id);
        }
        p = q;
    }
    return refresh_segs(out) + "rc_out:\n    RC_SAVE();\n    return 0;\n";
}

// Puts a function on a copy of the registers when it pays, rewriting its
// body (true); otherwise drops the save and load marks.
bool cache_registers(std::string &body)
{
    if (!has_quiet_loop(body)) {
        erase_all(body, SAVE_MARK);
        erase_all(body, LOAD_MARK);
        return false;
    }
    body = on_copy(body);
    return true;
}

// ---- values carried into the next statement ------------------------------

// The in-memory compiler stores every statement's result and loads it again
// in the next, and each such store and load adds several cycles to a chain
// of dependent instructions (a loop's counter, an address). A register
// written by one statement and read once by the next is therefore written
// inside the next: "DI = (uint16_t)(DI + AX); DI = (uint16_t)(DI >> 1);"
// becomes "DI = (uint16_t)((uint16_t)(DI + AX) >> 1);", and
// "AX = rd16(..); wr16(DS, BX, AX);" becomes "wr16(DS, BX, (AX = rd16(..)));".

// The general register a name is part of (AX, AL, AH and EAX are 0), or -1.
int reg_family(std::string_view id)
{
    const char *c = reg_in_copy(id);
    return strncmp(c, "rg.r[", 5) == 0 ? c[5] - '0' : -1;
}

// The C type of a general register's name.
const char *reg_type(std::string_view id)
{
    const char *c = reg_in_copy(id);
    return c[8] == 'e' ? "uint32_t" : c[8] == 'b' ? "uint8_t" : "uint16_t";
}

struct Token {
    size_t at, len;
    bool call;      // followed by '('
};

// The names of a line of generated code, in order.
std::vector<Token> names_of(std::string_view s)
{
    std::vector<Token> t;
    for (size_t p = 0; p < s.size();) {
        if (!isalpha((unsigned char)s[p]) && s[p] != '_') {
            // a number's letters (0x1F) are not names
            if (isdigit((unsigned char)s[p]))
                while (p < s.size() && is_ident_char(s[p]))
                    p++;
            else
                p++;
            continue;
        }
        size_t q = p;
        while (q < s.size() && is_ident_char(s[q]))
            q++;
        t.push_back({p, q - p, q < s.size() && s[q] == '('});
        p = q;
    }
    return t;
}

// A flag-setting primitive of rcrt.h: it has no effect but on the flags.
bool is_flag_setter(std::string_view n)
{
    static const char *const OPS[] = {"add", "adc", "sub", "sbb", "and", "or",  "xor",
                                      "cmp", "test", "inc", "dec", "neg", "shift"};
    for (const char *o : OPS) {
        size_t k = strlen(o);
        if (n.size() > k && n.compare(0, k, o) == 0) {
            std::string_view w = n.substr(k);
            if (w == "8" || w == "16" || w == "32")
                return true;
        }
    }
    return false;
}

// The positions of the assignments ('=' but not '==', '<=', '>=', '!=')
// in s from 'from' up to 'to'.
std::vector<size_t> assignments(std::string_view s, size_t from, size_t to)
{
    std::vector<size_t> at;
    for (size_t p = from; p < std::min(to, s.size()); p++)
        if (s[p] == '=' && (p + 1 >= s.size() || s[p + 1] != '=') && (p == 0 || !strchr("=!<>", s[p - 1])))
            at.push_back(p);
    return at;
}

// What the right side of "X = A;" reads and calls: -1 when it must not be
// moved (a call with other effects, an assignment), else 1 for a memory
// read, 2 for a flag-setting call (or'ed).
int movable(std::string_view a)
{
    if (a.find_first_of(";{}\"") != std::string_view::npos || a.find("/*") != std::string_view::npos ||
        !assignments(a, 0, a.size()).empty())
        return -1;
    int what = 0;
    for (const Token &t : names_of(a)) {
        std::string_view n = a.substr(t.at, t.len);
        if (!t.call)
            continue;
        if (is_read(n))
            what |= 1;
        else if (is_flag_setter(n))
            what |= 2;
        else
            return -1;
    }
    return what;
}

// Tries to carry "X = A;" into the next line (true, next rewritten).
bool carry_into(std::string_view x, std::string_view a, std::string &next)
{
    int fam = reg_family(x);
    int what = movable(a);
    if (fam < 0 || what < 0 || next.compare(0, 4, "    ") != 0 || next.find('"') != std::string::npos)
        return false;
    std::string_view s(next);
    std::vector<Token> names = names_of(s);
    // "X = B" reads X in B and assigns the whole; otherwise the one read of
    // X is an assignment in place.
    bool same = s.substr(4, x.size()) == x && s.compare(4 + x.size(), 3, " = ") == 0;
    // The stack primitives read SP without naming it: SP goes only into
    // "SP = B" where B calls nothing.
    if (fam == 4 && (!same || std::any_of(names.begin(), names.end(), [](const Token &t) { return t.call; })))
        return false;
    size_t from = same ? 4 + x.size() + 3 : 0;
    const Token *use = nullptr;
    for (const Token &t : names) {
        std::string_view n = s.substr(t.at, t.len);
        if (t.at < from || reg_family(n) != fam)
            continue;
        if (use || n != x)
            return false;       // read twice, or part of it named
        use = &t;
    }
    if (!use)
        return false;
    size_t u = use->at, e = u + use->len;
    // Not assigned or taken the address of there.
    size_t k = e;
    while (k < s.size() && s[k] == ' ')
        k++;
    bool compound = k + 1 < s.size() && strchr("+-*/%&|^", s[k]) && s[k + 1] == '=';
    if (compound || !assignments(s, k, k + 1).empty() || s.compare(k, 2, "++") == 0 || s.compare(k, 2, "--") == 0)
        return false;
    if (u > 0 && (s[u - 1] == '&' || (u > 1 && (s.compare(u - 2, 2, "++") == 0 || s.compare(u - 2, 2, "--") == 0))))
        return false;
    // Read unconditionally, in the line's first statement.
    std::string_view before = s.substr(from, u - from);
    for (const char *stop : {";", "?", "&&", "||", "}", "goto", "return", "/*"})
        if (before.find(stop) != std::string_view::npos)
            return false;
    // Not in the address of a memory access (its slow path evaluates the
    // address again); in the value of a store, which is evaluated once and
    // first, it may be.
    std::vector<size_t> enclosing;      // the '(' around the read, innermost first
    int depth = 0;
    for (size_t p = u; p-- > from;) {
        if (s[p] == ')')
            depth++;
        else if (s[p] == '(' && depth > 0)
            depth--;
        else if (s[p] == '(')
            enclosing.push_back(p);
    }
    for (size_t open : enclosing) {
        size_t q = open;
        while (q > 0 && is_ident_char(s[q - 1]))
            q--;
        std::string_view fn = s.substr(q, open - q);
        if (is_read(fn))
            return false;
        if (is_write(fn)) {
            int args = 0, d = 0;
            for (size_t p = open + 1; p < u; p++) {
                d += s[p] == '(' ? 1 : s[p] == ')' ? -1 : 0;
                args += d == 0 && s[p] == ',';
            }
            if (args != 2)
                return false;
        }
    }
    // Other calls of the same statement (up to the body of an if) run in an
    // unspecified order with A: only when neither reads memory the other
    // writes or reads, and neither sets flags the other reads.
    size_t end = s.find_first_of(";{", e);
    // Nor a register assigned inside the statement (A may read it); the
    // line's own assignment comes after all it reads.
    for (size_t p : assignments(s, from, end)) {
        size_t q = p;
        while (q > 0 && s[q - 1] == ' ')
            q--;
        size_t r = q;
        while (r > 0 && is_ident_char(s[r - 1]))
            r--;
        std::string_view lhs = s.substr(r, q - r);
        if (r != 4 && (reg_family(lhs) >= 0 || reg_in_copy(lhs)[0]))
            return false;
    }
    for (const Token &t : names) {
        if (!t.call || t.at < from || t.at > end)
            continue;
        size_t open = t.at + t.len;
        if (std::find(enclosing.begin(), enclosing.end(), open) != enclosing.end())
            continue;
        std::string_view n = s.substr(t.at, t.len);
        if (n == "UNLIKELY")
            continue;
        if (is_read(n) ? (what & 1) != 0 : (what != 0 || !is_flag_setter(n)))
            return false;
    }
    std::string v = same ? std::string("(") + reg_type(x) + ")(" + std::string(a) + ")"
                         : "(" + std::string(x) + " = " + std::string(a) + ")";
    next = next.substr(0, u) + v + next.substr(e);
    return true;
}

// Carries each register written by a line into the next line that reads it
// once (see above), over the whole body.
void carry_values(std::string &body)
{
    std::vector<std::string> lines;
    for (size_t p = 0; p < body.size();) {
        size_t q = body.find('\n', p);
        if (q == std::string::npos)
            q = body.size();
        lines.push_back(body.substr(p, q - p));
        p = q + 1;
    }
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); i++) {
        std::string &l = lines[i];
        if (i + 1 < lines.size() && l.compare(0, 4, "    ") == 0 && l.size() > 8 && l.back() == ';') {
            size_t eq = l.find(" = ", 4);
            if (eq != std::string::npos && eq <= 7) {
                std::string_view x(l.data() + 4, eq - 4), a(l.data() + eq + 3, l.size() - eq - 4);
                if (carry_into(x, a, lines[i + 1]))
                    continue;
            }
        }
        out.push_back(std::move(l));
    }
    body.clear();
    for (const std::string &l : out)
        body += l + "\n";
}

// A fused condition on a_ and b_ with the operands written in their place.
std::string with_operands(const std::string &cond, const std::string &a, const std::string &b)
{
    std::string out;
    for (size_t p = 0; p < cond.size(); p++) {
        bool start = p == 0 || !is_ident_char(cond[p - 1]);
        if (start && (cond.compare(p, 2, "a_") == 0 || cond.compare(p, 2, "b_") == 0) &&
            (p + 2 == cond.size() || !is_ident_char(cond[p + 2]))) {
            out += cond[p] == 'a' ? a : b;
            p++;
        } else {
            out += cond[p];
        }
    }
    return out;
}

// The segment register a segment-override prefix byte names, or null.
const char *seg_of_prefix(uint8_t b)
{
    switch (b) {
    case 0x26: return "ES";
    case 0x2E: return "CS";
    case 0x36: return "SS";
    case 0x3E: return "DS";
    case 0x64: return "FS";
    case 0x65: return "GS";
    default: return nullptr;
    }
}

const char *utype(int size) { return size == 1 ? "uint8_t" : size == 2 ? "uint16_t" : "uint32_t"; }
const char *stype(int size) { return size == 1 ? "int8_t" : size == 2 ? "int16_t" : "int32_t"; }
const char *wname(int size) { return size == 1 ? "8" : size == 2 ? "16" : "32"; }
uint64_t mask_of(int size) { return size == 1 ? 0xFF : size == 2 ? 0xFFFF : 0xFFFFFFFFull; }

// One function's emission.
struct Emitter {
    Ctx &c;
    const Func &f;
    std::vector<const Insn *> insns;        // in address order
    std::vector<char> live_out;             // flag groups (FL_*) live after instruction i
    std::set<uint16_t> emit_labels;         // labels written
    std::string body;                       // statement lines
    int number = 0;                         // the function's index in fdisabled
    bool wrote = false;                     // the instruction may have written memory
    bool gave_up = false;                   // some operand form has no translation here
    std::string lp = "L_";                  // label prefix ("I<n>_" in a callee written inline)
    int outer = -1;                         // written inline: the caller's function number,
    uint16_t ret_to = 0;                    // the return address of its call
    std::string done;                       // and the label after the call
    int inlined = 0;                        // callees written inline so far
    size_t inlined_insns = 0;               // and their instructions
    std::vector<std::pair<uint16_t, uint16_t>> loops;   // from a backward jump's target to the jump

    // An operand form without a translation: what is written for the
    // instruction is dropped and it becomes the fallback (see emit_insn).
    std::string give_up()
    {
        gave_up = true;
        return "";
    }
    int gave_up_insn()
    {
        gave_up = true;
        return 1;
    }

    Emitter(Ctx &ctx, const Func &fn) : c(ctx), f(fn) {}

    void line(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char buf[2048];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        body += "    ";
        body += buf;
        body += "\n";
    }

    int index_of(uint16_t off) const
    {
        auto it = std::lower_bound(f.offs.begin(), f.offs.end(), off);
        return it != f.offs.end() && *it == off ? (int)(it - f.offs.begin()) : -1;
    }

    // ---- flag liveness ----------------------------------------------------

    // What a call reads and sets: a function of this program reads what it
    // reads before setting it, and sets what it sets on every path to its
    // RETs; any other callee may read every flag and keep every flag.
    char call_uses(const Insn &in) const { return call_flags(in, c.flags_in, FL_ALL); }
    char call_defs(const Insn &in) const { return call_flags(in, c.flags_out, 0); }
    char call_flags(const Insn &in, const std::unordered_map<uint32_t, char> &m, char unknown) const
    {
        if (in.cls == CF_CALL || in.cls == CF_LCALL_REL) {
            auto it = m.find((uint32_t)in.tseg << 16 | in.toff);
            if (it != m.end())
                return it->second;
        }
        return unknown;
    }
    static bool is_call(const Insn &in) { return in.cls >= CF_CALL && in.cls <= CF_LCALL_ABS; }

    // The flow graph of the function for the flags: successors, what each
    // instruction reads and sets, and which leave it (for another function,
    // or returning: flags live there). A callee written inline returns into
    // its caller, where ret_live is live.
    std::vector<int> succ;                  // instruction i's: succ[succ_at[i]] to succ[succ_at[i + 1] - 1]
    std::vector<size_t> succ_at;
    std::vector<char> exits, uses, defs, returns;
    char ret_live = FL_ALL;

    void flow_graph()
    {
        size_t n = insns.size();
        succ.clear();
        succ_at.assign(n + 1, 0);
        exits.assign(n, 0);
        uses.assign(n, 0);
        defs.assign(n, 0);
        returns.assign(n, 0);
        for (size_t i = 0; i < n; i++) {
            const Insn &in = *insns[i];
            uses[i] = is_call(in) ? call_uses(in) : uses_flags(in);
            defs[i] = is_call(in) ? call_defs(in) : defines_flags(in);
            auto add = [&](uint16_t t, bool need_label) {
                int k = index_of(t);
                if (k >= 0 && (!need_label || f.labels.count(t) || f.entries.count(t) || t == f.start))
                    succ.push_back(k);
                else
                    exits[i] = FL_ALL;
            };
            if (can_fall_through(in)) {
                if (i + 1 < n && insns[i + 1]->off == (uint16_t)(in.off + in.len))
                    succ.push_back((int)i + 1);
                else
                    add((uint16_t)(in.off + in.len), false);
            }
            switch (in.cls) {
            case CF_JCC: add(in.toff, false); break;
            case CF_JMP: add(in.toff, true); break;
            case CF_JMP_IND: {
                exits[i] = FL_ALL;
                for (const JumpTable &t : f.tables)
                    if (t.at == in.off)
                        for (uint16_t x : t.targets)
                            add(x, false);
                break;
            }
            case CF_LJMP_REL: case CF_LJMP_MEM: case CF_LJMP_ABS: exits[i] = FL_ALL; break;
            case CF_RET:
                returns[i] = is(in, "ret") || is(in, "retf");
                exits[i] = returns[i] ? ret_live : (char)FL_ALL;
                break;
            default: break;
            }
            succ_at[i + 1] = succ.size();
        }
    }

    // What the calls read and set, again (the callees' sets have changed).
    void refresh_calls()
    {
        for (size_t i = 0; i < insns.size(); i++)
            if (is_call(*insns[i])) {
                uses[i] = call_uses(*insns[i]);
                defs[i] = call_defs(*insns[i]);
            }
    }

    void liveness()
    {
        flow_graph();
        solve_liveness();
    }

    void solve_liveness()
    {
        size_t n = insns.size();
        // The least solution: flags are live only where some path reaches a
        // reader or an exit before a definer (starting from "all live" would
        // keep every loop without a reader live for nothing).
        live_out.assign(n, 0);
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t k = n; k-- > 0;) {
                char v = exits[k];
                for (size_t j = succ_at[k]; j < succ_at[k + 1]; j++) {
                    int s = succ[j];
                    v |= uses[s] | (live_out[s] & ~defs[s]);
                }
                if (v != live_out[k]) {
                    live_out[k] = v;
                    changed = true;
                }
            }
        }
    }

    // The flags read at the function's start before they are set.
    char flags_read_first()
    {
        int k = index_of(f.start);
        return k < 0 ? 0 : (char)(uses[(size_t)k] | (live_out[(size_t)k] & ~defs[(size_t)k]));
    }

    // The flags set on every path from the start to a RET (all of them when
    // no RET is reached: there is nothing to keep). Entries other than the
    // start and the returns from its calls are reached with nothing known.
    char flags_set_on_return()
    {
        size_t n = insns.size();
        std::vector<char> in(n, FL_ALL), fixed(n, 0);
        for (uint16_t e : f.entries) {
            int k = index_of(e);
            if (k < 0)
                continue;
            const Insn *before = k > 0 ? insns[(size_t)k - 1] : nullptr;
            bool return_site = before && (uint16_t)(before->off + before->len) == e &&
                               (is_call(*before) || before->cls == CF_INT);
            if (!return_site)
                fixed[(size_t)k] = 1;
        }
        int k0 = index_of(f.start);
        if (k0 >= 0)
            fixed[(size_t)k0] = 1;
        for (size_t k = 0; k < n; k++)
            if (fixed[k])
                in[k] = 0;
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t k = 0; k < n; k++) {
                char out = (char)(in[k] | defs[k]);
                for (size_t j = succ_at[k]; j < succ_at[k + 1]; j++) {
                    int s = succ[j];
                    if (!fixed[(size_t)s] && (in[(size_t)s] & out) != in[(size_t)s]) {
                        in[(size_t)s] &= out;
                        changed = true;
                    }
                }
            }
        }
        char all = FL_ALL;
        for (size_t k = 0; k < n; k++)
            if (returns[k])
                all &= in[k];
        return all;
    }

    // ---- operands -----------------------------------------------------------

    const Insn *cur = nullptr;

    std::string reg(int r)
    {
        const char *n = reg_name(r);
        if (!n)
            return give_up();
        return n;
    }

    std::string imm(const Operand &o)
    {
        char buf[64];
        uint64_t v = (uint64_t)o.imm & mask_of(o.size);
        if (cur->imm_off && c.bit(c.reloc, cur->lin + cur->imm_off) && o.size == 2)
            snprintf(buf, sizeof buf, "SEG(0x%04llX)", (unsigned long long)v);
        else
            snprintf(buf, sizeof buf, "0x%llX", (unsigned long long)v);
        return buf;
    }

    std::string mem_off(const Operand &o)
    {
        std::vector<std::string> parts;
        if (o.base)
            parts.push_back(reg(o.base));
        if (o.index)
            parts.push_back(reg(o.index));
        char buf[32];
        if (o.disp || parts.empty()) {
            snprintf(buf, sizeof buf, "0x%X", (unsigned)(uint16_t)o.disp);
            parts.push_back(buf);
        }
        if (parts.size() == 1)
            return parts[0];
        std::string s = "(uint16_t)(";
        for (size_t i = 0; i < parts.size(); i++)
            s += (i ? " + " : "") + parts[i];
        return s + ")";
    }

    std::string mem_seg(const Operand &o)
    {
        if (o.seg)
            return reg(o.seg);
        return o.base == X86_REG_BP || o.base == X86_REG_SP ? "SS" : "DS";
    }

    void check_size(int size)
    {
        if (size != 1 && size != 2 && size != 4)
            gave_up = true;
    }

    // The operand read at a size (immediates masked to it).
    std::string rd(const Operand &o, int size)
    {
        check_size(size);
        switch (o.kind) {
        case OPK_REG: return reg(o.reg);
        case OPK_IMM: {
            Operand t = o;
            t.size = size;
            return imm(t);
        }
        case OPK_MEM: return "rd" + std::string(wname(size)) + "(" + mem_seg(o) + ", " + mem_off(o) + ")";
        default: return give_up();
        }
    }

    std::string rd(const Operand &o) { return rd(o, o.size); }

    std::string wr(const Operand &o, const std::string &v)
    {
        check_size(o.size);
        if (o.kind == OPK_REG)
            return reg(o.reg) + " = " + v + ";";
        if (o.kind == OPK_MEM) {
            wrote = true;
            return "wr" + std::string(wname(o.size)) + "(" + mem_seg(o) + ", " + mem_off(o) + ", " + v + ");";
        }
        return give_up();
    }

    // ---- jumps --------------------------------------------------------------

    std::string jump(uint16_t t)
    {
        char buf[96];
        if (t > cur->off)
            snprintf(buf, sizeof buf, "goto %s%04X;", lp.c_str(), t);
        else
            snprintf(buf, sizeof buf, "POLL(0x%04X); goto %s%04X;", t, lp.c_str(), t);
        return buf;
    }

    // A forward Jcc (insns[j]) over one instruction that writes a general
    // register from registers and constants, setting no flag that is read
    // after it: that instruction under the opposite condition, without a
    // branch (one the host cannot predict costs far more than the few
    // operations). cond is the Jcc's condition; "" when the pair does not
    // qualify.
    std::string skipped_select(size_t j, const std::string &cond)
    {
        if (f.smc || cond.empty() || j + 1 >= insns.size())
            return "";
        const Insn &jcc = *insns[j], &x = *insns[j + 1];
        if (x.off != (uint16_t)(jcc.off + jcc.len) || jcc.toff != (uint16_t)(x.off + x.len) || !x.ok ||
            f.labels.count(x.off) || f.entries.count(x.off) || x.off == f.start || x.cls != CF_NONE ||
            x.nops < 1 || x.nops > 2 || x.prefix[0] || x.prefix[1])
            return "";
        static const char *const forms[] = {"inc", "dec", "add", "sub", "and", "or", "xor", "mov", nullptr};
        if (!is_any(x, forms) || (x.nops == 1) != (is(x, "inc") || is(x, "dec")))
            return "";
        const Operand &d = x.op[0];
        auto general = [](const Operand &o) {     // not SP, not a segment register
            int fam = o.kind == OPK_REG && reg_name(o.reg) ? reg_family(reg_name(o.reg)) : -1;
            return fam >= 0 && fam != 4;
        };
        if (!general(d) || (x.nops == 2 && !general(x.op[1]) && x.op[1].kind != OPK_IMM))
            return "";
        if (live_out[j + 1] & defines_flags(x))
            return "";
        const char *T = utype(d.size);
        std::string r = reg(d.reg), on = std::string("(") + T + ")!(" + cond + ")",
                    m = std::string("(") + T + ")-" + on, v = x.nops == 2 ? rd(x.op[1], d.size) : "", e;
        if (is(x, "inc") || is(x, "dec"))
            e = r + (is(x, "inc") ? " + " : " - ") + on;
        else if (is(x, "add") || is(x, "sub") || is(x, "or") || is(x, "xor"))
            e = r + " " + (is(x, "add") ? "+" : is(x, "sub") ? "-" : is(x, "or") ? "|" : "^") + " (" + v + " & " + m +
                ")";
        else if (is(x, "and"))
            e = r + " & (" + v + " | (" + T + ")~" + m + ")";
        else
            e = r + " ^ ((" + r + " ^ " + v + ") & " + m + ")";
        return wr(d, std::string("(") + T + ")(" + e + ")");
    }

    // ---- instructions -------------------------------------------------------

    void fallback(const Insn &in)
    {
        c.fallbacks++;
        line("cpu.ip = 0x%04X; RC_SAVE(); cpu_step(); RC_LOAD(); if (cpu.ip != 0x%04X || CS != CSV) return 0;  "
             "/* %s %s */",
             in.off, (uint16_t)(in.off + in.len), in.mnem, in.ops);
    }

    uint8_t opcode_byte(const Insn &in, uint8_t *seg, uint8_t *rep, int *o32, bool *a32)
    {
        *seg = 0;
        *rep = 0;
        *o32 = 0;
        *a32 = false;
        for (int i = 0; i < in.len; i++) {
            uint8_t b = in.bytes[i];
            if (seg_of_prefix(b)) {
                *seg = b;
                continue;
            }
            switch (b) {
            case 0xF2: case 0xF3: *rep = b; break;
            case 0x66: *o32 = 1; break;
            case 0x67: *a32 = true; break;
            case 0xF0: break;
            default: return b;
            }
        }
        return 0;
    }

    bool is_alu(const Insn &in, const char **cop)
    {
        static const char *const ops[][2] = {{"add", "+"}, {"sub", "-"}, {"and", "&"}, {"or", "|"}, {"xor", "^"},
                                             {"adc", ""}, {"sbb", ""}, {"cmp", "-"}, {"test", "&"}};
        for (auto &o : ops)
            if (is(in, o[0])) {
                *cop = o[1];
                return true;
            }
        return false;
    }

    // The fused condition of an ALU operation and a Jcc, or "" when the pair
    // has none.
    std::string fused_cond(const char *op, int cc, int size)
    {
        const char *S = stype(size), *T = utype(size);
        char buf[160];
        bool subish = !strcmp(op, "cmp") || !strcmp(op, "sub");
        bool logic = !strcmp(op, "test") || !strcmp(op, "and") || !strcmp(op, "or") || !strcmp(op, "xor");
        const char *lop = !strcmp(op, "or") ? "|" : !strcmp(op, "xor") ? "^" : "&";
        if (subish) {
            switch (cc) {
            case 2: return "a_ < b_";
            case 3: return "a_ >= b_";
            case 4: return "a_ == b_";
            case 5: return "a_ != b_";
            case 6: return "a_ <= b_";
            case 7: return "a_ > b_";
            case 12: snprintf(buf, sizeof buf, "(%s)a_ < (%s)b_", S, S); return buf;
            case 13: snprintf(buf, sizeof buf, "(%s)a_ >= (%s)b_", S, S); return buf;
            case 14: snprintf(buf, sizeof buf, "(%s)a_ <= (%s)b_", S, S); return buf;
            case 15: snprintf(buf, sizeof buf, "(%s)a_ > (%s)b_", S, S); return buf;
            case 8: snprintf(buf, sizeof buf, "(%s)(%s)(a_ - b_) < 0", S, T); return buf;
            case 9: snprintf(buf, sizeof buf, "(%s)(%s)(a_ - b_) >= 0", S, T); return buf;
            default: return "";
            }
        }
        if (logic) {
            char r[64];
            snprintf(r, sizeof r, "(%s)(a_ %s b_)", T, lop);
            switch (cc) {
            case 4: case 6: snprintf(buf, sizeof buf, "%s == 0", r); return buf;
            case 5: case 7: snprintf(buf, sizeof buf, "%s != 0", r); return buf;
            case 8: case 12: snprintf(buf, sizeof buf, "(%s)%s < 0", S, r); return buf;
            case 9: case 13: snprintf(buf, sizeof buf, "(%s)%s >= 0", S, r); return buf;
            case 14: snprintf(buf, sizeof buf, "(%s)%s <= 0", S, r); return buf;
            case 15: snprintf(buf, sizeof buf, "(%s)%s > 0", S, r); return buf;
            case 2: return "0";
            case 3: return "1";
            default: return "";
            }
        }
        if (!strcmp(op, "add")) {
            char r[64];
            snprintf(r, sizeof r, "(%s)(a_ + b_)", T);
            switch (cc) {
            case 4: snprintf(buf, sizeof buf, "%s == 0", r); return buf;
            case 5: snprintf(buf, sizeof buf, "%s != 0", r); return buf;
            case 8: snprintf(buf, sizeof buf, "(%s)%s < 0", S, r); return buf;
            case 9: snprintf(buf, sizeof buf, "(%s)%s >= 0", S, r); return buf;
            case 2: snprintf(buf, sizeof buf, "%s < a_", r); return buf;
            case 3: snprintf(buf, sizeof buf, "%s >= a_", r); return buf;
            default: return "";
            }
        }
        return "";
    }

    // add/sub on a register and adc/sbb on another right after it, as
    // 32-bit arithmetic in register pairs is written, with no flag read
    // after the pair: one wide operation, the carry taken from its result.
    int wide_pair(const Insn &in, const Insn *next, size_t idx)
    {
        bool add = is(in, "add");
        if (!next || (!add && !is(in, "sub")) || !is(*next, add ? "adc" : "sbb") || in.nops != 2 ||
            next->nops != 2 || in.op[0].kind != OPK_REG || next->op[0].kind != OPK_REG ||
            in.op[0].size != next->op[0].size || f.labels.count(next->off) || f.entries.count(next->off) ||
            next->off == f.start || live_out[idx + 1])
            return 0;
        bool gave_up_before = gave_up;
        int size = in.op[0].size;
        const char *T = utype(size), *W = size == 4 ? "uint64_t" : "uint32_t", *op = add ? "+" : "-";
        std::string s1 = std::string("(") + W + ")" + rd(in.op[0]) + " " + op + " " + rd(in.op[1], size);
        std::string lo = wr(in.op[0], std::string("(") + T + ")s_");
        std::string hi = wr(next->op[0], std::string("(") + T + ")(" + rd(next->op[0]) + " " + op + " " +
                                             rd(next->op[1], size) + " " + op + " (" + T + ")((s_ >> " +
                                             std::to_string(size * 8) + ") & 1))");
        if (gave_up) {
            gave_up = gave_up_before;   // the pair apart may still translate
            return 0;
        }
        line("{ %s s_ = %s; %s %s }", W, s1.c_str(), lo.c_str(), hi.c_str());
        return 2;
    }

    // Returns the number of instructions consumed.
    int alu(const Insn &in, const char *cop, const Insn *next, size_t idx)
    {
        if (in.nops != 2)
            return gave_up_insn();
        if (int n = wide_pair(in, next, idx))
            return n;
        const Operand &d = in.op[0];
        int size = d.size;
        check_size(size);
        std::string a = rd(d), b = rd(in.op[1], size);
        bool writes = strcmp(in.mnem, "cmp") != 0 && strcmp(in.mnem, "test") != 0;
        // test, and, or of a register with itself: a test of its value,
        // which it keeps.
        bool self = d.kind == OPK_REG && in.op[1].kind == OPK_REG && d.reg == in.op[1].reg &&
                    (!strcmp(in.mnem, "test") || !strcmp(in.mnem, "and") || !strcmp(in.mnem, "or"));
        if (self)
            writes = false;
        std::string helper = std::string(in.mnem) + wname(size);
        const char *T = utype(size);
        int cc = next ? jcc_cc(*next) : -1;
        bool carry_op = !strcmp(in.mnem, "adc") || !strcmp(in.mnem, "sbb");
        // A compare fuses with its jump unless it writes memory: a write may
        // end the function before the jump (see emit_insn).
        bool mem_write = writes && d.kind == OPK_MEM;
        if (cc >= 0 && !carry_op && !mem_write && !f.labels.count(next->off) && !f.entries.count(next->off) &&
            next->off != f.start) {
            bool live = live_out[idx + 1];
            std::string cond = fused_cond(in.mnem, cc, size);
            bool helper_needed = cond.empty() || live;
            if (!writes && !helper_needed) {
                // Each operand is read once, in the comparison itself.
                cur = next;
                std::string j = jump(next->toff);
                cur = &in;
                // With itself, the operand read once and the other the
                // operation's identity.
                char same[16];
                snprintf(same, sizeof same, "0x%llX", !strcmp(in.mnem, "or") ? 0ull : (unsigned long long)mask_of(size));
                std::string ta = std::string("(") + T + ")(" + a + ")",
                            tb = std::string("(") + T + ")(" + (self ? same : b.c_str()) + ")";
                std::string c2 = with_operands(cond, ta, tb), sel = skipped_select(idx + 1, c2);
                if (!sel.empty()) {
                    line("%s", sel.c_str());
                    return 3;
                }
                line("if (%s) { %s }", c2.c_str(), j.c_str());
                return 2;
            }
            line("{ %s a_ = %s, b_ = %s;", T, a.c_str(), b.c_str());
            if (writes) {
                std::string v;
                if (helper_needed)
                    v = helper + "(a_, b_)";
                else
                    v = std::string("(") + T + ")(a_ " + cop + " b_)";
                line("  %s", wr(d, v).c_str());
            } else if (helper_needed) {
                line("  %s(a_, b_);", helper.c_str());
            }
            if (cond.empty()) {
                char buf[32];
                snprintf(buf, sizeof buf, "cond(%d)", cc);
                cond = buf;
            }
            cur = next;
            std::string j = jump(next->toff);
            cur = &in;
            std::string sel = skipped_select(idx + 1, cond);
            if (!sel.empty()) {
                line("  %s }", sel.c_str());
                return 3;
            }
            line("  if (%s) { %s } }", cond.c_str(), j.c_str());
            return 2;
        }
        if (live_out[idx]) {
            if (writes)
                line("%s", wr(d, helper + "(" + a + ", " + b + ")").c_str());
            else
                line("%s(%s, %s);", helper.c_str(), a.c_str(), b.c_str());
            return 1;
        }
        if (!writes)
            return 1;
        if (carry_op) {
            line("%s", wr(d, helper + "(" + a + ", " + b + ")").c_str());
            return 1;
        }
        if (!strcmp(in.mnem, "xor") && d.kind == OPK_REG && in.op[1].kind == OPK_REG && d.reg == in.op[1].reg) {
            line("%s", wr(d, "0").c_str());
            return 1;
        }
        line("%s", wr(d, std::string("(") + T + ")(" + a + " " + cop + " " + b + ")").c_str());
        return 1;
    }

    // ---- x87 ----------------------------------------------------------------

    // The call of the coprocessor for ESC opcode op with the 16-bit ModRM
    // operand at bytes p (p[0] the ModRM byte, then its displacement) and the
    // segment register of an override, or null.
    int x87_call(uint8_t op, const uint8_t *p, int avail, const char *override)
    {
        uint8_t m = p[0];
        if (m >= MODRM_REG_FORM) {
            line("RC_SAVE(); fpu_exec(0x%02X, 0x%02X, 0, 0); RC_LOAD();", op, m);
            return 1;
        }
        static const char *const BASES[8] = {"BX + SI", "BX + DI", "BP + SI", "BP + DI", "SI", "DI", "BP", "BX"};
        int mod = m >> 6, rm = m & 7;
        int32_t disp = 0;
        int need = mod == 1 ? 2 : (mod == 2 || (mod == 0 && rm == 6)) ? 3 : 1;
        if (need > avail)
            return gave_up_insn();
        if (mod == 1)
            disp = (int8_t)p[1];
        else if (need == 3)
            disp = (int16_t)(p[1] | p[2] << 8);
        bool direct = mod == 0 && rm == 6;
        char off[64];
        if (direct)
            snprintf(off, sizeof off, "0x%X", (unsigned)(uint16_t)disp);
        else if (disp)
            snprintf(off, sizeof off, "(uint16_t)(%s + 0x%X)", BASES[rm], (unsigned)(uint16_t)disp);
        else if (rm < 4)
            snprintf(off, sizeof off, "(uint16_t)(%s)", BASES[rm]);
        else
            snprintf(off, sizeof off, "%s", BASES[rm]);
        const char *seg = override ? override : !direct && (rm == 2 || rm == 3 || rm == 6) ? "SS" : "DS";
        line("RC_SAVE(); fpu_exec(0x%02X, 0x%02X, %s, %s); RC_LOAD();", op, m, seg, off);
        wrote = true;       // stores may land on code
        return 1;
    }

    // D8h-DFh, after any segment override, 66h or lock prefixes.
    int x87(const Insn &in, uint8_t op, uint8_t sprefix)
    {
        int at = 0;
        while (at < in.len && in.bytes[at] != op)
            at++;
        if (at + 1 >= in.len)
            return gave_up_insn();
        return x87_call(op, in.bytes + at + 1, in.len - at - 1, seg_of_prefix(sprefix));
    }

    // The emulator interrupts: CD 34h-3Bh stand for D8h-DFh, CD 3Ch takes a
    // byte whose top two bits choose the segment (DS, SS, CS, ES) and whose
    // others give the ESC opcode, CD 3Dh is FWAIT. The operand always uses
    // 16-bit addressing. Run in place, as the interpreter does, whatever the
    // interrupt vectors hold; no byte of the program is rewritten.
    int x87_emulated(const Insn &in)
    {
        uint8_t n = in.bytes[1];
        if (n == EMU_INT_WAIT)
            return 1;
        if (n == EMU_INT_SEGMENT) {
            static const char *const SEGS[4] = {"DS", "SS", "CS", "ES"};
            uint8_t b = in.bytes[2];
            return x87_call((uint8_t)(b | EMU_ESC_BITS), in.bytes + 3, in.len - 3, SEGS[b >> EMU_SEG_SHIFT]);
        }
        return x87_call((uint8_t)(ESC_FIRST + (n - EMU_INT_FIRST)), in.bytes + 2, in.len - 2, nullptr);
    }

    std::string fname(uint16_t seg, uint16_t off) { return c.fname(seg, off); }

    bool is_start(uint16_t seg, uint16_t off) { return c.starts.count((uint32_t)seg << 16 | off) != 0; }

    // ---- small callees written inline ----------------------------------------

    // The RET of a callee written inline: it continues after the call when
    // it pops the call's return address, else leaves for the dispatcher.
    // With the address known to be there, it only steps SP.
    static std::string inline_ret(uint16_t to, const std::string &done, bool known)
    {
        char b[320];
        if (known)
            snprintf(b, sizeof b, "{ SP = (uint16_t)(SP + 2); goto %s; }", done.c_str());
        else
            snprintf(b, sizeof b, "{ uint16_t r_ = pop16(); if (r_ != 0x%04X) { cpu.ip = r_; return 0; } goto %s; }", to,
                     done.c_str());
        return b;
    }

    // Whether a callee's text, but for its RETs, stores nothing, touches
    // neither SP nor SS and calls nothing but loads and flag primitives.
    static bool leaves_stack(const std::string &text, const std::string &ret)
    {
        std::string rest = text;
        for (size_t p = rest.find(ret); p != std::string::npos; p = rest.find(ret, p))
            rest.erase(p, ret.size());
        for (const Token &t : names_of(rest)) {
            std::string_view n(rest.data() + t.at, t.len);
            if (n == "SP" || n == "ESP" || n == "SS")
                return false;
            if (t.call && !is_read(n) && !is_flag_setter(n) && n != "UNLIKELY" && n != "cond" && n != "CF_" &&
                n != "ZF_" && n != "SF_" && n != "OF_")
                return false;
        }
        return true;
    }

    // A callee of the same segment that is short, loop-free and calls
    // nothing, whose every path ends in a plain RET, and that shares no
    // instruction with the caller, called from inside a loop and within the
    // function's and the program's budgets (which keep the text, and so the
    // compile time, from growing much): its function number, or -1.
    int inline_candidate(const Insn &call)
    {
        if (!c.funcs || f.smc || outer >= 0)
            return -1;
        bool in_loop = false;
        for (auto &l : loops)
            in_loop |= l.first <= call.off && call.off <= l.second;
        if (!in_loop)
            return -1;
        auto it = c.func_at.find((uint32_t)call.seg << 16 | call.toff);
        if (it == c.func_at.end())
            return -1;
        const Func &g = (*c.funcs)[(size_t)it->second];
        if (&g == &f || g.seg != f.seg || g.start != call.toff || g.smc || g.single || !g.tables.empty() ||
            g.offs.empty() || g.offs.size() > INLINE_MAX || inlined_insns + g.offs.size() > INLINE_PER_FUNCTION ||
            (long)g.offs.size() > c.inline_left)
            return -1;
        for (uint16_t off : g.offs) {
            const Insn &x = c.decode(g.seg, off);
            if (!x.ok || f.insns.count(off))
                return -1;
            switch (x.cls) {
            case CF_NONE: break;
            case CF_JCC:
            case CF_JMP:
                if (x.toff <= x.off || !g.insns.count(x.toff))
                    return -1;
                break;
            case CF_RET:
                if (!is(x, "ret") || x.nops != 0)
                    return -1;
                break;
            default: return -1;
            }
            if (can_fall_through(x) && !g.insns.count((uint16_t)(x.off + x.len)))
                return -1;
        }
        return it->second;
    }

    // The call of a candidate: its return address pushed, then the callee's
    // statements, whose RET leaves for the caller's next instruction when
    // it pops that address. While the callee is disabled or a code hook is
    // set at it, the plain call runs instead (the cold line). A callee whose
    // translation leaves instructions to the interpreter is called.
    //
    // A callee that stores nothing and leaves the stack alone finds at SS:SP
    // the address its call pushed, unless the push went past RAM (where the
    // cold line runs instead): its RET only steps SP, and its flags need be
    // no more than the caller reads after the call.
    bool write_inline(const Insn &call, uint16_t end)
    {
        int gnum = inline_candidate(call);
        if (gnum < 0)
            return false;
        const Func &g = (*c.funcs)[(size_t)gnum];
        std::string lp_sub = "I" + std::to_string(inlined) + "_";
        auto callee = [&](char ret_live, std::string &text) {
            Emitter sub(c, g);
            sub.lp = lp_sub;
            sub.done = sub.lp + "done";
            sub.outer = number;
            sub.ret_to = end;
            sub.number = gnum;
            sub.ret_live = ret_live;
            int fallbacks = c.fallbacks;
            text = sub.statements();
            bool whole = c.fallbacks == fallbacks;
            c.fallbacks = fallbacks;
            return whole;
        };
        std::string text, done = lp_sub + "done";
        if (!callee(FL_ALL, text))
            return false;
        std::string ret = inline_ret(end, done, false);
        bool known = false;
        if (leaves_stack(text, ret)) {
            int k = index_of(end);
            char after = k < 0 ? (char)FL_ALL : (char)(uses[(size_t)k] | (live_out[(size_t)k] & ~defs[(size_t)k]));
            std::string lean;
            if (callee(after, lean) && leaves_stack(lean, ret)) {
                text = lean;
                std::string step = inline_ret(end, done, true);
                for (size_t p = text.find(ret); p != std::string::npos; p = text.find(ret, p + step.size()))
                    text.replace(p, ret.size(), step);
                known = true;
            }
        }
        inlined++;
        inlined_insns += g.offs.size();
        c.inline_left -= (long)g.offs.size();
        // (a hook at the callee runs as the plain call enters it)
        std::string hooked = "RC_HOOKED(((uint32_t)CSV << 4) + 0x" + hex4(g.start) + ")";
        std::string call_out = "cpu.ip = 0x" + hex4(g.start) + "; RC_SAVE(); " + fname(g.seg, g.start) +
                               "(); RC_LOAD(); if (cpu.ip != 0x" + hex4(end) + " || CS != CSV) return 0; ";
        if (!known) {
            line("push16(0x%04X);", end);
            line("if (UNLIKELY(fdisabled[%d] || %s)) { %sgoto %s; }  %s", gnum, hooked.c_str(), call_out.c_str(),
                 done.c_str(), COLD_MARK);
        } else {
            // A push that went past RAM (or onto code) takes the cold line;
            // nothing written inline can have rewritten code, so only the
            // cold line checks this function.
            line("push16c(0x%04X, goto %scold;);", end, lp_sub.c_str());
            line("if (UNLIKELY(fdisabled[%d] || %s)) { %scold: %sif (UNLIKELY(fdisabled[%d])) { cpu.ip = "
                 "0x%04X; return 0; } goto %s; }  %s",
                 gnum, hooked.c_str(), lp_sub.c_str(), call_out.c_str(), number, end, done.c_str(), COLD_MARK);
            wrote = false;
        }
        body += text;
        body += done + ":;\n";
        return true;
    }

    static std::string hex4(uint16_t v)
    {
        char b[8];
        snprintf(b, sizeof b, "%04X", v);
        return b;
    }

    int translate(const Insn &in, const Insn *next, size_t idx)
    {
        cur = &in;
        uint16_t end = (uint16_t)(in.off + in.len);
        const char *cop;
        uint8_t sprefix, rep, op;
        int o32;
        bool a32;
        op = opcode_byte(in, &sprefix, &rep, &o32, &a32);
        if (a32)
            return gave_up_insn();
        if ((op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF)) {
            line("RC_SAVE(); cpu_string(0x%02X, 0x%02X, 0x%02X, %d); RC_LOAD();  /* %s %s */", op, sprefix, rep, o32,
                 in.mnem, in.ops);
            wrote = true;
            return 1;
        }
        if (in.cls == CF_FPEMU)
            return x87_emulated(in);
        if (op >= ESC_FIRST && op <= ESC_LAST)
            return x87(in, op, sprefix);
        if (op == FWAIT && in.len > 1) {
            // The decoder joins FWAIT with the coprocessor instruction after
            // it (fstsw, fstcw, finit, ...): that one, after its own prefixes.
            int at = 1;
            uint8_t seg = sprefix;
            while (at < in.len && (seg_of_prefix(in.bytes[at]) || in.bytes[at] == 0x66)) {
                if (in.bytes[at] != 0x66)
                    seg = in.bytes[at];
                at++;
            }
            if (at < in.len && in.bytes[at] >= ESC_FIRST && in.bytes[at] <= ESC_LAST)
                return x87(in, in.bytes[at], seg);
        }
        if (is(in, "wait"))
            return 1;       // the coprocessor finishes every instruction at once
        int cc = jcc_cc(in);
        if (cc >= 0) {
            char c2[16];
            snprintf(c2, sizeof c2, "cond(%d)", cc);
            std::string sel = skipped_select(idx, c2);
            if (!sel.empty()) {
                line("%s", sel.c_str());
                return 2;
            }
            line("if (%s) { %s }", c2, jump(in.toff).c_str());
            return 1;
        }
        if (is(in, "loop") || is(in, "loope") || is(in, "loopne") || is(in, "jcxz")) {
            if (o32)
                return gave_up_insn();
            const char *form = is(in, "loop") ? "if (--CX != 0) { %s }"
                               : is(in, "loope") ? "if (--CX != 0 && ZF_()) { %s }"
                               : is(in, "loopne") ? "if (--CX != 0 && !ZF_()) { %s }"
                                                   : "if (CX == 0) { %s }";
            line(form, jump(in.toff).c_str());
            return 1;
        }
        if (in.cls >= CF_CALL && in.cls <= CF_INT)
            wrote = true;
        switch (in.cls) {
        case CF_JMP:
            if (f.labels.count(in.toff) && index_of(in.toff) >= 0)
                line("%s", jump(in.toff).c_str());
            else if (is_start(in.seg, in.toff) && in.toff != f.start)
                line("cpu.ip = 0x%04X; return %s();  /* tail jump */", in.toff, fname(in.seg, in.toff).c_str());
            else if (in.toff == f.start && !f.single)
                line("%s", jump(in.toff).c_str());
            else
                line("cpu.ip = 0x%04X; return 0;", in.toff);
            return 1;
        case CF_JMP_IND: {
            if (in.nops != 1 || in.op[0].size != 2)
                return gave_up_insn();
            line("{ uint16_t t_ = %s; cpu.ip = t_;", rd(in.op[0]).c_str());
            for (const JumpTable &t : f.tables) {
                if (t.at != in.off)
                    continue;
                std::set<uint16_t> uniq(t.targets.begin(), t.targets.end());
                line("  switch (t_) {");
                for (uint16_t x : uniq)
                    line("  case 0x%04X: goto %s%04X;", x, lp.c_str(), x);
                line("  }");
            }
            line("  return 0; }");
            return 1;
        }
        case CF_LJMP_REL:
            line("CS = SEG(0x%04X); cpu.ip = 0x%04X;", in.tseg, in.toff);
            if (is_start(in.tseg, in.toff))
                line("return %s();", fname(in.tseg, in.toff).c_str());
            else
                line("return 0;");
            return 1;
        case CF_LJMP_MEM: {
            if (in.nops != 1 || in.op[0].kind != OPK_MEM || in.op[0].size != 4 || o32)
                return gave_up_insn();
            std::string s = mem_seg(in.op[0]), o = mem_off(in.op[0]);
            line("{ uint16_t o_ = rd16(%s, %s), s_ = rd16(%s, (uint16_t)(%s + 2)); CS = s_; cpu.ip = o_; return 0; }",
                 s.c_str(), o.c_str(), s.c_str(), o.c_str());
            return 1;
        }
        case CF_LJMP_ABS:
            line("CS = 0x%04X; cpu.ip = 0x%04X; return 0;", in.tseg, in.toff);
            return 1;
        case CF_CALL:
            if (o32)
                return gave_up_insn();
            if (write_inline(in, end))
                return 1;
            line("push16(0x%04X); cpu.ip = 0x%04X;", end, in.toff);
            if (is_start(in.seg, in.toff)) {
                line("RC_SAVE(); %s(); RC_LOAD();", fname(in.seg, in.toff).c_str());
                line("if (cpu.ip != 0x%04X || CS != CSV) return 0;", end);
            } else
                line("RC_SAVE(); rc_call(0x%04X); RC_LOAD();", end);
            return 1;
        case CF_CALL_IND:
            if (in.nops != 1 || in.op[0].size != 2 || o32)
                return gave_up_insn();
            line("{ uint16_t t_ = %s; push16(0x%04X); cpu.ip = t_; RC_SAVE(); rc_call(0x%04X); RC_LOAD(); }",
                 rd(in.op[0]).c_str(), end, end);
            return 1;
        case CF_LCALL_REL:
            if (o32)
                return gave_up_insn();
            line("push16(CS); push16(0x%04X); CS = SEG(0x%04X); cpu.ip = 0x%04X;", end, in.tseg, in.toff);
            if (is_start(in.tseg, in.toff)) {
                line("RC_SAVE(); %s(); RC_LOAD();", fname(in.tseg, in.toff).c_str());
                line("if (cpu.ip != 0x%04X || CS != CSV) return 0;", end);
            } else
                line("RC_SAVE(); rc_callf(0x%04X); RC_LOAD();", end);
            return 1;
        case CF_LCALL_MEM: {
            if (in.nops != 1 || in.op[0].kind != OPK_MEM || in.op[0].size != 4 || o32)
                return gave_up_insn();
            std::string s = mem_seg(in.op[0]), o = mem_off(in.op[0]);
            line("{ uint16_t o_ = rd16(%s, %s), s_ = rd16(%s, (uint16_t)(%s + 2)); push16(CS); push16(0x%04X); "
                 "CS = s_; cpu.ip = o_; RC_SAVE(); rc_callf(0x%04X); RC_LOAD(); }",
                 s.c_str(), o.c_str(), s.c_str(), o.c_str(), end, end);
            return 1;
        }
        case CF_LCALL_ABS:
            if (o32)
                return gave_up_insn();
            line("push16(CS); push16(0x%04X); CS = 0x%04X; cpu.ip = 0x%04X; RC_SAVE(); rc_callf(0x%04X); RC_LOAD();",
                 end, in.tseg, in.toff, end);
            return 1;
        case CF_RET: {
            if (o32 || is(in, "iretd") || is(in, "retfd"))
                return gave_up_insn();
            char extra[48] = "";
            if (in.nops == 1 && in.op[0].kind == OPK_IMM && (in.op[0].imm & 0xFFFF))
                snprintf(extra, sizeof extra, " SP += 0x%llX;", (unsigned long long)(in.op[0].imm & 0xFFFF));
            if (is(in, "iret"))
                line("cpu.ip = pop16(); CS = pop16(); flags_set((flags_get() & 0xFFFF0000u) | pop16()); return 0;");
            else if (is(in, "retf"))
                line("cpu.ip = pop16(); CS = pop16();%s return 0;", extra);
            else if (is(in, "ret") && outer >= 0 && !extra[0])
                line("%s", inline_ret(ret_to, done, false).c_str());
            else if (is(in, "ret"))
                line("cpu.ip = pop16();%s return 0;", extra);
            else
                return gave_up_insn();
            return 1;
        }
        case CF_INT: {
            if (is(in, "into"))
                return gave_up_insn();
            unsigned n = is(in, "int3") ? 3 : (unsigned)(in.op[0].imm & 0xFF);
            line("cpu.ip = 0x%04X; RC_SAVE(); cpu_int(0x%02X); RC_LOAD(); if (cpu.ip != 0x%04X || CS != CSV) return 0;",
                 end, n, end);
            return 1;
        }
        case CF_HLT:
            line("cpu.ip = 0x%04X; RC_SAVE(); hle_halt(); rc_poll(); RC_LOAD(); if (cpu.ip != 0x%04X || CS != CSV) "
                 "return 0;",
                 end, end);
            return 1;
        default: break;
        }
        if (is_alu(in, &cop))
            return alu(in, cop, next, idx);
        if (is(in, "nop"))
            return 1;
        if (is(in, "mov")) {
            if (in.nops != 2)
                return gave_up_insn();
            line("%s", wr(in.op[0], rd(in.op[1], in.op[0].size)).c_str());
            return 1;
        }
        if (is(in, "movzx") || is(in, "movsx")) {
            const Operand &d = in.op[0], &s = in.op[1];
            check_size(d.size);
            std::string v = rd(s);
            if (is(in, "movsx"))
                v = std::string("(") + utype(d.size) + ")(" + stype(d.size) + ")((" + stype(s.size) + ")" + v + ")";
            line("%s", wr(d, v).c_str());
            return 1;
        }
        if (is(in, "lea")) {
            if (in.op[1].kind != OPK_MEM)
                return gave_up_insn();
            line("%s", wr(in.op[0], std::string("(") + utype(in.op[0].size) + ")" + mem_off(in.op[1])).c_str());
            return 1;
        }
        if (is(in, "les") || is(in, "lds")) {
            if (in.op[0].kind != OPK_REG || in.op[0].size != 2 || in.op[1].kind != OPK_MEM)
                return gave_up_insn();
            std::string s = mem_seg(in.op[1]), o = mem_off(in.op[1]);
            line("{ uint16_t o_ = rd16(%s, %s), s_ = rd16(%s, (uint16_t)(%s + 2)); %s = o_; %s = s_; }", s.c_str(),
                 o.c_str(), s.c_str(), o.c_str(), reg(in.op[0].reg).c_str(), is(in, "les") ? "ES" : "DS");
            return 1;
        }
        if (is(in, "xchg")) {
            const Operand &a = in.op[0], &b = in.op[1];
            check_size(a.size);
            line("{ %s t_ = %s; %s %s }", utype(a.size), rd(a).c_str(), wr(a, rd(b, a.size)).c_str(),
                 wr(b, "t_").c_str());
            return 1;
        }
        if (is(in, "push") || is(in, "pushf") || is(in, "pushfd"))
            wrote = true;       // the stack may run over code
        if (is(in, "push")) {
            const Operand &a = in.op[0];
            if (a.kind == OPK_IMM)
                line("%s(%s);", a.size == 4 ? "push32" : "push16", rd(a, a.size == 4 ? 4 : 2).c_str());
            else if (a.size == 2 || a.size == 4)
                line("%s(%s);", a.size == 4 ? "push32" : "push16", rd(a).c_str());
            else
                return gave_up_insn();
            return 1;
        }
        if (is(in, "pop")) {
            const Operand &a = in.op[0];
            if (a.size == 2)
                line("{ uint16_t t_ = pop16(); %s }", wr(a, "t_").c_str());
            else if (a.size == 4)
                line("{ uint32_t t_ = pop32(); %s }", wr(a, "t_").c_str());
            else
                return gave_up_insn();
            return 1;
        }
        if (is(in, "pushf") && !o32) { line("push16((uint16_t)flags_get());"); return 1; }
        if (is(in, "pushfd") || (is(in, "pushf") && o32)) { line("push32(flags_get());"); return 1; }
        if (is(in, "popf") && !o32) { line("flags_set((flags_get() & 0xFFFF0000u) | pop16());"); return 1; }
        if (is(in, "lahf")) { line("AH = (uint8_t)flags_get();"); return 1; }
        if (is(in, "sahf")) { line("flags_set((flags_get() & ~0xD5u) | (AH & 0xD5u));"); return 1; }
        if (is(in, "clc")) { line("SET_CF(0);"); return 1; }
        if (is(in, "stc")) { line("SET_CF(1);"); return 1; }
        if (is(in, "cmc")) { line("SET_CF(!CF_());"); return 1; }
        if (is(in, "cld")) { line("cpu.flags &= ~F_DF;"); return 1; }
        if (is(in, "std")) { line("cpu.flags |= F_DF;"); return 1; }
        if (is(in, "cli")) { line("cpu.flags &= ~F_IF;"); return 1; }
        if (is(in, "sti")) { line("cpu.flags |= F_IF;"); return 1; }
        if (is(in, "cbw") || is(in, "cwde")) {
            line(o32 ? "EAX = (uint32_t)(int32_t)(int16_t)AX;" : "AX = (uint16_t)(int16_t)(int8_t)AL;");
            return 1;
        }
        if (is(in, "cwd") || is(in, "cdq")) {
            line(o32 ? "EDX = (EAX & 0x80000000u) ? 0xFFFFFFFFu : 0;" : "DX = (AX & 0x8000) ? 0xFFFF : 0;");
            return 1;
        }
        if (is(in, "leave")) {
            if (o32)
                return gave_up_insn();
            line("SP = BP; BP = pop16();");
            return 1;
        }
        if (is(in, "in")) {
            const Operand &d = in.op[0];
            if (d.size == 4)
                return gave_up_insn();
            line("{ uint16_t p_ = %s; RC_SAVE(); %s v_ = port_in%s(p_); RC_LOAD(); %s = v_; }", rd(in.op[1], 2).c_str(),
                 utype(d.size), wname(d.size), reg(d.reg).c_str());
            return 1;
        }
        if (is(in, "out")) {
            const Operand &v = in.op[1];
            if (v.size == 4)
                return gave_up_insn();
            line("RC_SAVE(); port_out%s(%s, %s); RC_LOAD();", wname(v.size), rd(in.op[0], 2).c_str(),
                 reg(v.reg).c_str());
            return 1;
        }
        if (!strncmp(in.mnem, "set", 3) && cc_of(in.mnem + 3) >= 0) {
            char v[32];
            snprintf(v, sizeof v, "(uint8_t)cond(%d)", cc_of(in.mnem + 3));
            line("%s", wr(in.op[0], v).c_str());
            return 1;
        }
        if (is(in, "inc") || is(in, "dec") || is(in, "neg")) {
            const Operand &d = in.op[0];
            check_size(d.size);
            std::string a = rd(d);
            // A counter stepped and tested for zero or sign by the next
            // instruction: one C comparison on the new value (the flags
            // still set when read after the jump).
            int cc = next ? jcc_cc(*next) : -1;
            if ((cc == 4 || cc == 5 || cc == 8 || cc == 9) && d.kind == OPK_REG && !is(in, "neg") &&
                !f.labels.count(next->off) && !f.entries.count(next->off)) {
                const char *T = utype(d.size);
                std::string v = live_out[idx + 1] & FL_OTHER
                                    ? std::string(in.mnem) + wname(d.size) + "(" + a + ")"
                                    : std::string("(") + T + ")(" + a + (is(in, "inc") ? " + 1" : " - 1") + ")";
                std::string r = "(" + a + " = " + v + ")";
                char cond[512];
                if (cc == 4 || cc == 5)
                    snprintf(cond, sizeof cond, "%s %s 0", r.c_str(), cc == 4 ? "==" : "!=");
                else
                    snprintf(cond, sizeof cond, "(%s)%s %s 0", stype(d.size), r.c_str(), cc == 8 ? "<" : ">=");
                cur = next;
                std::string j = jump(next->toff);
                cur = &in;
                line("if (%s) { %s }", cond, j.c_str());
                return 2;
            }
            // inc and dec keep the carry: their own flags matter only when
            // another group is read.
            if (is(in, "neg") ? live_out[idx] != 0 : (live_out[idx] & FL_OTHER) != 0)
                line("%s", wr(d, std::string(in.mnem) + wname(d.size) + "(" + a + ")").c_str());
            else {
                std::string e = is(in, "inc") ? a + " + 1" : is(in, "dec") ? a + " - 1" : "0 - " + a;
                line("%s", wr(d, std::string("(") + utype(d.size) + ")(" + e + ")").c_str());
            }
            return 1;
        }
        if (is(in, "not")) {
            const Operand &d = in.op[0];
            check_size(d.size);
            line("%s", wr(d, std::string("(") + utype(d.size) + ")~" + rd(d)).c_str());
            return 1;
        }
        static const char *const shift_ops[][2] = {{"shl", "SH_SHL"}, {"sal", "SH_SHL"}, {"shr", "SH_SHR"},
                                                   {"sar", "SH_SAR"}, {"rol", "SH_ROL"}, {"ror", "SH_ROR"},
                                                   {"rcl", "SH_RCL"}, {"rcr", "SH_RCR"}};
        for (auto &so : shift_ops) {
            if (!is(in, so[0]))
                continue;
            const Operand &d = in.op[0];
            check_size(d.size);
            std::string a = rd(d), count = "1";
            int c_imm = 1;
            bool c_known = true;
            if (in.nops >= 2) {
                const Operand &cn = in.op[1];
                if (cn.kind == OPK_IMM) {
                    char b[16];
                    c_imm = (int)(cn.imm & 0xFF);
                    snprintf(b, sizeof b, "%d", c_imm);
                    count = b;
                } else {
                    count = rd(cn);
                    c_known = false;
                }
            }
            int bits = d.size * 8, cm = c_imm & 31;
            const char *T = utype(d.size);
            char v[256];
            if (!live_out[idx] && c_known && cm > 0 && cm < bits && (in.mnem[0] == 's')) {
                if (!strcmp(so[1], "SH_SHL"))
                    snprintf(v, sizeof v, "(%s)(%s << %d)", T, a.c_str(), cm);
                else if (!strcmp(so[1], "SH_SHR"))
                    snprintf(v, sizeof v, "(%s)(%s >> %d)", T, a.c_str(), cm);
                else
                    snprintf(v, sizeof v, "(%s)((%s)%s >> %d)", T, stype(d.size), a.c_str(), cm);
            } else
                snprintf(v, sizeof v, "shift%s(%s, %s, %s)", wname(d.size), so[1], a.c_str(), count.c_str());
            line("%s", wr(d, v).c_str());
            return 1;
        }
        if ((is(in, "mul") || is(in, "imul")) && in.nops == 1) {
            int size = in.op[0].size;
            check_size(size);
            std::string v = rd(in.op[0]);
            if (live_out[idx]) {
                line("RC_SAVE(); %s%s(%s); RC_LOAD();", in.mnem, wname(size), v.c_str());
                return 1;
            }
            // Flags unread (the usual case of a long multiply): the product
            // in place of the runtime call.
            bool sgn = is(in, "imul");
            if (size == 1)
                line(sgn ? "AX = (uint16_t)((int16_t)(int8_t)AL * (int8_t)%s);" : "AX = (uint16_t)(AL * %s);",
                     v.c_str());
            else if (size == 2)
                line(sgn ? "{ uint32_t p_ = (uint32_t)((int32_t)(int16_t)AX * (int16_t)%s); "
                           "AX = (uint16_t)p_; DX = (uint16_t)(p_ >> 16); }"
                         : "{ uint32_t p_ = (uint32_t)AX * %s; AX = (uint16_t)p_; DX = (uint16_t)(p_ >> 16); }",
                     v.c_str());
            else
                line(sgn ? "{ uint64_t p_ = (uint64_t)((int64_t)(int32_t)EAX * (int32_t)%s); "
                           "EAX = (uint32_t)p_; EDX = (uint32_t)(p_ >> 32); }"
                         : "{ uint64_t p_ = (uint64_t)EAX * %s; EAX = (uint32_t)p_; EDX = (uint32_t)(p_ >> 32); }",
                     v.c_str());
            return 1;
        }
        if (is(in, "imul") && (in.nops == 2 || in.nops == 3)) {
            const Operand &d = in.op[0];
            if (d.size != 2 && d.size != 4)
                return gave_up_insn();
            std::string x = in.nops == 2 ? rd(d) : rd(in.op[1], d.size);
            std::string y = in.nops == 2 ? rd(in.op[1], d.size) : rd(in.op[2], d.size);
            line("%s", wr(d, std::string("imul") + wname(d.size) + "_3(" + x + ", " + y + ")").c_str());
            return 1;
        }
        if ((is(in, "div") || is(in, "idiv")) && in.nops == 1) {
            check_size(in.op[0].size);
            line("cpu.ip = 0x%04X; RC_SAVE(); { int ok_ = %s%s(%s); RC_LOAD(); if (!ok_) return 0; }", in.off, in.mnem,
                 wname(in.op[0].size), rd(in.op[0]).c_str());
            return 1;
        }
        return gave_up_insn();
    }

    // Code that changes the function it runs in (or a caller's) disables it
    // at once, but the function already running would go on with the old
    // translation: after whatever may write memory or run other code, the
    // function leaves for the dispatcher when it has been disabled.
    int emit_insn(const Insn &in, const Insn *next, size_t idx)
    {
        size_t mark = body.size();
        int used;
        wrote = false;
        gave_up = false;
        used = translate(in, next, idx);
        if (gave_up) {
            body.resize(mark);
            fallback(in);
            wrote = true;
            used = 1;
        }
        if (wrote && used == 1 && can_fall_through(in) && !f.smc) {
            // written inline, the caller may have been rewritten too
            char also[32] = "", check[128];
            if (outer >= 0)
                snprintf(also, sizeof also, " || fdisabled[%d]", outer);
            snprintf(check, sizeof check, "if (UNLIKELY(fdisabled[%d]%s)) { cpu.ip = 0x%04X; return 0; }", number,
                     also, (uint16_t)(in.off + in.len));
            if (!check_in_store(mark, check))
                line("%s", check);
        }
        return used;
    }

    // An instruction whose one effect beyond registers is a store through
    // wr8/16/32 or a push checks after the store's slow path only (the one
    // way a store reaches translated code): the store becomes wr16c(.., v,
    // check). False when the text since mark is anything else.
    bool check_in_store(size_t mark, const char *check)
    {
        std::string_view text(body.data() + mark, body.size() - mark);
        if (text.empty() || text.find('\n') != text.size() - 1)
            return false;
        const Token *store = nullptr;
        std::vector<Token> names = names_of(text);
        for (const Token &t : names) {
            std::string_view n = text.substr(t.at, t.len);
            if (!t.call || is_read(n) || is_flag_setter(n) || n == "UNLIKELY")
                continue;
            bool st = (is_write(n) && n.back() != 'c') || n == "push16" || n == "push32";
            if (!st || store)
                return false;
            store = &t;
        }
        if (!store)
            return false;
        size_t open = mark + store->at + store->len, close = open;
        for (int depth = 0; close < body.size(); close++) {
            depth += body[close] == '(' ? 1 : body[close] == ')' ? -1 : 0;
            if (depth == 0)
                break;
        }
        if (close >= body.size())
            return false;
        body.insert(close, std::string(", ") + check);
        body.insert(open, "c");
        return true;
    }

    // The labels to write: labels, entries, the start and fall-through
    // targets that are instructions of the function.
    void find_labels()
    {
        std::set<uint16_t> want(f.labels.begin(), f.labels.end());
        want.insert(f.entries.begin(), f.entries.end());
        if (!f.single)
            want.insert(f.start);
        for (size_t i = 0; i + 1 < insns.size(); i++) {
            const Insn &a = *insns[i];
            if (can_fall_through(a) && (uint16_t)(a.off + a.len) != insns[i + 1]->off)
                want.insert((uint16_t)(a.off + a.len));
        }
        for (uint16_t w : want)
            if (index_of(w) >= 0)
                emit_labels.insert(w);
    }

    // The statements of every instruction, with jumps to labels that were
    // not written turned into exits to the dispatcher.
    std::string statements()
    {
        for (uint16_t off : f.offs)
            insns.push_back(&c.decode(f.seg, off));
        for (const Insn *x : insns)
            if ((x->cls == CF_JCC || x->cls == CF_JMP) && x->toff <= x->off && index_of(x->toff) >= 0)
                loops.push_back({x->toff, x->off});
        liveness();
        find_labels();
        if (!insns.empty() && insns[0]->off != f.start)
            line("goto %s%04X;", lp.c_str(), f.start);
        for (size_t i = 0; i < insns.size();) {
            const Insn &in = *insns[i];
            if (i > 0) {
                const Insn &prev = *insns[i - 1];
                if (can_fall_through(prev) && (uint16_t)(prev.off + prev.len) != in.off)
                    line("goto %s%04X;", lp.c_str(), (uint16_t)(prev.off + prev.len));
            }
            if (emit_labels.count(in.off)) {
                char l[32];
                snprintf(l, sizeof l, "%s%04X:\n", lp.c_str(), in.off);
                body += l;
            }
            if (f.smc) {
                std::string esc;
                char b[8];
                for (int k = 0; k < in.len; k++) {
                    snprintf(b, sizeof b, "\\x%02X", in.bytes[k]);
                    esc += b;
                }
                line("if (UNLIKELY(!rc_code_eq(0x%04X, \"%s\", %d))) { cpu.ip = 0x%04X; RC_SAVE(); cpu_step(); "
                     "RC_LOAD(); return 0; }",
                     in.off, esc.c_str(), in.len, in.off);
            }
            const Insn *next = i + 1 < insns.size() && insns[i + 1]->off == (uint16_t)(in.off + in.len)
                                   ? insns[i + 1]
                                   : nullptr;
            // A self-modifying function checks every instruction's bytes
            // itself, so it fuses nothing.
            i += emit_insn(in, f.smc ? nullptr : next, i);
        }
        if (!insns.empty()) {
            const Insn &last = *insns.back();
            if (can_fall_through(last))
                line("cpu.ip = 0x%04X; return 0;", (uint16_t)(last.off + last.len));
        } else
            line("return 1;   /* nothing decodable here */");

        // Jumps to labels that were not written leave to the dispatcher.
        const std::string &s = body;
        std::string go = "goto " + lp, res;
        size_t g = go.size();
        res.reserve(s.size());
        for (size_t p = 0; p < s.size();) {
            if (s.compare(p, g, go) == 0 && p + g + 5 <= s.size() && s[p + g + 4] == ';') {
                bool hex = true;
                for (size_t k = g; k < g + 4; k++)
                    hex &= isxdigit((unsigned char)s[p + k]) && !islower((unsigned char)s[p + k]);
                if (hex) {
                    uint16_t t = (uint16_t)strtoul(s.substr(p + g, 4).c_str(), nullptr, 16);
                    if (!emit_labels.count(t)) {
                        res += "cpu.ip = 0x" + s.substr(p + g, 4) + "; return 0;";
                        p += g + 5;
                        continue;
                    }
                }
            }
            res += s[p++];
        }
        return res;
    }

    void run(Buf &out, int fnumber, std::vector<uint16_t> &entries)
    {
        number = fnumber;
        std::string res = statements();
        carry_values(res);

        for (uint16_t e : f.entries)
            if (index_of(e) >= 0 || e == f.start)
                entries.push_back(e);
        if (std::find(entries.begin(), entries.end(), f.start) == entries.end())
            entries.push_back(f.start);
        std::sort(entries.begin(), entries.end());

        std::string name = f.name.empty() ? c.fname(f.seg, f.start) : f.name;
        out.printf("/* %04X:%04X  (function %d) */\n", f.seg, f.start, number);
        if (f.smc)
            out.printf("/* self-modifying: every instruction re-checks its bytes */\n");
        out.printf("static int %s(void) {\n", name.c_str());
        out.printf("    enum { CSV_REL = 0x%04X };\n", f.seg);
        out.printf("    if (CS != CSV || fdisabled[%d]) return 1;\n", number);
        out.printf("    RC_HOOK();\n");
        if (cache_registers(res))
            out.printf("    RcRegs rg;\n    RcSegs rs;\n    RC_LOAD();\n");
        out.printf("    switch (cpu.ip) {\n");
        out.printf("    case 0x%04X: break;\n", f.start);
        for (uint16_t e : entries)
            if (e != f.start)
                out.printf("    case 0x%04X: goto L_%04X;\n", e, e);
        out.printf("    default: return 1;\n");
        out.printf("    }\n");
        out.s += res;
        out.printf("}\n");
    }
};

} // namespace

// What each function reads before setting it and sets on every path to
// its RETs, as callers see them. What a function sets comes first: from
// everything downwards, as a callee sets less; then what it reads, from
// nothing upwards, as a callee reads more. A program that has not settled
// after a few rounds gets the safe answer (sets nothing, reads all) for the
// functions still changing.
void find_call_flags(Ctx &c)
{
    constexpr int ROUNDS_MAX = 8;
    c.flags_in.clear();
    c.flags_out.clear();
    if (!c.funcs)
        return;
    for (const Func &f : *c.funcs) {
        c.flags_in[(uint32_t)f.seg << 16 | f.start] = f.smc ? (char)FL_ALL : (char)0;
        c.flags_out[(uint32_t)f.seg << 16 | f.start] = f.smc ? (char)0 : (char)FL_ALL;
    }
    std::vector<Emitter> es;
    es.reserve(c.funcs->size());
    for (const Func &f : *c.funcs) {
        Emitter &e = es.emplace_back(c, f);
        e.ret_live = 0;     // what the caller reads after it is the caller's
        for (uint16_t off : f.offs)
            e.insns.push_back(&c.decode(f.seg, off));
        e.flow_graph();
    }
    for (int pass = 0; pass < 2; pass++) {
        bool reads = pass == 1;
        for (int round = 0;; round++) {
            bool changed = false;
            for (Emitter &e : es) {
                const Func &f = e.f;
                if (f.smc)
                    continue;       // its code may change: it keeps the safe answer
                e.refresh_calls();
                if (reads)
                    e.solve_liveness();
                char &v = (reads ? c.flags_in : c.flags_out)[(uint32_t)f.seg << 16 | f.start];
                char now = reads ? (char)(v | e.flags_read_first()) : (char)(v & e.flags_set_on_return());
                if (now != v) {
                    v = round < ROUNDS_MAX ? now : reads ? (char)FL_ALL : (char)0;
                    changed = true;
                }
            }
            if (!changed)
                break;
        }
    }
}

void emit_function(Ctx &c, const Func &f, Buf &out, int number, std::vector<uint16_t> &entries)
{
    Emitter e(c, f);
    e.run(out, number, entries);
}
