// games.ini: every key, both files, the digests and engine layouts, and
// every kind of bad line reported with its file and line and skipped.
#include "launcher/gamelist.h"

#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test gets a temporary folder with exe/ for the main games.ini and data/ for the user's one;
// the list is global, so it is reset before and after each test.
class GameListTest : public ::testing::Test {
protected:
    std::string top, main_dir, user_dir;    // the folders end in "/"

    void SetUp() override
    {
        char tmpl[] = "/tmp/halverd_gamelistXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
        main_dir = top + "/exe/";
        user_dir = top + "/data/";
        ASSERT_EQ(mkdir(main_dir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(user_dir.c_str(), 0755), 0);
        gamelist_reset();
    }

    void TearDown() override
    {
        gamelist_reset();
        ASSERT_EQ(system(("rm -rf '" + top + "'").c_str()), 0);
    }

    std::string main_file() const { return main_dir + "games.ini"; }
    std::string user_file() const { return user_dir + "games.ini"; }

    // Loads both files; what was printed.
    std::string load()
    {
        // Standard error is captured around the load so each test can compare the exact reports;
        // the count is checked afterwards through gamelist_load, which here returns the size of
        // the list already read, 0 included, rather than reading the shipped one.
        testing::internal::CaptureStderr();
        gamelist_load_dirs(main_dir.c_str(), user_dir.c_str());
        return testing::internal::GetCapturedStderr();
    }
};

// Hashes bytes into d and returns the digest as upper-case hex, two digits per byte; two holds two
// digits and snprintf's terminating NUL.
std::string digest_hex(const std::string &bytes, uint8_t d[SHA256_BYTES])
{
    sha256(bytes.data(), bytes.size(), d);
    std::string s;
    char two[3];
    for (int i = 0; i < SHA256_BYTES; i++) {
        snprintf(two, sizeof two, "%02X", d[i]);
        s += two;
    }
    return s;
}

// Spaces and the CR around year are trimmed, a repeated note replaces the earlier one, a value
// keeps any = after the first, adult=2 reads as 1, engine_fps=nan reads as 0, and the section name
// is trimmed to the id two words; an explicit empty title stays empty.
TEST_F(GameListTest, EveryKeyOfAGame)
{
    spit(main_file(),
         "# the games\n"
         "[game one]\n"
         "title=Game One\n"
         "author=Some Body\n"
         "  year = 1996  \r\n"
         "folder=games/one\n"
         "start=GO.BAT s1\n"
         "note=first line\n"
         "note=A note, = signs and all\n"
         "date=1996-05-01\n"
         "adult=2\n"
         "engine_fps=12.5\n"
         "[ game   two words  ]\n"
         "title=\n"
         "adult=0\n"
         "engine_fps=nan\n"
         "[game three]\n"
         "title=three\n");
    EXPECT_EQ(load(), "");
    // Games keep the order of their sections, so one is game 0.
    ASSERT_EQ(gamelist_load(), 3);

    const GameEntry *g = gamelist_find("one");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g, gamelist_game(0));
    EXPECT_STREQ(g->id, "one");
    EXPECT_STREQ(g->title, "Game One");
    EXPECT_STREQ(g->author, "Some Body");
    EXPECT_STREQ(g->year, "1996");
    EXPECT_STREQ(g->folder, "games/one");
    EXPECT_STREQ(g->start, "GO.BAT s1");
    EXPECT_STREQ(g->note, "A note, = signs and all");
    EXPECT_STREQ(g->date, "1996-05-01");
    EXPECT_EQ(g->adult, 1);
    EXPECT_DOUBLE_EQ(g->engine_fps, 12.5);
    EXPECT_EQ(g->nbinds, 0);

    g = gamelist_find("two words");
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->title, "");
    EXPECT_STREQ(g->author, "");
    EXPECT_EQ(g->adult, 0);
    EXPECT_EQ(g->engine_fps, 0.0);

    g = gamelist_find("three");
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->title, "three");

    // Ids are compared exactly, a null id finds nothing, and an index outside 0..count-1 gives
    // nullptr.
    EXPECT_EQ(gamelist_find("ONE"), nullptr);     // ids match exactly
    EXPECT_EQ(gamelist_find(nullptr), nullptr);
    EXPECT_EQ(gamelist_game(3), nullptr);
    EXPECT_EQ(gamelist_game(-1), nullptr);
}

