// INT 21h functions called directly with registers, over a temporary folder.
#include "dos/dos.h"

#include "bios/bios.h"
#include "devices/vga.h"
#include "machine/cpu.h"
#include "machine/hle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The segment both DS and ES point at, so offsets passed in DX, SI and DI address test buffers
// inside it.
const uint16_t DATA_SEG = 0x5000;

// Each test starts a fresh machine with BIOS, VGA and DOS rooted at its own temporary folder;
// console output is kept off the host while tests run.
class Int21Test : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        char tmpl[] = "/tmp/halverd_i21XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        machine_init();
        bios_init();
        vga_init();
        dos_init(root.c_str());
        con_echo_host = 0;
        DS = ES = DATA_SEG;
    }

    void TearDown() override
    {
        // The environment date and the echo flag are put back so later tests see the defaults.
        unsetenv("VRK_DATE");
        con_echo_host = 1;
        sft_reset();
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // The do-while writes each byte before testing it, so the terminating NUL is copied too and an
    // empty string writes a single 0.
    void put(uint16_t off, const char *s)
    {
        do
            wr8(DATA_SEG, off++, (uint8_t)*s);
        while (*s++);
    }

    // Reads up to but not including the NUL; the uint16_t offset wraps within the 64 KiB segment.
    std::string get(uint16_t off)
    {
        std::string s;
        while (uint8_t c = rd8(DATA_SEG, off++))
            s += (char)c;
        return s;
    }

    // Only AX is set; every other register keeps what the test or the previous call left in it.
    void call(uint16_t ax)
    {
        AX = ax;
        dos_int21();
    }
};

TEST_F(Int21Test, InformationFunctions)
{
    // 30h gives version 5.0 with the major number in AL, 19h gives drive 2, which is C, and 0Eh
    // reports 1Ah, that is 26 drives, in AL.
    struct Row {
        uint16_t ax;
        uint16_t want_ax;
    } rows[] = {{0x3000, 0x0005}, {0x1900, 0x1902}, {0x0E05, 0x0E1A}};
    for (const Row &r : rows) {
        call(r.ax);
        EXPECT_EQ(AX, r.want_ax) << std::hex << r.ax;
    }
    // 52h points ES:BX at 0050:0026, and the word just before it holds the first memory block's
    // segment.
    call(0x5200);
    EXPECT_EQ(ES, 0x0050);
    EXPECT_EQ(BX, 0x0026);
    EXPECT_EQ(rd16(ES, (uint16_t)(BX - 2)), dos_first_mcb);
}

TEST_F(Int21Test, UnimplementedFunctionAndExtendedError)
{
    // 5Ch is not implemented: carry set with AX 0, and 59h afterwards reports 1.
    call(0x5C00);
    EXPECT_TRUE(CF_());
    EXPECT_EQ(AX, 0);
    call(0x5900);
    EXPECT_EQ(AX, 1);
}

TEST_F(Int21Test, ReturnCodeIsReadOnce)
{
    // AH 03 is the termination type and AL 01 the code; the second 4Dh returns 0 because the first
    // read cleared it.
    dos_last_exit = 0x0301;
    call(0x4D00);
    EXPECT_EQ(AX, 0x0301);
    call(0x4D00);
    EXPECT_EQ(AX, 0);
}

TEST_F(Int21Test, TemporaryFileNames)
{
    // 5Ah appends TMP, a five-digit counter and .$$$ to the folder name, writes the result back
    // into the caller's buffer and creates the file on the host; a missing folder gives error 3.
    mkdir((root + "/TMP").c_str(), 0777);
    put(0x100, "C:\\TMP\\");
    DX = 0x100;
    call(0x5A00);
    ASSERT_FALSE(CF_());
    EXPECT_EQ(get(0x100), "C:\\TMP\\TMP00000.$$$");
    struct stat st;
    EXPECT_EQ(stat((root + "/TMP/TMP00000.$$$").c_str(), &st), 0);
    put(0x100, "C:\\NODIR\\");
    call(0x5A00);
    EXPECT_TRUE(CF_());
    EXPECT_EQ(AX, 3);
}

