// Country information: the United States with code page 437, the only
// country this DOS knows. AH=38h fills the country block; AH=65h gives the
// same block with a header, far pointers to the kernel's tables (upper case,
// file name upper case, file name terminators, collating sequence and
// double-byte lead bytes), and upper-cases characters and strings.
//
// The tables are written once at start-up into the kernel's data below the
// first memory block, where no program owns memory, and programs read them
// there through the pointers. Every table follows dos_upcase, so that what a
// program upper-cases with them matches the names DOS itself makes.
#include "dos/dos.h"

#include "machine/cpu.h"
#include "machine/hle.h"

#include <cstring>

enum : uint16_t {
    COUNTRY_US = 1,
    CODE_PAGE_US = 437,
    NLS_CURRENT = 0xFFFF,       // BX or DX of AH=65h: the current code page or country
    SET_COUNTRY = 0xFFFF,       // DX of an AH=38h call that sets the country instead
};

// The country information block of AH=38h (United States).
enum : uint16_t {
    COUNTRY_INFO_BYTES = 34,
    CI_DATE_FORMAT = 0x00, CI_CURRENCY = 0x02, CI_THOUSANDS = 0x07, CI_DECIMAL = 0x09,
    CI_DATE_SEP = 0x0B, CI_TIME_SEP = 0x0D, CI_CURRENCY_FORMAT = 0x0F, CI_DIGITS = 0x10,
    CI_TIME_FORMAT = 0x11, CI_CASE_MAP = 0x12, CI_LIST_SEP = 0x16,
};

// The extended country block of AH=65h AL=01h: an info ID, the size of what
// follows, the country, the code page and the block of AH=38h.
enum : uint16_t {
    EXT_ID = 0, EXT_SIZE = 1, EXT_COUNTRY = 3, EXT_CODE_PAGE = 5, EXT_INFO = 7,
    EXT_HEADER_BYTES = 3,       // the ID and the size word
    EXT_BYTES = EXT_INFO + COUNTRY_INFO_BYTES,
    NLS_BUFFER_MIN = 5,         // the smallest buffer AH=65h takes
    NLS_POINTER_BYTES = 5,      // an info ID and a far pointer
};

// AH=65h subfunctions; the ID a table call stores is its subfunction number.
enum : uint8_t {
    NLS_COUNTRY = 0x01,
    NLS_UPCASE = 0x02,
    NLS_FILE_UPCASE = 0x04,
    NLS_TERMINATORS = 0x05,
    NLS_COLLATE = 0x06,
    NLS_DBCS = 0x07,
    NLS_UPCASE_CHAR = 0x20,     // DL
    NLS_UPCASE_COUNTED = 0x21,  // CX bytes at DS:DX
    NLS_UPCASE_ASCIIZ = 0x22,   // the string at DS:DX up to its NUL
};

// The tables in the kernel's data, each a length word and then its bytes.
// The upper-case table serves file names as well.
enum : uint16_t {
    NLS_SEG = 0x0060,           // after the list of lists, below the first memory block
    UPCASE_OFF = 0x0000,
    UPCASE_LEN = 0x80,          // characters 80h-FFh
    COLLATE_OFF = 0x0090,
    COLLATE_LEN = 0x100,
    TERMINATORS_OFF = 0x01A0,
    DBCS_OFF = 0x01C0,          // no lead-byte ranges: length 0, then the closing 0000h
    NLS_END = 0x01D0,
    HIGH_HALF = 0x80,
    STRING_LIMIT = 0xFFFF,      // AL=22h stops here without a NUL
};

// The file name terminator table after its length word: the permissible
// range, the excluded range and the characters that end a name, each part
// after a byte that tells its kind.
static const uint8_t terminators[] = {
    0x01, 0x00, 0xFF,           // permissible: 00h-FFh
    0x00, 0x00, 0x20,           // excluded: 00h-20h
    0x02, 14,                   // terminators, and their number
    '.', '"', '/', '\\', '[', ']', ':', '|', '<', '>', '+', '=', ';', ',',
};

static struct {
    int case_map_have;
    uint16_t case_map_off;      // far-call stub of the country case map in F000h
    int tables_placed;          // the tables fit below the first memory block
} nls;

static void put16(uint8_t *b, uint16_t v)
{
    b[0] = (uint8_t)v;
    b[1] = (uint8_t)(v >> 8);
}

static void table_put(uint16_t off, const uint8_t *bytes, uint16_t len)
{
    wr16(NLS_SEG, off, len);
    for (uint16_t i = 0; i < len; i++)
        wr8(NLS_SEG, (uint16_t)(off + 2 + i), bytes[i]);
}

void dos_country_init(void)
{
    memset(&nls, 0, sizeof nls);
    // A memory arena moved down by VRK_FIRST_MCB leaves no room: the
    // pointer calls then fail rather than hand out a program's memory.
    nls.tables_placed = NLS_SEG + (NLS_END >> 4) <= dos_first_mcb;
    if (!nls.tables_placed)
        return;
    uint8_t upcase[UPCASE_LEN], collate[COLLATE_LEN];
    for (int i = 0; i < UPCASE_LEN; i++)
        upcase[i] = dos_upcase((uint8_t)(HIGH_HALF + i));
    // Letters collate with their capitals; everything else in code order.
    for (int i = 0; i < COLLATE_LEN; i++)
        collate[i] = dos_upcase((uint8_t)i);
    table_put(UPCASE_OFF, upcase, UPCASE_LEN);
    table_put(COLLATE_OFF, collate, COLLATE_LEN);
    table_put(TERMINATORS_OFF, terminators, sizeof terminators);
    table_put(DBCS_OFF, nullptr, 0);
    wr16(NLS_SEG, DBCS_OFF + 2, 0);     // the end of the empty range list
}