TEST_F(GameListTest, BindingsKeepTheirSpellingAndMatchIgnoringCase)
{
    spit(main_file(),
         "[game b]\n"
         "bind.Jump=Space\n"
         "bind.jump=Ctrl\n"
         "bind.Jump=Alt\n"          // the same name again replaces the value
         "bind.=nothing\n");        // no input name
    EXPECT_EQ(load(), main_file() + ":5: unknown key bind.\n");
    const GameEntry *g = gamelist_find("b");
    ASSERT_NE(g, nullptr);
    // Names differing only in case are kept apart, each with its own spelling, while the exact
    // spelling repeated replaces the value: Jump ends as Alt, jump as Ctrl.
    ASSERT_EQ(g->nbinds, 2);
    EXPECT_STREQ(g->bind_names[0], "Jump");
    EXPECT_STREQ(g->bind_names[1], "jump");
    // Lookup ignores case and takes the first matching name, so all three spellings give Jump's
    // Alt, never jump's Ctrl.
    for (const char *input : {"Jump", "jump", "JUMP"})
        EXPECT_STREQ(gamelist_bind(g, input), "Alt") << input;
    EXPECT_EQ(gamelist_bind(g, "fire"), nullptr);
    // A null game gives nullptr.
    EXPECT_EQ(gamelist_bind(nullptr, "jump"), nullptr);
}

// The user's file changes the games of the main file and adds its own;
// digests and engine builds come only from the main file, silently.
TEST_F(GameListTest, UserFileUpdatesAndAdds)
{
    uint8_t main_digest[SHA256_BYTES], user_digest[SHA256_BYTES];
    std::string main_hex = digest_hex("main executable", main_digest);
    std::string user_hex = digest_hex("user executable", user_digest);
    spit(main_file(),
         "[game alpha]\n"
         "title=Alpha\n"
         "author=A. Author\n"
         "bind.jump=Space\n"
         "sha256=" + main_hex + "\n"
         "[engine 1A2B3C4D]\n"
         "layout=1 2 3 4 5 6 7 8 9 A B C D E F 10 11 12 13 14 FFFF\n");
    // The user's file overrides title and jump, adds fire and a new game beta; its sha256 lines,
    // even the bad zz, and its engine sections, even one with a short layout or an unknown key,
    // are ignored without a report.
    spit(user_file(),
         "[game alpha]\n"
         "title=Alpha (mine)\n"
         "bind.jump=Ctrl\n"
         "bind.fire=Enter\n"
         "sha256=" + user_hex + "\n"
         "sha256=zz\n"
         "[engine 99]\n"
         "layout=1\n"
         "nonsense=1\n"
         "[engine 1A2B3C4D]\n"
         "layout=0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
         "[game beta]\n"
         "folder=games/beta\n");
    EXPECT_EQ(load(), "");
    // alpha is matched by id across the two files, so they make two games, not three.
    ASSERT_EQ(gamelist_load(), 2);
    const GameEntry *a = gamelist_find("alpha");
    ASSERT_NE(a, nullptr);
    // author is kept from the main file, since the user's section has none.
    EXPECT_STREQ(a->title, "Alpha (mine)");
    EXPECT_STREQ(a->author, "A. Author");
    EXPECT_STREQ(gamelist_bind(a, "jump"), "Ctrl");
    EXPECT_STREQ(gamelist_bind(a, "fire"), "Enter");
    const GameEntry *b = gamelist_game(1);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->id, "beta");
    // beta sets no title, so its title is its id.
    EXPECT_STREQ(b->title, "beta");
    EXPECT_STREQ(b->folder, "games/beta");

    // Only the main file's digest is known.
    EXPECT_EQ(gamelist_exe_known(main_digest), 1);
    EXPECT_EQ(gamelist_exe_known(user_digest), 0);
    uint16_t slots[ENGINE_LAYOUT_SLOTS];
    // 0x99 appears only in the user's file, so it is unknown; 1A2B3C4D keeps the main file's
    // layout, not the user's zeros.
    EXPECT_EQ(gamelist_engine_layout(0x99, slots), 0);
    ASSERT_EQ(gamelist_engine_layout(0x1A2B3C4D, slots), 1);
    // Layout numbers are hex, so slot 19 holds 0x14 = 20, and FFFF is the largest a slot takes.
    EXPECT_EQ(slots[0], 1);
    EXPECT_EQ(slots[19], 0x14);
    EXPECT_EQ(slots[20], 0xFFFF);
}