TEST_F(Int21Test, CountryInformation)
{
    // Fills the 34-byte block area with EEh so untouched bytes show.
    for (uint16_t i = 0; i < 34; i++)
        wr8(DATA_SEG, (uint16_t)(0x200 + i), 0xEE);
    DX = 0xFFFF;                        // sets the country: nothing is written
    call(0x3801);
    EXPECT_FALSE(CF_());
    EXPECT_EQ(rd8(DATA_SEG, 0x200), 0xEE);
    // The block holds the date format word at 0, currency at 2, time separator at 0Dh, currency
    // digits at 10h, the case-map routine's segment at 14h, list separator at 16h and a zero last
    // byte.
    DX = 0x200;
    call(0x3800);
    ASSERT_FALSE(CF_());
    EXPECT_EQ(BX, 1);
    EXPECT_EQ(rd16(DATA_SEG, 0x200), 0);  // month day year
    EXPECT_EQ(get(0x202), "$");
    EXPECT_EQ(get(0x20D), ":");
    EXPECT_EQ(rd8(DATA_SEG, 0x210), 2);   // digits after the decimal point
    EXPECT_EQ(rd16(DATA_SEG, 0x214), HLE_SEG);
    EXPECT_EQ(get(0x216), ",");
    EXPECT_EQ(rd8(DATA_SEG, 0x200 + 33), 0);
}

// A path without its closing "\" still names a folder: the separator is put
// in, and the caller's buffer gets it with the name and nothing more.
TEST_F(Int21Test, TemporaryFileAfterAPathWithOrWithoutItsSeparator)
{
    // Changing into SUB first shows relative paths resolving from it, while an empty path means
    // the root.
    mkdir((root + "/TMP").c_str(), 0777);
    mkdir((root + "/SUB").c_str(), 0777);
    put(0x80, "SUB");
    DX = 0x80;
    call(0x3B00);
    ASSERT_FALSE(CF_());
    // The counter in the name goes up with each file made, from 00000 to 00004 over these rows,
    // and a path ending in / keeps that separator.
    struct Row {
        const char *path;
        const char *want;               // the buffer afterwards
        const char *host;               // the file made, from the root folder
        int err;
    } rows[] = {
        {"C:\\TMP", "C:\\TMP\\TMP00000.$$$", "TMP/TMP00000.$$$", 0},
        {"C:\\TMP/", "C:\\TMP/TMP00001.$$$", "TMP/TMP00001.$$$", 0},
        {"..\\TMP", "..\\TMP\\TMP00002.$$$", "TMP/TMP00002.$$$", 0},
        {"", "\\TMP00003.$$$", "TMP00003.$$$", 0},          // the root, not SUB
        {"C:", "C:\\TMP00004.$$$", "TMP00004.$$$", 0},
        {"C:\\NODIR", nullptr, nullptr, 3},
    };
    for (const Row &r : rows) {
        // The EEh fill shows that nothing is written past the name's NUL.
        for (uint16_t i = 0; i < 0x40; i++)
            wr8(DATA_SEG, (uint16_t)(0x100 + i), 0xEE);
        put(0x100, r.path);
        DX = 0x100;
        CX = 0;
        call(0x5A00);
        if (r.err) {
            EXPECT_TRUE(CF_()) << r.path;
            EXPECT_EQ(AX, r.err) << r.path;
            continue;
        }
        ASSERT_FALSE(CF_()) << r.path;
        EXPECT_EQ(get(0x100), r.want) << r.path;
        EXPECT_EQ(rd8(DATA_SEG, (uint16_t)(0x100 + strlen(r.want) + 1)), 0xEE) << r.path;
        struct stat st;
        EXPECT_EQ(stat((root + "/" + r.host).c_str(), &st), 0) << r.path;
        // 5Ah returned the new handle in AX; 3Eh closes it before the next row.
        BX = AX;
        call(0x3E00);
    }
}

