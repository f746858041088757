// The DOS kernel over a temporary host folder: names and paths, handles and
// devices, searches, the memory chain and the root-escape safety.
#include "dos/dos.h"

#include "machine/cpu.h"
#include "machine/hle.h"

#include "host_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every test gets a fresh temporary folder: root serves as drive C: and outside sits beside it, so
// tests can check that nothing is created or changed past the root.
class DosTest : public ::testing::Test {
protected:
    std::string top, root, outside;

    void SetUp() override
    {
        // mkdtemp fills in the six X's in place, so the template has to be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/halverd_dosXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
        root = top + "/root";
        outside = top + "/outside";
        mkdir(root.c_str(), 0777);
        mkdir(outside.c_str(), 0777);
        // Both are run again for each test, so the memory chain and handles that StartLayout
        // checks start from the same state every time.
        machine_init();
        dos_init(root.c_str());
    }

    void TearDown() override
    {
        // The shared file table is emptied before the folder goes, so records opened in one test
        // do not carry over into the next test's handle counts.
        sft_reset();
        std::string cmd = "rm -rf '" + top + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string host(const char *rel) { return root + "/" + rel; }

    // Reads 64 bytes at a time until dos_read_host returns 0 at the end or a negative error; on an
    // error, what was read so far is returned.
    std::string read_handle(int h)
    {
        std::string s;
        uint8_t buf[64];
        int n;
        while ((n = dos_read_host(h, buf, sizeof buf)) > 0)
            s.append((const char *)buf, (size_t)n);
        return s;
    }
};

TEST_F(DosTest, NormalisesPaths)
{
    // The working directory is stored without a drive, so relative names in the rows are joined to
    // \GAME.
    strcpy(dos_cwd, "\\GAME");
    struct Row {
        const char *in, *want;
    } rows[] = {
        {"c:\\game\\..\\GAME\\.\\x.txt", "C:\\GAME\\X.TXT"},
        {"\\GAME\\X.TXT", "C:\\GAME\\X.TXT"},
        {"x.txt ", "C:\\GAME\\X.TXT"},
        {"X.TXT.", "C:\\GAME\\X.TXT"},
        {"d:/game/x.txt", "C:\\GAME\\X.TXT"},
        {"\\..\\..\\A", "C:\\A"},
        {"..\\..\\..", "C:\\"},
        {"\\...\\A", "C:\\A"},
        {"\\\x82t\x87", "C:\\\x90T\x80"},
    };
    for (const Row &r : rows) {
        char out[DOS_PATH_MAX];
        dos_normalize(r.in, out);
        EXPECT_STREQ(out, r.want) << r.in;
    }
    // Seventy "\D" components go in, but the result keeps "C:" plus 64 of them: 2 + 64 * 2 = 130
    // characters, so deeper paths are cut at 64 levels.
    std::string deep;
    for (int i = 0; i < 70; i++)
        deep += "\\D";
    char out[DOS_PATH_MAX];
    dos_normalize(deep.c_str(), out);
    EXPECT_EQ(strlen(out), 2u + 64 * 2);
}

TEST_F(DosTest, EightThreeNamesAndWildcards)
{
    struct V {
        const char *name;
        int valid;
    } names[] = {{".", 1}, {"..", 1}, {".X", 0}, {"ABCDEFGH", 1}, {"ABCDEFGHI", 0}, {"A.BCDE", 0},
                 {"ABCDEFGH.TXT", 1}, {"A.B.C", 0}, {"LONGFILENAME.DAT", 0}};
    // A name is valid with at most 8 characters, an optional extension of at most 3 and at most
    // one dot; "." and ".." are accepted as they are.
    for (const V &v : names)
        EXPECT_EQ(valid83(v.name), v.valid) << v.name;
    struct M {
        const char *pattern, *name;
        int match;
    } matches[] = {{"*", "NOEXT", 1}, {"*", "A.TXT", 0}, {"A?C.*", "ABC.DAT", 1}, {"A?C.*", "AXC", 1},
                   {"A?C.*", "ABD.DAT", 0}, {"*.*", "ANY.X", 1}, {"*.TXT", "A.TXT", 1}, {"*.TXT", "A.TX", 0}};
    // A pattern of "*" with no dot matches only names without an extension, while "A?C.*" also
    // matches "AXC" because "*" accepts an empty extension.
    for (const M &m : matches)
        EXPECT_EQ(match83(m.pattern, m.name), m.match) << m.pattern << " " << m.name;
}

TEST_F(DosTest, HostNamesInCodePage437)
{
    struct Row {
        const char *host, *dos;
    } rows[] = {
        {"caf\xC3\xA9", "caf\x82"},         // e-acute
        {"\xE2\x96\x91x", "\xB0x"},         // light shade, three bytes
        {"a\xE2\x82\xACz", "a_z"},          // the euro sign is not in the code page
        {"\xF0\x9F\x98\x80", "____"},       // four-byte sequences: one "_" per byte
        {"\xC3(", "_("},                    // a lead byte without its continuation
        {"\x80x", "_x"},
    };
    for (const Row &r : rows) {
        char out[DOS_ARG_MAX + 1];
        // Host UTF-8 is converted to one code page byte per character; a sequence that has no
        // mapping becomes one "_" for each of its bytes.
        name_host_to_dos(r.host, out);
        EXPECT_STREQ(out, r.dos) << r.host;
    }
    // Matching a DOS name against a host name ignores case across the conversion, since the
    // upper-case DOS byte matches the lower-case UTF-8 name.
    EXPECT_TRUE(dos_name_matches_host("CAF\x90", "caf\xC3\xA9"));
}

TEST_F(DosTest, ResolvesHostNamesOfAnyCase)
{
    spit(host("Readme.txt"), "hi");
    spit(host("LongFileName.dat"), "long");
    int h;
    ASSERT_EQ(dos_open("README.TXT", 0, &h), 0);
    EXPECT_EQ(read_handle(h), "hi");
    EXPECT_EQ(dos_close(h), 0);
    ASSERT_EQ(dos_open("longfilename.dat", 0, &h), 0);
    EXPECT_EQ(read_handle(h), "long");
    dos_close(h);
    // Opening finds the host file whatever its case, but a search lists only valid 8.3 names, so
    // the long name is never returned.
    EXPECT_EQ(find_first("LONG*.*", 0), DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(dos_open("NOPE.TXT", 0, &h), DOSERR_FILE_NOT_FOUND);
    // A missing folder gives PATH_NOT_FOUND, while a missing file in an existing folder gives
    // FILE_NOT_FOUND.
    EXPECT_EQ(dos_open("NODIR\\NOPE.TXT", 0, &h), DOSERR_PATH_NOT_FOUND);
}

TEST_F(DosTest, CreatesUpperCaseNamesAndRefusesCreateNewOfExisting)
{
    int h;
    // With a third argument of 0 the file is created (or truncated); with 1, an existing file is
    // refused.
    ASSERT_EQ(dos_create("newfile.txt", &h, 0), 0);
    EXPECT_EQ(dos_write_host(h, (const uint8_t *)"abc", 3), 3);
    dos_close(h);
    EXPECT_EQ(slurp(host("NEWFILE.TXT")), "abc");
    EXPECT_EQ(dos_create("NEWFILE.TXT", &h, 1), DOSERR_FILE_EXISTS);
    // The DOS byte is upper-cased and then stored on the host as UTF-8.
    ASSERT_EQ(dos_create("\x82.DAT", &h, 0), 0);
    dos_close(h);
    EXPECT_EQ(slurp(host("\xC3\x89.DAT")), "");  // upper-cased to E-acute
}

TEST_F(DosTest, DevicesNeverTouchTheHost)
{
    int h;
    ASSERT_EQ(dos_open("NUL", 2, &h), 0);
    EXPECT_EQ(dos_write_host(h, (const uint8_t *)"xyz", 3), 3);
    // NUL reads return 0 bytes, so the null buffer is never touched.
    EXPECT_EQ(dos_read_host(h, nullptr, 5), 0);
    dos_close(h);
    // Device names are found in any folder, even one that does not exist, and with any extension.
    ASSERT_EQ(dos_open("C:\\ANY\\DIR\\CON.XYZ", 1, &h), 0);
    // jft_get turns a handle into its index in sft.
    EXPECT_EQ(sft[jft_get(h)].kind, SFT_CON);
    dos_close(h);
    // Device names match in any case.
    ASSERT_EQ(dos_create("emmxxxx0", &h, 0), 0);
    EXPECT_EQ(sft[jft_get(h)].kind, SFT_NUL);
    dos_close(h);
    struct stat st;
    EXPECT_NE(stat(host("NUL").c_str(), &st), 0);
    EXPECT_NE(stat(host("ANY").c_str(), &st), 0);
}

TEST_F(DosTest, TextFilesReadWithCrLf)
{
    spit(host("A.TXT"), "one\ntwo\n");
    spit(host("B.TXT"), "one\r\ntwo\r\n");
    spit(host("C.DAT"), "one\ntwo\n");
    struct Row {
        const char *name;
        int mode;
        const char *want;
    } rows[] = {
        {"A.TXT", 0, "one\r\ntwo\r\n"}, {"B.TXT", 0, "one\r\ntwo\r\n"},
        {"C.DAT", 0, "one\ntwo\n"},     {"A.TXT", 2, "one\r\ntwo\r\n"},
    };
    for (const Row &r : rows) {
        int h;
        // Mode 0 reads, 1 writes and 2 does both; .TXT files are served as a CR LF copy in every
        // mode, while .DAT bytes pass through unchanged.
        ASSERT_EQ(dos_open(r.name, r.mode, &h), 0) << r.name;
        EXPECT_EQ(read_handle(h), r.want) << r.name << " mode " << r.mode;
        dos_close(h);
    }
    EXPECT_EQ(slurp(host("A.TXT")), "one\ntwo\n");  // reading leaves the host file as it was
    // What a read/write handle writes lands in the file, through a duplicate
    // handle too, when the last handle closes.
    int h, dup;
    ASSERT_EQ(dos_open("A.TXT", 2, &h), 0);
    // The offset is 0 and origin 2 is the end, so the result is 10, the length of the CR LF copy,
    // not the host's 8 bytes.
    EXPECT_EQ(dos_seek(h, 2, 0), 10);
    ASSERT_EQ(dos_dup(h, &dup), 0);
    EXPECT_EQ(dos_write_host(dup, (const uint8_t *)"3\r\n", 3), 3);
    dos_close(dup);
    // While the original handle is still open, the host file stays unchanged.
    EXPECT_EQ(slurp(host("A.TXT")), "one\ntwo\n");
    dos_close(h);
    // The whole copy, CR LF included, replaces the host file once the last handle closes.
    EXPECT_EQ(slurp(host("A.TXT")), "one\r\ntwo\r\n3\r\n");
}

TEST_F(DosTest, WriteOfZeroBytesTruncatesAndReadWriteMixes)
{
    spit(host("F.BIN"), "0123456789");
    int h;
    ASSERT_EQ(dos_open("F.BIN", 2, &h), 0);
    uint8_t buf[4];
    // Reading 4 bytes, then writing "ab" over positions 4 and 5, leaves the position at 6, so the
    // next read gets '6'; the zero-byte write then cuts the file at position 7.
    EXPECT_EQ(dos_read_host(h, buf, 4), 4);
    EXPECT_EQ(dos_write_host(h, (const uint8_t *)"ab", 2), 2);
    EXPECT_EQ(dos_read_host(h, buf, 1), 1);
    EXPECT_EQ(buf[0], '6');
    EXPECT_EQ(dos_write_host(h, nullptr, 0), 0);
    dos_close(h);
    EXPECT_EQ(slurp(host("F.BIN")), "0123ab6");
    ASSERT_EQ(dos_open("F.BIN", 0, &h), 0);
    // A handle used against its open mode returns -2, and that includes a zero-length write.
    EXPECT_EQ(dos_write_host(h, (const uint8_t *)"zz", 2), -2);     // opened for reading
    EXPECT_EQ(dos_write_host(h, nullptr, 0), -2);
    dos_close(h);
    ASSERT_EQ(dos_open("F.BIN", 1, &h), 0);
    EXPECT_EQ(dos_read_host(h, buf, 1), -2);                           // opened for writing
    dos_close(h);
    EXPECT_EQ(slurp(host("F.BIN")), "0123ab6");
}

TEST_F(DosTest, HandlesAndTheirLimits)
{
    // Handles 0-4 exist from the start; closing 1 and duplicating 0 gives 1.
    for (int h = 0; h < 5; h++)
        EXPECT_GE(jft_get(h), 0) << h;
    EXPECT_EQ(dos_close(1), 0);
    int h;
    // dos_dup takes the lowest free handle, which is the 1 just closed.
    ASSERT_EQ(dos_dup(0, &h), 0);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(dos_close(7), DOSERR_BAD_HANDLE);
    // JFT_SIZE is one past the last valid handle.
    EXPECT_EQ(dos_dup2(0, JFT_SIZE), DOSERR_BAD_HANDLE);

    // Fifteen more handles fill the table; the next open leaves nothing behind.
    spit(host("X.BIN"), "x");
    int used = 0;
    // JFT_SIZE attempts are made, but only JFT_SIZE - 5 succeed, because the five standard handles
    // already hold entries.
    for (int k = 0; k < JFT_SIZE; k++)
        if (dos_open("X.BIN", 0, &h) == 0)
            used++;
    EXPECT_EQ(used, JFT_SIZE - 5);
    int free_before = 0;
    for (const SftRecord &r : sft)
        free_before += r.kind == SFT_FREE;
    // The failed open must give back any SFT record it took, so the count of free records stays
    // the same.
    EXPECT_EQ(dos_open("X.BIN", 0, &h), DOSERR_TOO_MANY_FILES);
    int free_after = 0;
    for (const SftRecord &r : sft)
        free_after += r.kind == SFT_FREE;
    EXPECT_EQ(free_after, free_before);
}

TEST_F(DosTest, NothingOutsideTheRootIsWritten)
{
    spit(outside + "/SECRET.TXT", "keep");
    // LINK.TXT points at a file outside the root, and OUT points at the outside folder itself.
    ASSERT_EQ(symlink((outside + "/SECRET.TXT").c_str(), host("LINK.TXT").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), host("OUT").c_str()), 0);
    int h;
    // ".." stops at the root.
    ASSERT_EQ(dos_create("..\\..\\ESCAPE.TXT", &h, 0), 0);
    dos_close(h);
    struct stat st;
    EXPECT_EQ(stat(host("ESCAPE.TXT").c_str(), &st), 0);
    // top is the parent of root, where two ".." steps would lead without the stop at the root.
    EXPECT_NE(stat((top + "/ESCAPE.TXT").c_str(), &st), 0);
    // Links that lead outside are read, never written through.
    ASSERT_EQ(dos_open("LINK.TXT", 0, &h), 0);
    EXPECT_EQ(read_handle(h), "keep");
    dos_close(h);
    EXPECT_EQ(dos_open("LINK.TXT", 2, &h), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(dos_create("LINK.TXT", &h, 0), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(dos_create("OUT\\NEW.TXT", &h, 0), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(dos_delete("OUT\\SECRET.TXT"), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(slurp(outside + "/SECRET.TXT"), "keep");
    EXPECT_NE(stat((outside + "/NEW.TXT").c_str(), &st), 0);
}

TEST_F(DosTest, FindFirstAndNextSorted)
{
    spit(host("b.dat"), "22");
    spit(host("A.DAT"), "1");
    spit(host("C.TXT"), "");
    mkdir(host("SUB").c_str(), 0777);
    spit(host("SUB/Z.DAT"), "");
    // Collects each match's name from DTA offset 0x1E and marks it with "/" when the attribute
    // byte at 0x15 is 0x10.
    auto names = [&](const char *pattern, uint8_t attr) {
        std::string s;
        if (find_first(pattern, attr) != 0)
            return s;
        do {
            char n[DOS_NAME83_MAX];
            for (int i = 0; i < DOS_NAME83_MAX; i++)
                n[i] = (char)rd8(dta_seg, (uint16_t)(dta_off + 0x1E + i));
            s += n;
            s += rd8(dta_seg, (uint16_t)(dta_off + 0x15)) == 0x10 ? "/ " : " ";
        } while (find_next() == 0);
        return s;
    };
    // Results come back sorted and upper-cased, so "b.dat" shows as B.DAT; directories appear only
    // when attribute 0x10 is asked for.
    EXPECT_EQ(names("*.*", 0), "A.DAT B.DAT C.TXT ");
    EXPECT_EQ(names("*.*", 0x10), "A.DAT B.DAT C.TXT SUB/ ");
    EXPECT_EQ(names("SUB\\*.*", 0x10), "./ ../ Z.DAT ");
    EXPECT_EQ(names("*.DAT", 0), "A.DAT B.DAT ");
    EXPECT_EQ(find_first("B.DAT", 0), 0);
    // The file size is the 32-bit value at DTA offset 0x1A: 2 bytes for "22".
    EXPECT_EQ(rd32(dta_seg, (uint16_t)(dta_off + 0x1A)), 2u);
    EXPECT_EQ(find_next(), DOSERR_NO_MORE_FILES);
    EXPECT_EQ(find_first("*.XYZ", 0), DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(find_first("NODIR\\*.*", 0), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(find_first("*.*", 0x08), 0);
}

TEST_F(DosTest, SeventeenthSearchReusesTheFirstSlot)
{
    spit(host("A.DAT"), "");
    spit(host("B.DAT"), "");
    spit(host("X.TXT"), "");
    spit(host("Y.TXT"), "");
    // Holds the first search's whole 0x2B-byte DTA.
    uint8_t first_dta[0x2B];
    ASSERT_EQ(find_first("*.DAT", 0), 0);
    for (int i = 0; i < 0x2B; i++)
        first_dta[i] = rd8(dta_seg, (uint16_t)(dta_off + i));
    // Sixteen more searches follow, and the last of them takes the first search's slot again.
    for (int k = 0; k < 16; k++)
        ASSERT_EQ(find_first("*.TXT", 0), 0);
    for (int i = 0; i < 0x2B; i++)
        wr8(dta_seg, (uint16_t)(dta_off + i), first_dta[i]);
    // Restoring the saved DTA resumes whatever search now sits in that slot: the *.TXT search,
    // which found X and now returns Y.
    ASSERT_EQ(find_next(), 0);
    EXPECT_EQ(rd8(dta_seg, (uint16_t)(dta_off + 0x1E)), 'Y');
}

TEST_F(DosTest, ChangesDirectory)
{
    mkdir(host("Game").c_str(), 0777);
    EXPECT_EQ(dos_chdir("game"), 0);
    // The new directory is stored upper-cased and without a drive; at the root it is the empty
    // string.
    EXPECT_STREQ(dos_cwd, "\\GAME");
    EXPECT_EQ(dos_chdir(".."), 0);
    EXPECT_STREQ(dos_cwd, "");
    EXPECT_EQ(dos_chdir("NOPE"), DOSERR_PATH_NOT_FOUND);
    spit(host("F.TXT"), "");
    // A file name is not a directory, so the call fails with PATH_NOT_FOUND.
    EXPECT_EQ(dos_chdir("F.TXT"), DOSERR_PATH_NOT_FOUND);
}

// ---- the memory chain --------------------------------------------------------

uint16_t mcb_size_of(uint16_t seg) { return rd16((uint16_t)(seg - 1), MCB_SIZE); }
// A block's MCB sits one paragraph below the segment dos_alloc returns.
uint8_t mcb_type_of(uint16_t seg) { return rd8((uint16_t)(seg - 1), MCB_TYPE); }

TEST_F(DosTest, StartLayout)
{
    EXPECT_EQ(master_env, 0x0601);
    EXPECT_EQ(dos_cur_psp, 0x0622);
    EXPECT_EQ(rd8(0x0632, MCB_TYPE), MCB_LAST);
    // The last MCB covers everything up to 0xA000 minus its own header paragraph: 0xA000 - 0x0632
    // - 1 = 0x99CD.
    EXPECT_EQ(rd16(0x0632, MCB_SIZE), 0xA000 - 0x0632 - 1);
    EXPECT_EQ(rd16l(FIRST_MCB_LIN), 0x0600);
    // The top-level PSP is its own parent.
    EXPECT_EQ(rd16(0x0622, PSP_PARENT), 0x0622);
    std::string env;
    // The environment strings end at a double zero; each single zero is shown as "|" here.
    for (uint16_t i = 0; rd8(master_env, i) || rd8(master_env, (uint16_t)(i + 1)); i++)
        env += rd8(master_env, i) ? (char)rd8(master_env, i) : '|';
    EXPECT_EQ(env, "COMSPEC=C:\\COMMAND.COM|PATH=C:\\|PROMPT=$P$G|BLASTER=A220 I5 D1 T3");
}

TEST_F(DosTest, AllocFirstFitExactAndOneSmaller)
{
    uint16_t largest = 0;
    uint16_t free_paras = 0xA000 - 0x0632 - 1;
    // An impossible request fails with 0 and reports the largest free block.
    EXPECT_EQ(dos_alloc(0xFFFF, 1, &largest), 0);
    EXPECT_EQ(largest, free_paras);
    uint16_t a = dos_alloc(100, 1, nullptr);
    uint16_t b = dos_alloc(200, 1, nullptr);
    uint16_t c = dos_alloc(100, 1, nullptr);
    ASSERT_TRUE(a && b && c);
    // Each block is followed by the next one's MCB, so b starts 100 + 1 paragraphs after a.
    EXPECT_EQ(b, a + 101);
    // Freeing two neighbours and asking for both plus the MCB between them
    // succeeds: they are merged first.
    dos_free(a);
    dos_free(b);
    // 301 = 100 + 1 + 200: the two freed blocks and the header between them, merged together.
    EXPECT_EQ(dos_alloc(301, 1, nullptr), a);
    // Exactly the size of a free block takes it whole; one less leaves a
    // free block of size 0.
    dos_free(c);
    mcb_coalesce();
    uint16_t rest = mcb_size_of(c);
    ASSERT_EQ(mcb_type_of(c), MCB_LAST);
    // Leaving exactly one paragraph creates a new last MCB of size 0.
    uint16_t d = dos_alloc((uint16_t)(rest - 1), 1, nullptr);
    EXPECT_EQ(d, c);
    EXPECT_EQ(rd16((uint16_t)(d + rest - 1), MCB_SIZE), 0);
    EXPECT_EQ(rd8((uint16_t)(d + rest - 1), MCB_TYPE), MCB_LAST);
    dos_free(d);
    EXPECT_EQ(dos_alloc(rest, 1, nullptr), c);
    EXPECT_EQ(mcb_type_of(c), MCB_LAST);
    EXPECT_EQ(mcb_size_of(c), rest);
}

TEST_F(DosTest, ResizeGrowsIntoFreeSuccessorOnly)
{
    uint16_t a = dos_alloc(10, 0x1234, nullptr);
    uint16_t b = dos_alloc(10, 1, nullptr);
    uint16_t m = 0;
    // a cannot grow while b follows it, and m reports the most a can have: its own 10 paragraphs.
    EXPECT_EQ(dos_resize(a, 20, &m), DOSERR_NO_MEMORY);
    EXPECT_EQ(m, 10);
    dos_free(b);
    wr8((uint16_t)(a - 1), MCB_NAME, 'N');
    // Growing into the freed successor keeps the owner and name bytes of a's MCB.
    EXPECT_EQ(dos_resize(a, 15, &m), 0);
    EXPECT_EQ(mcb_size_of(a), 15);
    EXPECT_EQ(rd16((uint16_t)(a - 1), MCB_OWNER), 0x1234);
    EXPECT_EQ(rd8((uint16_t)(a - 1), MCB_NAME), 'N');
    // Shrinking leaves a free block behind, merged with what follows.
    EXPECT_EQ(dos_resize(a, 5, &m), 0);
    EXPECT_EQ(mcb_size_of(a), 5);
    // The freed tail's MCB at a + 5 has owner 0.
    EXPECT_EQ(rd16((uint16_t)(a + 5), MCB_OWNER), 0);
    // The last block cannot grow and reports its own size.
    uint16_t largest;
    dos_alloc(0xFFFF, 1, &largest);
    uint16_t z = dos_alloc(largest, 1, nullptr);
    ASSERT_EQ(mcb_type_of(z), MCB_LAST);
    EXPECT_EQ(dos_resize(z, (uint16_t)(largest + 1), &m), DOSERR_NO_MEMORY);
    EXPECT_EQ(m, largest);
    // 0x1234 is not the segment of any block, so freeing or resizing it fails with BAD_BLOCK.
    EXPECT_EQ(dos_free(0x1234), DOSERR_BAD_BLOCK);
    EXPECT_EQ(dos_resize(0x1234, 1, &m), DOSERR_BAD_BLOCK);
}

TEST_F(DosTest, CorruptChainIsFatal)
{
    // Overwriting the last MCB's type byte makes the next walk of the chain end the process with
    // code 3.
    wr8(0x0632, MCB_TYPE, 'X');
    EXPECT_EXIT(dos_alloc(1, 1, nullptr), ::testing::ExitedWithCode(3), "MCB chain corrupt at 0632");
}

TEST_F(DosTest, PspFcbsAndTail)
{
    uint16_t psp = dos_alloc(PSP_PARAS, 1, nullptr);
    // The tail " c:file.txt /x long.extension" is 29 bytes long; its drive letter is dropped from
    // the first FCB, and the "/x" switch leaves the second FCB blank.
    build_psp(psp, dos_cur_psp, master_env, 0x9000, " c:file.txt /x long.extension");
    std::string fcb1, fcb2;
    for (int i = 1; i < 12; i++) {
        fcb1 += (char)rd8(psp, (uint16_t)(PSP_FCB1 + i));
        fcb2 += (char)rd8(psp, (uint16_t)(PSP_FCB2 + i));
    }
    EXPECT_EQ(fcb1, "FILE    TXT");
    EXPECT_EQ(fcb2, "           ");  // the switch takes the second FCB
    EXPECT_EQ(rd8(psp, PSP_TAIL), 29);
    // The tail is stored as a length byte, then the text, then a CR.
    EXPECT_EQ(rd8(psp, PSP_TAIL + 1 + 29), 0x0D);
    // The child inherits the open handles and raises their counts.
    EXPECT_EQ(rd8(psp, PSP_JFT + 1), 0);
    EXPECT_EQ(rd8(psp, PSP_JFT + 5), JFT_CLOSED);
    // The child's copies of the inherited handles are added to the reference count of the shared
    // record sft[0].
    EXPECT_EQ(sft[0].refs, 6);
}

}  // namespace