// Every line that cannot be used is reported with its file and line and
// skipped; the lines around it still count.
TEST_F(GameListTest, BadLinesAreReportedAndSkipped)
{
    // hex64 is the digest whose 32 bytes are all 0xaa; hex63 is one digit short. The note plus its
    // key makes a 3005-character line.
    const std::string hex64(64, 'a'), hex63(63, 'b');
    const std::string note(3000, 'n');
    // Lines under a bad or unknown section header (6, 12, 19) are skipped silently, as are a key
    // before any section (3) and lines starting with # or ;; only the header itself is reported.
    const std::string lines[] = {
        "# a comment",                                                      // 1
        "; another",                                                        // 2
        "title=before any section",                                         // 3
        "no equals before any section",                                     // 4
        "[game good",                                                       // 5
        "title=lost",                                                       // 6
        "[game good]",                                                      // 7
        "title=Good Game",                                                  // 8
        "colour=red",                                                       // 9
        "just words",                                                       // 10
        "[gaem typo]",                                                      // 11
        "author=nobody",                                                    // 12
        "[game good]",                                                      // 13
        "sha256=" + hex63,                                                  // 14
        "sha256=" + hex63 + "g",                                            // 15
        "sha256=" + hex64 + " x",                                           // 16
        "sha256=" + hex64,                                                  // 17
        "[engine 0]",                                                       // 18
        "layout=1 2 3",                                                     // 19
        "[engine 12zz]",                                                    // 20
        "[engine 1234]",                                                    // 21
        "layout=1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20",        // 22
        "speed=1",                                                          // 23
        "about=anything at all",                                            // 24
        "[engine 5678]",                                                    // 25
        "layout=1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 and more", // 26
        "[engine 9abc]",                                                    // 27
        "layout=1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 10000 21",  // 28
        "[engine 7]",                                                       // 29
        "layout=1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20x 21",    // 30
        "[engine 123456789]",                                               // 31
        "[game]",                                                           // 32
        "[]",                                                               // 33
        "[game good]",                                                      // 34
        std::string("\x01\x02\xff\xfe junk\x7f", 10),                       // 35
        std::string("ti\0tle=cut at the NUL", 21),                          // 36
        "note=" + note,                                                     // 37
        "oops",                                                             // 38
        "[game last]",                                                      // 39
        "year=1999",                                                        // 40
    };
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    spit(main_file(), text);
    const std::string f = main_file();
    EXPECT_EQ(load(), f + ":4: not KEY=VALUE\n" +
                      f + ":5: no ]\n" +
                      f + ":9: unknown key colour\n" +
                      f + ":10: not KEY=VALUE\n" +
                      f + ":11: unknown section [gaem typo]\n" +
                      f + ":14: not a SHA-256\n" +
                      f + ":15: not a SHA-256\n" +
                      f + ":16: not a SHA-256\n" +
                      f + ":18: [engine CRC]: CRC in hex\n" +
                      f + ":20: [engine CRC]: CRC in hex\n" +
                      f + ":22: a layout is 21 hex numbers\n" +
                      f + ":23: unknown key speed\n" +
                      f + ":28: a layout is 21 hex numbers\n" +
                      f + ":30: a layout is 21 hex numbers\n" +
                      f + ":31: [engine CRC]: CRC in hex\n" +
                      f + ":32: unknown section [game]\n" +
                      f + ":33: unknown section []\n" +
                      f + ":35: not KEY=VALUE\n" +
                      f + ":36: not KEY=VALUE\n" +
                      // the pieces of line 37 after its first 1023 characters
                      f + ":37: not KEY=VALUE\n" +
                      f + ":37: not KEY=VALUE\n" +
                      f + ":38: not KEY=VALUE\n");

    ASSERT_EQ(gamelist_load(), 2);
    const GameEntry *g = gamelist_find("good");
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->title, "Good Game");
    EXPECT_STREQ(g->author, "");
    EXPECT_EQ(std::string(g->note), note.substr(0, 1023 - 5));
    ASSERT_NE(gamelist_find("last"), nullptr);
    EXPECT_STREQ(gamelist_find("last")->year, "1999");

    uint8_t d[SHA256_BYTES];
    memset(d, 0xaa, sizeof d);
    EXPECT_EQ(gamelist_exe_known(d), 1);
    memset(d, 0xbb, sizeof d);
    EXPECT_EQ(gamelist_exe_known(d), 0);

    uint16_t slots[ENGINE_LAYOUT_SLOTS];
    EXPECT_EQ(gamelist_engine_layout(0x1234, slots), 0);     // 20 numbers: never found
    EXPECT_EQ(gamelist_engine_layout(0x9abc, slots), 0);     // a number above FFFF
    EXPECT_EQ(gamelist_engine_layout(0x7, slots), 0);
    EXPECT_EQ(gamelist_engine_layout(0, slots), 0);          // bad layouts are never found
    // Text after the 21 numbers is ignored, so 5678's layout stands; each number is read as hex,
    // so for i = 9 the text 10 gives 1 × 16 + 0 = 16, which the formula below rebuilds from i.
    ASSERT_EQ(gamelist_engine_layout(0x5678, slots), 1);
    for (int i = 0; i < ENGINE_LAYOUT_SLOTS; i++)
        EXPECT_EQ(slots[i], (i + 1) / 10 * 16 + (i + 1) % 10) << i;
}