// AH=65h AL=01h: an ID, the size of the rest, country, code page and the
// very block AH=38h gives; a short buffer gets only what fits.
TEST_F(Int21Test, ExtendedCountryBlock)
{
    // The 38h block is put at 200h first so the copy inside the 65h result can be compared with it
    // byte by byte.
    DX = 0x200;
    call(0x3800);
    ASSERT_FALSE(CF_());
    // Full size is 41: an ID byte, a size word, country and code page words and the 34-byte block;
    // FFFFh in BX or DX means the current code page or country, and CX of 10 or 5 cuts the copy
    // there.
    struct Row {
        uint16_t bx, dx, cx;
        uint16_t want_cx;
    } rows[] = {
        {0xFFFF, 0xFFFF, 0x100, 41},
        {437, 1, 41, 41},
        {0xFFFF, 1, 10, 10},
        {437, 0xFFFF, 5, 5},
    };
    for (const Row &r : rows) {
        for (uint16_t i = 0; i < 0x40; i++)
            wr8(DATA_SEG, (uint16_t)(0x300 + i), 0xEE);
        BX = r.bx;
        DX = r.dx;
        CX = r.cx;
        DI = 0x300;
        call(0x6501);
        ASSERT_FALSE(CF_()) << r.cx;
        EXPECT_EQ(CX, r.want_cx) << r.cx;
        EXPECT_EQ(rd8(DATA_SEG, 0x300), 1) << r.cx;
        // The size word counts what follows the first three bytes: 41 - 3 = 38.
        EXPECT_EQ(rd16(DATA_SEG, 0x301), r.want_cx - 3) << r.cx;
        const uint8_t want_head[] = {1, 0, 0, 0x01, 0x00, 0xB5, 0x01};  // country 1, code page 437
        for (uint16_t i = 3; i < r.want_cx; i++) {
            // Bytes 3 to 6 are country 1 and code page 437 = 01B5h, little-endian; from byte 7 the
            // 38h block follows.
            uint8_t want = i < 7 ? want_head[i] : rd8(DATA_SEG, (uint16_t)(0x200 + i - 7));
            EXPECT_EQ(rd8(DATA_SEG, (uint16_t)(0x300 + i)), want) << r.cx << " byte " << i;
        }
        // The byte just past the returned length is still EEh.
        EXPECT_EQ(rd8(DATA_SEG, (uint16_t)(0x300 + r.want_cx)), 0xEE) << r.cx;
    }
}

TEST_F(Int21Test, ExtendedCountryRefusals)
{
    // Subfunctions 0, 3 and 8 and any buffer under 5 bytes give error 1; a code page other than
    // 437 or a country other than 1 gives error 2, as BX 0 does for subfunction 7.
    struct Row {
        uint8_t al;
        uint16_t bx, dx, cx;
        int err;
    } rows[] = {
        {0x00, 0xFFFF, 0xFFFF, 41, 1},
        {0x03, 0xFFFF, 0xFFFF, 41, 1},
        {0x08, 0xFFFF, 0xFFFF, 41, 1},
        {0x01, 0xFFFF, 0xFFFF, 4, 1},   // a buffer below 5 bytes
        {0x02, 0xFFFF, 0xFFFF, 4, 1},
        {0x01, 850, 0xFFFF, 41, 2},     // another code page
        {0x02, 0xFFFF, 49, 41, 2},      // another country
        {0x07, 0, 1, 41, 2},
    };
    for (const Row &r : rows) {
        wr8(DATA_SEG, 0x300, 0xEE);
        BX = r.bx;
        DX = r.dx;
        CX = r.cx;
        DI = 0x300;
        call((uint16_t)(0x6500 | r.al));
        EXPECT_TRUE(CF_()) << std::hex << (int)r.al << " " << r.bx << " " << r.dx;
        EXPECT_EQ(AX, r.err) << std::hex << (int)r.al << " " << r.bx << " " << r.dx;
        // A refusal writes nothing into the buffer.
        EXPECT_EQ(rd8(DATA_SEG, 0x300), 0xEE) << std::hex << (int)r.al;
    }
}