// The case map routine of the country information: a far call with a
// character in AL, which comes back upper-cased when it is a letter of the
// upper half of the code page.
static void case_map(void)
{
    if (AL >= HIGH_HALF)
        AL = dos_upcase(AL);
}

// The block programs read their separators from, with the far pointer of
// the case map routine.
static void country_block(uint8_t *b)
{
    if (!nls.case_map_have) {
        nls.case_map_off = hle_add(case_map, 0, "case_map");
        nls.case_map_have = 1;
    }
    memset(b, 0, COUNTRY_INFO_BYTES);
    struct Text {
        uint16_t off;
        const char *text;
    } texts[] = {
        {CI_CURRENCY, "$"}, {CI_THOUSANDS, ","}, {CI_DECIMAL, "."},
        {CI_DATE_SEP, "-"}, {CI_TIME_SEP, ":"}, {CI_LIST_SEP, ","},
    };
    for (const Text &t : texts)
        memcpy(b + t.off, t.text, strlen(t.text) + 1);
    put16(b + CI_DATE_FORMAT, 0);       // month day year
    b[CI_CURRENCY_FORMAT] = 0;          // symbol before the amount
    b[CI_DIGITS] = 2;
    b[CI_TIME_FORMAT] = 0;              // 12-hour clock
    put16(b + CI_CASE_MAP, nls.case_map_off);
    put16(b + CI_CASE_MAP + 2, HLE_SEG);
}

static void copy_out(uint16_t seg, uint16_t off, const uint8_t *b, uint16_t n)
{
    for (uint16_t i = 0; i < n; i++)
        wr8(seg, (uint16_t)(off + i), b[i]);
}

int dos_country_info(void)
{
    BX = COUNTRY_US;
    CX = 0;
    if (DX != SET_COUNTRY) {
        uint8_t b[COUNTRY_INFO_BYTES];
        country_block(b);
        copy_out(DS, DX, b, COUNTRY_INFO_BYTES);
    }
    AX = COUNTRY_US;
    return DOSERR_NONE;
}

static void upcase_at(uint16_t seg, uint16_t off)
{
    wr8(seg, off, dos_upcase(rd8(seg, off)));
}

// A buffer shorter than the extended block receives its first CX bytes,
// with the size word telling how many follow it.
static void extended_block(void)
{
    uint8_t b[EXT_BYTES];
    uint16_t n = CX < EXT_BYTES ? CX : (uint16_t)EXT_BYTES;
    b[EXT_ID] = NLS_COUNTRY;
    put16(b + EXT_SIZE, (uint16_t)(n - EXT_HEADER_BYTES));
    put16(b + EXT_COUNTRY, COUNTRY_US);
    put16(b + EXT_CODE_PAGE, CODE_PAGE_US);
    country_block(b + EXT_INFO);
    copy_out(ES, DI, b, n);
    CX = n;
}

int dos_country_ext(void)
{
    switch (AL) {
    case NLS_UPCASE_CHAR:
        DL = dos_upcase(DL);
        return DOSERR_NONE;
    case NLS_UPCASE_COUNTED:
        for (uint16_t i = 0; i < CX; i++)
            upcase_at(DS, (uint16_t)(DX + i));
        return DOSERR_NONE;
    case NLS_UPCASE_ASCIIZ:
        for (uint16_t i = 0; i < STRING_LIMIT && rd8(DS, (uint16_t)(DX + i)); i++)
            upcase_at(DS, (uint16_t)(DX + i));
        return DOSERR_NONE;
    }

    uint16_t table;
    switch (AL) {
    case NLS_COUNTRY: table = 0; break;     // copied, not pointed at
    case NLS_UPCASE: case NLS_FILE_UPCASE: table = UPCASE_OFF; break;
    case NLS_TERMINATORS: table = TERMINATORS_OFF; break;
    case NLS_COLLATE: table = COLLATE_OFF; break;
    case NLS_DBCS: table = DBCS_OFF; break;
    default: return DOSERR_FUNCTION;
    }
    if (CX < NLS_BUFFER_MIN)
        return DOSERR_FUNCTION;
    // Other countries and code pages would come from a country file, which
    // this DOS does not have.
    if ((BX != NLS_CURRENT && BX != CODE_PAGE_US) || (DX != NLS_CURRENT && DX != COUNTRY_US))
        return DOSERR_FILE_NOT_FOUND;
    if (AL == NLS_COUNTRY) {
        extended_block();
        return DOSERR_NONE;
    }
    if (!nls.tables_placed)
        return DOSERR_FUNCTION;
    wr8(ES, DI, AL);
    wr16(ES, (uint16_t)(DI + 1), table);
    wr16(ES, (uint16_t)(DI + 3), NLS_SEG);
    CX = NLS_POINTER_BYTES;
    return DOSERR_NONE;
}