TEST_F(GameListTest, EngineLayouts)
{
    // A 0x before the CRC is accepted and leading zeros do not matter, so 00000042 and 42 name one
    // engine; spaces and tabs both separate layout numbers.
    spit(main_file(),
         "[engine 0xDEADBEEF]\n"
         "about=no layout line: every slot 0\n"
         "[engine 00000042]\n"
         "layout=  a\tb c d e f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e\n"
         "[engine 42]\n"
         "layout=1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n");
    EXPECT_EQ(load(), "");
    uint16_t slots[ENGINE_LAYOUT_SLOTS];
    // The slots are filled with FF first to show that a section with no layout line writes a zero
    // into every slot.
    memset(slots, 0xFF, sizeof slots);
    ASSERT_EQ(gamelist_engine_layout(0xDEADBEEF, slots), 1);
    for (uint16_t s : slots)
        EXPECT_EQ(s, 0);
    // The first section for 42 wins: slot 0 is 0xA, not the later 1.
    ASSERT_EQ(gamelist_engine_layout(0x42, slots), 1);       // the first of two
    EXPECT_EQ(slots[0], 0xA);
    EXPECT_EQ(slots[20], 0x1E);
    EXPECT_EQ(gamelist_engine_layout(0x43, slots), 0);
}

// Many digests in any order and case: each is found by binary search.
TEST_F(GameListTest, ManyDigestsAreFound)
{
    std::string text = "[game g]\n";
    std::vector<std::vector<uint8_t>> known;
    // Every other digest is written in lower case to show that case does not matter; known keeps
    // each digest's bytes for the lookups afterwards.
    for (int i = 0; i < 300; i++) {
        uint8_t d[SHA256_BYTES];
        std::string hex = digest_hex("executable " + std::to_string(i), d);
        if (i % 2)
            for (char &c : hex)
                c = (char)tolower(c);
        text += "sha256=" + hex + "\n";
        known.emplace_back(d, d + SHA256_BYTES);
    }
    spit(main_file(), text);
    EXPECT_EQ(load(), "");
    for (const auto &d : known)
        EXPECT_EQ(gamelist_exe_known(d.data()), 1);
    uint8_t other[SHA256_BYTES];
    // The next digest in the series was never listed and is not found.
    digest_hex("executable 300", other);
    EXPECT_EQ(gamelist_exe_known(other), 0);
}