// The tables a program reaches through AH=65h: what they hold, and that they
// lie below the first memory block, where no program's memory is.
TEST_F(Int21Test, CountryTablesThroughTheirPointers)
{
    // Each pointer subfunction returns 5 bytes, the ID then a far pointer with offset at 1 and
    // segment at 3; the table's first word is its length, and its end must not pass the first
    // memory block's linear address, segment x 16.
    auto table = [&](uint8_t al) {
        BX = DX = 0xFFFF;
        CX = 0x20;
        DI = 0x300;
        call((uint16_t)(0x6500 | al));
        EXPECT_FALSE(CF_()) << (int)al;
        EXPECT_EQ(CX, 5) << (int)al;
        EXPECT_EQ(rd8(DATA_SEG, 0x300), al);
        uint32_t lin = LIN(rd16(DATA_SEG, 0x303), rd16(DATA_SEG, 0x301));
        EXPECT_LE(lin + 2 + rd16l(lin), (uint32_t)dos_first_mcb << 4) << (int)al;
        return lin;
    };
    // Subfunctions 2 and 4 both lead to a 128-entry upper-case table for 80h to FFh that matches
    // dos_upcase, where 81h becomes 9Ah.
    for (uint8_t al : {0x02, 0x04}) {
        uint32_t t = table(al);
        ASSERT_EQ(rd16l(t), 128);
        for (int c = 0x80; c < 0x100; c++)
            EXPECT_EQ(rd8l(t + 2 + c - 0x80), dos_upcase((uint8_t)c)) << (int)al << " " << c;
        EXPECT_EQ(rd8l(t + 2 + 0x81 - 0x80), 0x9A);
    }
    uint32_t term = table(0x05);
    // The filename terminator table: a length word of 8 + 14 = 22, eight fixed bytes ending in the
    // count 14, then the 14 terminator characters.
    const uint8_t want_term[] = {0x01, 0x00, 0xFF, 0x00, 0x00, 0x20, 0x02, 14};
    ASSERT_EQ(rd16l(term), sizeof want_term + 14);
    for (size_t i = 0; i < sizeof want_term; i++)
        EXPECT_EQ(rd8l(term + 2 + i), want_term[i]) << i;
    std::string ends;
    for (int i = 0; i < 14; i++)
        ends += (char)rd8l(term + 2 + sizeof want_term + i);
    EXPECT_EQ(ends, ".\"/\\[]:|<>+=;,");

    // The collation table has 256 weights indexed by character; 81h weighs the same as its capital
    // 9Ah.
    uint32_t coll = table(0x06);
    ASSERT_EQ(rd16l(coll), 256);
    auto weight = [&](uint8_t c) { return rd8l(coll + 2 + c); };
    EXPECT_EQ(weight('a'), weight('A'));
    EXPECT_LT(weight('a'), weight('b'));
    EXPECT_LT(weight('z'), weight('['));             // small letters sort among the capitals
    EXPECT_LT(weight('9'), weight('A'));
    EXPECT_EQ(weight(0x81), weight(0x9A));

    // The double-byte table is empty: a zero length and a zero word after it.
    uint32_t dbcs = table(0x07);
    EXPECT_EQ(rd16l(dbcs), 0);
    EXPECT_EQ(rd16l(dbcs + 2), 0);
}

// An arena moved down over the kernel's data leaves no room for the tables:
// no pointer into a program's memory is handed out.
TEST_F(Int21Test, NoCountryTablesWhenTheArenaStartsBelowThem)
{
    // VRK_FIRST_MCB 0070 puts the first memory block at linear 700h, below where the tables would
    // go; machine_init and dos_init run again to read it, and it is unset straight after so later
    // setups do not see it.
    setenv("VRK_FIRST_MCB", "0070", 1);
    machine_init();
    dos_init(root.c_str());
    unsetenv("VRK_FIRST_MCB");
    // DS and ES are set again after the reinitialisation.
    DS = ES = DATA_SEG;
    for (uint8_t al : {0x02, 0x06}) {
        BX = DX = 0xFFFF;
        CX = 5;
        DI = 0x300;
        call((uint16_t)(0x6500 | al));
        EXPECT_TRUE(CF_()) << (int)al;
        EXPECT_EQ(AX, 1) << (int)al;
    }
    // 6501h still succeeds, since it copies the block into the caller's buffer.
    CX = 41;
    call(0x6501);                       // the block is copied, not pointed at
    EXPECT_FALSE(CF_());
    EXPECT_EQ(CX, 41);
}

TEST_F(Int21Test, CapitalisingCharactersAndStrings)
{
    // 6520h takes one character in DL: a to z and the table entries above 7Fh change, while '{',
    // '1' and E1h stay.
    struct Row {
        uint8_t in, out;
    } chars[] = {{'a', 'A'}, {'z', 'Z'}, {'{', '{'}, {'1', '1'}, {0x81, 0x9A}, {0x82, 0x90}, {0xA4, 0xA5}, {0xE1, 0xE1}};
    for (const Row &r : chars) {
        DL = r.in;
        call(0x6520);
        EXPECT_FALSE(CF_());
        EXPECT_EQ(DL, r.out) << (int)r.in;
    }
    // Counted: a NUL inside is passed over; the byte after the count is left.
    const uint8_t counted[] = {'a', 'b', 0, 'c', 0x84, 'e'};
    for (size_t i = 0; i < sizeof counted; i++)
        wr8(DATA_SEG, (uint16_t)(0x100 + i), counted[i]);
    DX = 0x100;
    CX = 5;
    // CX is five here, so 84h at index 4 becomes 8Eh and the 'e' at index 5 stays lower-case.
    call(0x6521);
    EXPECT_FALSE(CF_());
    const uint8_t want[] = {'A', 'B', 0, 'C', 0x8E, 'e'};
    for (size_t i = 0; i < sizeof want; i++)
        EXPECT_EQ(rd8(DATA_SEG, (uint16_t)(0x100 + i)), want[i]) << i;
    // ASCIIZ: up to the NUL only.
    put(0x200, "mixed \x81");
    // A byte beyond the NUL that 6522h must leave alone.
    wr8(DATA_SEG, 0x208, 'z');
    DX = 0x200;
    call(0x6522);
    EXPECT_FALSE(CF_());
    EXPECT_EQ(get(0x200), "MIXED \x9A");
    EXPECT_EQ(rd8(DATA_SEG, 0x208), 'z');
}

TEST_F(Int21Test, ExtendedOpenActions)
{
    // 6Ch takes the name at DS:SI, the open mode in BX and the action in DX; CX 2 reports the file
    // was created, error 2 means not found and 80 means it exists.
    put(0x100, "NEW.DAT");
    SI = 0x100;
    BX = 2;
    DX = 0x01;                          // open if present, fail if absent
    call(0x6C00);
    EXPECT_TRUE(CF_());
    EXPECT_EQ(AX, 2);
    DX = 0x10;                          // create if absent
    call(0x6C00);
    ASSERT_FALSE(CF_());
    EXPECT_EQ(CX, 2);
    DX = 0x00;                          // present: fail
    call(0x6C00);
    EXPECT_TRUE(CF_());
    EXPECT_EQ(AX, 80);
}