// A thousand games: the arrays grow past their first room and every game
// keeps its place and is found by its id.
TEST_F(GameListTest, ManyGames)
{
    std::string text, user;
    // Every seventh game gets a year from the user's file, such as 197 for g7 and 1914 for g14;
    // the user's file also adds extra after the thousand.
    for (int i = 0; i < 1000; i++) {
        text += "[game g" + std::to_string(i) + "]\ntitle=Game " + std::to_string(i) + "\nbind.k" +
                std::to_string(i) + "=v\n";
        if (i % 7 == 0)
            user += "[game g" + std::to_string(i) + "]\nyear=19" + std::to_string(i % 100) + "\n";
    }
    user += "[game extra]\n";
    spit(main_file(), text);
    spit(user_file(), user);
    EXPECT_EQ(load(), "");
    // A thousand games from the main file plus extra from the user's.
    ASSERT_EQ(gamelist_load(), 1001);
    for (int i = 0; i < 1000; i++) {
        const GameEntry *g = gamelist_find(("g" + std::to_string(i)).c_str());
        ASSERT_NE(g, nullptr) << i;
        EXPECT_EQ(g, gamelist_game(i));
        EXPECT_EQ(std::string(g->title), "Game " + std::to_string(i));
        // The binding was written as k<i>, so the upper-case lookup shows matching that ignores
        // case across many games.
        EXPECT_STREQ(gamelist_bind(g, ("K" + std::to_string(i)).c_str()), "v");
        EXPECT_EQ(std::string(g->year), i % 7 ? "" : "19" + std::to_string(i % 100));
    }
    // extra comes after every game of the main file, at index 1000.
    EXPECT_EQ(gamelist_game(1000), gamelist_find("extra"));
}

// A missing main file is reported; a missing user file is silent. A folder
// or a pipe in a file's place counts as missing.
TEST_F(GameListTest, MissingFilesAndFolders)
{
    // Only the main file's absence is reported; the user file is looked for in the same load but
    // never reported.
    const std::string not_found = ": not found: no games are listed, and no program is compiled\n";
    EXPECT_EQ(load(), main_file() + not_found);
    EXPECT_EQ(gamelist_load(), 0);

    gamelist_reset();
    ASSERT_EQ(mkdir(main_file().c_str(), 0755), 0);
    // Folders in both places count as missing files.
    ASSERT_EQ(mkdir(user_file().c_str(), 0755), 0);
    EXPECT_EQ(load(), main_file() + not_found);
    EXPECT_EQ(gamelist_load(), 0);

    // A pipe in a file's place is not waited on.
    gamelist_reset();
    ASSERT_EQ(rmdir(main_file().c_str()), 0);
    ASSERT_EQ(rmdir(user_file().c_str()), 0);
    // These pipes have no writer, so a load that opened them for blocking reads would hang here;
    // passing shows the load counts them as missing instead.
    ASSERT_EQ(mkfifo(main_file().c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(user_file().c_str(), 0644), 0);
    EXPECT_EQ(load(), main_file() + not_found);
    EXPECT_EQ(gamelist_load(), 0);

    // Without the executable's folder the current folder's file is read.
    gamelist_reset();
    testing::internal::CaptureStderr();
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // top holds no games.ini, and the old folder is restored before the report is checked.
    ASSERT_EQ(chdir(top.c_str()), 0);
    gamelist_load_dirs(nullptr, nullptr);
    ASSERT_EQ(chdir(cwd), 0);
    // With no folders given, the report names the bare relative file name.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "games.ini" + not_found);
}

// The list shipped beside the executable: the demo, startable from its
// folder beside the executable, and not a single complaint.
TEST(GameListShipped, ListsTheDemo)
{
    // XDG_DATA_HOME points at a fresh empty folder, so whatever the load looks up under it finds
    // nothing.
    char tmpl[] = "/tmp/halverd_data_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("XDG_DATA_HOME", tmpl, 1);
    gamelist_reset();
    testing::internal::CaptureStderr();
    int count = gamelist_load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The shipped list must load without a single report and list at least one game.
    EXPECT_GE(count, 1);
    const GameEntry *demo = gamelist_find("demo");
    ASSERT_NE(demo, nullptr);
    // A title different from the id shows that the demo's section sets its own title.
    EXPECT_STRNE(demo->title, "demo");
    // The start program must exist at the build folder joined with the demo's folder and start, so
    // the demo's start holds just a file name.
    std::string program = std::string(HALVERD_BINARY_DIR) + "/" + demo->folder + "/" + demo->start;
    struct stat st;
    EXPECT_EQ(stat(program.c_str(), &st), 0) << program;
    gamelist_reset();
    ASSERT_EQ(system((std::string("rm -rf '") + tmpl + "'").c_str()), 0);
}

}