TEST_F(Int21Test, FileTimeOfATextFileReadThroughItsCopy)
{
    std::string path = root + "/NOTES.TXT";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("line\n", f);                 // read through a converted copy
    fclose(f);
    // 1995-03-02 12:00 local time; tm_isdst -1 lets mktime decide daylight saving, and UTIME_OMIT
    // leaves the access time alone.
    struct tm tm = {};
    tm.tm_year = 95;
    tm.tm_mon = 2;
    tm.tm_mday = 2;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    struct timespec times[2] = {{0, UTIME_OMIT}, {mktime(&tm), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    put(0x100, "NOTES.TXT");
    DX = 0x100;
    call(0x3D00);
    ASSERT_FALSE(CF_());
    BX = AX;
    // 57h packs the time as hours << 11 | minutes << 5 | seconds / 2, so 12:00:00 is 12 << 11 =
    // 6000h, and the date as (year - 1980) << 9 | month << 5 | day.
    call(0x5700);
    EXPECT_FALSE(CF_());
    EXPECT_EQ(CX, 0x6000);              // 12:00:00
    EXPECT_EQ(DX, 15 << 9 | 3 << 5 | 2);  // 1995-03-02
}

TEST_F(Int21Test, IoctlDeviceInformation)
{
    // Handle 1 is the console, reported with bit 7 set; a disk file gets 0002h, bit 7 clear and
    // drive number 2 for C.
    BX = 1;
    call(0x4400);
    EXPECT_EQ(DX, 0x80D3);
    put(0x100, "F.BIN");
    DX = 0x100;
    CX = 0;
    call(0x3C00);
    BX = AX;
    call(0x4400);
    EXPECT_EQ(DX, 0x0002);
    call(0x4406);                       // at the end of an empty file
    EXPECT_EQ(AL, 0x00);
    // Handle 15 is not open, giving error 6; 4402h is refused with 1 as well.
    BX = 15;
    call(0x4400);
    EXPECT_TRUE(CF_());
    EXPECT_EQ(AX, 6);
    call(0x4402);
    EXPECT_EQ(AX, 1);
}

TEST_F(Int21Test, IoctlSubfunctionsAcceptedAndRefused)
{
    struct Row {
        uint16_t ax;
        int err;
    } rows[] = {
        {0x440B, 0},                    // sharing retry count
        {0x4401, 0},
        {0x4402, 1},
        {0x440C, 1},
        {0x440F, 1},
    };
    // Every row runs on handle 1 with the same CX and DX; 0Bh and 01h succeed, while 02h, 0Ch and
    // 0Fh are refused with error 1.
    for (const Row &r : rows) {
        BX = 1;
        CX = 3;
        DX = 1;
        call(r.ax);
        EXPECT_EQ(CF_(), r.err != 0) << std::hex << r.ax;
        if (r.err) {
            EXPECT_EQ(AX, r.err) << std::hex << r.ax;
        }
    }
}

TEST_F(Int21Test, SeekBeforeTheStartGoesToTheEnd)
{
    put(0x100, "S.BIN");
    put(0x200, "abcdef");
    DX = 0x100;
    CX = 0;
    call(0x3C00);
    uint16_t h = AX;
    BX = h;
    // Six bytes written leave the position at 6.
    CX = 6;
    DX = 0x200;
    call(0x4000);
    BX = h;
    // CX:DX is the signed 32-bit distance FFFFFFF0h, -16; with origin 1 from position 6 that would
    // be -10, and the position lands at the end, 6, while the next -1 from 6 gives 5.
    CX = 0xFFFF;
    DX = 0xFFF0;                        // -16 from the start of the file
    call(0x4201);
    EXPECT_EQ(AX, 6);
    BX = h;
    CX = 0xFFFF;
    DX = 0xFFFF;
    call(0x4201);
    EXPECT_EQ(AX, 5);
    BX = h;
    // Origin 3 is not valid, giving error 1.
    call(0x4203);
    EXPECT_TRUE(CF_());
    EXPECT_EQ(AX, 1);
}

TEST_F(Int21Test, WriteStringStopsAfterTheLimit)
{
    con_echo_host = 0;
    // The whole segment is 'x' with no '$', so 09h from offset 0 has no terminator to find and
    // must stop at its limit; AL still returns '$'.
    for (uint32_t i = 0; i < 0x10000; i++)
        wr8(DATA_SEG, (uint16_t)i, 'x');
    DX = 0;
    call(0x0900);
    EXPECT_EQ(AL, '$');
    con_echo_host = 1;
}

TEST_F(Int21Test, DateFromTheEnvironment)
{
    // 30 February 1995 rolls over to 2 March, a Thursday, day 4 counting Sunday as 0.
    setenv("VRK_DATE", "1995-2-30", 1);
    call(0x2A00);
    EXPECT_EQ(CX, 1995);
    EXPECT_EQ(DH, 3);
    EXPECT_EQ(DL, 2);
    EXPECT_EQ(AL, 4);                   // a Thursday
    setenv("VRK_DATE", "1979-1-1", 1);  // ignored: before DOS's epoch
    call(0x2A00);
    // The fallback is the host's local date, checked by year only.
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    EXPECT_EQ(CX, tm.tm_year + 1900);
}

TEST_F(Int21Test, TrueNameAndCurrentDirectory)
{
    // The host folder is Game and the DOS name game still finds it; 47h gives the current folder
    // in capitals, without drive or leading backslash.
    mkdir((root + "/Game").c_str(), 0777);
    put(0x100, "game");
    DX = 0x100;
    call(0x3B00);
    ASSERT_FALSE(CF_());
    SI = 0x200;
    call(0x4700);
    EXPECT_EQ(get(0x200), "GAME");
    // 60h resolves ..\x.dat from GAME to the full capitalised name on drive C.
    put(0x100, "..\\x.dat");
    SI = 0x100;
    DI = 0x300;
    call(0x6000);
    EXPECT_EQ(get(0x300), "C:\\X.DAT");
}

// Keys are words with the scan code in the high byte and the character in the low byte.
const uint16_t KEY_UP = 0x4800;        // an extended key: character 00h
const uint16_t KEY_ENTER = 0x1C0D;

// Typed characters go in with scan code 0.
void type(const char *s)
{
    for (; *s; s++)
        keybuf_put((uint16_t)(uint8_t)*s);
}

TEST_F(Int21Test, ExtendedKeysComeInTwoReads)
{
    // 07h hands out an extended key as 00h, then its scan code on the next read.
    keybuf_put(KEY_UP);
    call(0x0700);
    EXPECT_EQ(AL, 0x00);
    call(0x0700);
    EXPECT_EQ(AL, 0x48);
    keybuf_put(KEY_UP);
    call(0x0100);                       // with echo: the scan code is not kept
    EXPECT_EQ(AL, 0x00);
    // 06h with DL FFh reads without waiting: AL 0 with ZF set means no key, so 01h left nothing
    // behind, and 0Bh agrees.
    DL = 0xFF;
    call(0x0600);
    EXPECT_EQ(AL, 0);
    EXPECT_TRUE(ZF_());
    call(0x0B00);
    EXPECT_EQ(AL, 0);
}

TEST_F(Int21Test, BufferedInputEditsAndCounts)
{
    type("abc\bd");
    keybuf_put(KEY_ENTER);
    // 0Ah reads into a buffer whose first byte is its capacity; the count lands in the second byte
    // and the characters and CR from the third, and the backspace removes c, giving abd and a
    // count of 3.
    wr8(DATA_SEG, 0x100, 10);
    DX = 0x100;
    call(0x0A00);
    EXPECT_EQ(rd8(DATA_SEG, 0x101), 3);
    EXPECT_EQ(get(0x102).substr(0, 4), "abd\r");
    // Capacity 1 takes only Enter.
    type("xy");
    keybuf_put(KEY_ENTER);
    // x and y are dropped, the count is 0 and byte 202h holds the CR.
    wr8(DATA_SEG, 0x200, 1);
    DX = 0x200;
    call(0x0A00);
    EXPECT_EQ(rd8(DATA_SEG, 0x201), 0);
    EXPECT_EQ(rd8(DATA_SEG, 0x202), 0x0D);
}

TEST_F(Int21Test, ReadingTheConsoleGivesALineWithCrLf)
{
    type("hi");
    keybuf_put(KEY_ENTER);
    // Reading handle 0 takes a line from the keyboard, hi followed by CR LF, so AX is 4.
    BX = 0;
    CX = 80;
    DX = 0x100;
    call(0x3F00);
    ASSERT_FALSE(CF_());
    EXPECT_EQ(AX, 4);
    EXPECT_EQ(std::string((const char *)memptr(LIN(DATA_SEG, 0x100)), 4), "hi\r\n");
}

}  // namespace
