// halverd.cfg: every key read and written, the values' limits, the lines
// the launcher does not know kept in order through a save, and the binding
// lines the controls editor changes.
#include "launcher/cfg.h"

#include "launcher/gamelist.h"
#include "p3d/modctl.h"

#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

// Each test gets a fresh temporary folder holding a games.ini of three games, so the cfg code sees
// the ids one, two and three in that order, and folder[i] belongs to the i-th of them.
class CfgTest : public ::testing::Test {
protected:
    std::string dir;            // ends in "/"
    CfgSettings s;

    void SetUp() override
    {
        char tmpl[] = "/tmp/halverd_cfgXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
        gamelist_reset();
        spit(dir + "games.ini", "[game one]\n[game two]\n[game three]\n");
        // The 3 passed to cfg_defaults must match the three sections here; folder[1] is "two" only
        // because gamelist_load_dirs keeps the sections in file order.
        ASSERT_EQ(gamelist_load_dirs(dir.c_str(), nullptr), 3);
        cfg_defaults(&s, 3);
    }

    void TearDown() override
    {
        // The game list is global, so it is cleared here as well as in SetUp, before the folder it
        // was read from is removed.
        gamelist_reset();
        ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    }

    std::string path() const { return dir + "halverd.cfg"; }

    // Writes text as the whole file and resets s to defaults first, so every call starts from the
    // same values; it returns cfg_read's result, 1 when the file was read.
    int read(const std::string &text)
    {
        spit(path(), text);
        cfg_defaults(&s, 3);
        return cfg_read(path().c_str(), &s);
    }
};

// Every text cfg_text makes starts with this line, so each expected text below begins with it.
const char heading[] = "# halverd.cfg - the data folder of each game (written by the Halverd launcher)\n";

// With no file cfg_read returns 0 and leaves the defaults; saving them writes only the heading and
// an empty selected=, because each value at its default is left out.
TEST_F(CfgTest, DefaultsWriteOnlyTheSelection)
{
    EXPECT_EQ(cfg_read(path().c_str(), &s), 0);     // no file
    EXPECT_EQ(s.mouse_q, 4);
    EXPECT_EQ(s.volume_t, 10);
    EXPECT_EQ(s.engine_n, 4);
    EXPECT_EQ(s.sort_mode, SORT_NAME);
    EXPECT_EQ(cfg_text(s), std::string(heading) + "selected=\n");
}

TEST_F(CfgTest, RoundTripKeepsUnknownLinesInOrder)
{
    const std::string text =
        "# my settings\n"
        "selected=two\n"
        "bind.all.mouse1=pickup\n"
        "\n"
        "start_maximized=5\n"
        "some other line\n"
        "game.two=/games/two\n"
        "game.gone=/games/gone\n"           // not in the game list: kept
        "show_adult=1\n"
        "start_fullscreen=1\n"
        "sort=author\n"
        "window=odd=value\r\n"
        "mouse_sensitivity=1.5\n"
        "volume=55\n"
        "engine_fps=35\n"
        "bind.two.w=up";                    // no line end at the end
    // start_maximized=5 reads as 1, volume=55 as 6 tenths and mouse_sensitivity=1.5 as step 6 (6 ×
    // 0.25); the blank line is dropped, the CR of the window line is cut, and the last line counts
    // though it has no line end.
    ASSERT_EQ(read(text), 1);
    EXPECT_EQ(s.selected, "two");
    EXPECT_EQ(s.start_max, 1);
    EXPECT_EQ(s.start_full, 1);
    EXPECT_EQ(s.sort_mode, SORT_AUTHOR);
    EXPECT_EQ(s.mouse_q, 6);
    EXPECT_EQ(s.volume_t, 6);
    EXPECT_EQ(s.engine_n, 6);
    EXPECT_EQ(s.show_adult, 1);
    // There is no game.one line, so the first folder stays empty; game.gone names no listed game
    // and so goes to other.
    EXPECT_EQ(s.folder[0], "");
    EXPECT_EQ(s.folder[1], "/games/two");

    // Change, save, read again.
    s.folder[2] = "/games/three";
    s.selected = "three";
    s.start_max = 0;
    cfg_bind_set(&s, "three", "e", "f");
    // The saved text puts the known keys first in a fixed order, leaving out those at their
    // defaults (start_maximized=0 vanishes), then a game.<id> line for each non-empty folder in
    // list order, then the kept lines in their old order, and the new binding last; show_adult=1
    // stays where it was among the kept lines.
    ASSERT_EQ(cfg_write(path().c_str(), s), 1);
    const std::string saved = std::string(heading) +
        "selected=three\n"
        "start_fullscreen=1\n"
        "sort=author\n"
        "mouse_sensitivity=1.50\n"
        "volume=60\n"
        "engine_fps=35\n"
        "game.two=/games/two\n"
        "game.three=/games/three\n"
        "bind.all.mouse1=pickup\n"
        "some other line\n"
        "game.gone=/games/gone\n"
        "show_adult=1\n"
        "window=odd=value\n"
        "bind.two.w=up\n"
        "bind.three.e=f\n";
    EXPECT_EQ(slurp(path()), saved);
    CfgSettings again;
    cfg_defaults(&again, 3);
    ASSERT_EQ(cfg_read(path().c_str(), &again), 1);
    // Reading the saved file and making its text again gives the same bytes, so a second save
    // changes nothing.
    EXPECT_EQ(cfg_text(again), saved);
    EXPECT_EQ(again.other, s.other);
}

TEST_F(CfgTest, ValuesAndTheirLimits)
{
    // Each line is read alone over the defaults; written is the one line saved after the
    // selection, "" when the value read equals the default. Volume is kept in tenths, rounded and
    // clamped to 0..10: 55 gives 6 and is written as 60, 94 gives 9, -14 gives -1.4 and is clamped
    // to 0, and 104 gives 10, the default. A value that is not a number leaves the default.
    struct Case {
        const char *line;
        int mouse_q, volume_t, engine_n;
        const char *written;            // the line written back, "" none
    } cases[] = {
        {"volume=55", 4, 6, 4, "volume=60"},
        {"volume=-14", 4, 0, 4, "volume=0"},
        {"volume=-15", 4, 0, 4, "volume=0"},
        {"volume=104", 4, 10, 4, ""},
        {"volume=150", 4, 10, 4, ""},
        {"volume=94", 4, 9, 4, "volume=90"},
        {"volume=loud", 4, 10, 4, ""},
        {"engine_fps=70", 4, 10, 7, "engine_fps=70"},
        {"engine_fps=5", 4, 10, 1, "engine_fps=10"},
        {"engine_fps=1000", 4, 10, 7, "engine_fps=70"},
        {"engine_fps=12", 4, 10, 2, "engine_fps=11.6667"},
        {"engine_fps=17.5", 4, 10, 4, ""},
        {"engine_fps=0", 4, 10, 4, ""},
        {"engine_fps=-3", 4, 10, 4, ""},
        {"mouse_sensitivity=0.1", 1, 10, 4, "mouse_sensitivity=0.25"},
        {"mouse_sensitivity=2.5", 10, 10, 4, "mouse_sensitivity=2.50"},
        {"mouse_sensitivity=9", 10, 10, 4, "mouse_sensitivity=2.50"},
        {"mouse_sensitivity=0.3", 1, 10, 4, "mouse_sensitivity=0.25"},
        {"mouse_sensitivity=1.0", 4, 10, 4, ""},
    };
    // Engine steps run from 1 (10 per second) to 7 (70): 12 lands on step 2 and is written back as
    // 11.6667, 17.5 is step 4, the default. Mouse steps are quarters from 0.25 to 2.50, so 0.3
    // rounds to step 1 and 9 is clamped to step 10.
    for (const Case &c : cases) {
        ASSERT_EQ(read(std::string(c.line) + "\n"), 1) << c.line;
        EXPECT_EQ(s.mouse_q, c.mouse_q) << c.line;
        EXPECT_EQ(s.volume_t, c.volume_t) << c.line;
        EXPECT_EQ(s.engine_n, c.engine_n) << c.line;
        // Even a value that cannot be used, such as volume=loud or engine_fps=0, is taken up by
        // its key and not kept among the other lines.
        EXPECT_TRUE(s.other.empty()) << c.line;
        std::string expect = std::string(heading) + "selected=\n" + (c.written[0] ? std::string(c.written) + "\n" : "");
        EXPECT_EQ(cfg_text(s), expect) << c.line;
    }
    // Every engine setting written is read back as itself.
    for (int n = ENGINE_N_MIN; n <= ENGINE_N_MAX; n++) {
        CfgSettings t;
        cfg_defaults(&t, 3);
        t.engine_n = n;
        // Each step's written value must land on the same step when read back, which holds for
        // rounded values such as 11.6667; at the default step nothing is written and the default
        // stands.
        spit(path(), cfg_text(t));
        cfg_defaults(&s, 3);
        cfg_read(path().c_str(), &s);
        EXPECT_EQ(s.engine_n, n);
    }
    // The sort value matches ignoring case; the unknown colour that follows leaves the year
    // already read.
    ASSERT_EQ(read("sort=YEAR\nsort=colour\n"), 1);
    EXPECT_EQ(s.sort_mode, SORT_YEAR);
}

TEST_F(CfgTest, BadLinesAreKeptWhole)
{
    // The bytes include a NUL, so the string is built with an explicit length, sizeof less the
    // array's own terminator.
    static const char junk_bytes[] = "bin\0ary\x01\xff=junk";
    std::string junk(junk_bytes, sizeof junk_bytes - 1);
    // The folder is 1024 characters, one over the 1023 allowed, and the last two lines carry no
    // usable key.
    std::string text = "game.one=" + std::string(1024, 'f') + "\n" + junk + "\nno equals sign\n=\n";
    spit(path(), text);
    testing::internal::CaptureStderr();
    ASSERT_EQ(cfg_read(path().c_str(), &s), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "launcher: " + path() + ":1: a folder of more than 1023 characters is kept as it is\n");
    EXPECT_EQ(s.folder[0], "");
    // The too-long folder line is kept whole in other with the three lines after it, and the junk
    // line keeps its NUL byte.
    ASSERT_EQ(s.other.size(), 4u);
    EXPECT_EQ(s.other[1], junk);
    ASSERT_EQ(cfg_write(path().c_str(), s), 1);
    // Saving writes all four lines back byte for byte after the selection.
    EXPECT_EQ(slurp(path()), std::string(heading) + "selected=\n" + text);

    // A folder of exactly 1023 characters is a folder.
    ASSERT_EQ(read("game.one=" + std::string(1023, 'f') + "\n"), 1);
    EXPECT_EQ(s.folder[0].size(), 1023u);
}

TEST_F(CfgTest, AFolderInPlaceOfTheFile)
{
    // With a folder at the file's path, reading returns -1 with a message, and writing returns 0
    // and leaves the folder alone, as it does for a path under a missing folder and for an empty
    // path.
    ASSERT_EQ(mkdir(path().c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cfg_read(path().c_str(), &s), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: cannot read " + path() + "\n");
    EXPECT_EQ(cfg_write(path().c_str(), s), 0);
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(cfg_write((dir + "missing/halverd.cfg").c_str(), s), 0);
    EXPECT_EQ(cfg_write("", s), 0);
}

TEST_F(CfgTest, BindingLines)
{
    // A binding line is bind.<game>.<input>=<value>; the prefix must be lower case, while game and
    // input match ignoring case, and the game must be a whole segment, so oneandmore is not one.
    ASSERT_EQ(read("bind.all.w=up\n"
                   "BIND.all.w=down\n"                  // not a binding line
                   "bind.One.W = kp8  # walk\n"
                   "bind.one.inv.a=left\n"
                   "bind.one.w=kp9\n"
                   "bind.one.menu.q=esc\n"
                   "bind.one.jump=space\n"              // no key name
                   "bind.oneandmore.w=x\n"),
              1);
    std::string v;
    // Of several lines for the same game and input the last wins; nullptr means there is no such
    // line.
    EXPECT_STREQ(cfg_bind_get(s, "one", "w", &v), "kp9");      // the last line
    EXPECT_STREQ(cfg_bind_get(s, "ALL", "W", &v), "up");
    EXPECT_EQ(cfg_bind_get(s, "two", "w", &v), nullptr);

    // The context comes from the input's prefix: inv. for the inventory, menu. for the menu, none
    // for play. W is spelled as in its line, and jump, not a key name, is in no list.
    EXPECT_EQ(cfg_bind_inputs(s, "one", CTX_PLAY), std::vector<std::string>({"W"}));
    EXPECT_EQ(cfg_bind_inputs(s, "one", CTX_INVENTORY), std::vector<std::string>({"inv.a"}));
    EXPECT_EQ(cfg_bind_inputs(s, "one", CTX_MENU), std::vector<std::string>({"menu.q"}));

    // Setting replaces the first line and drops the later ones.
    cfg_bind_set(&s, "ONE", "w", "kp5");
    EXPECT_EQ(s.other, std::vector<std::string>({"bind.all.w=up", "BIND.all.w=down", "bind.ONE.w=kp5",
                                                 "bind.one.inv.a=left", "bind.one.menu.q=esc",
                                                 "bind.one.jump=space", "bind.oneandmore.w=x"}));
    // With no matching line the binding is added at the end; removing matches the input ignoring
    // case.
    cfg_bind_set(&s, "two", "mouse1", "none");
    EXPECT_EQ(s.other.back(), "bind.two.mouse1=none");
    cfg_bind_remove(&s, "two", "MOUSE1");
    EXPECT_EQ(s.other.back(), "bind.oneandmore.w=x");

    // Resetting a context leaves the others and the lines of no key.
    cfg_bind_reset(&s, "one", CTX_PLAY);
    EXPECT_EQ(s.other, std::vector<std::string>({"bind.all.w=up", "BIND.all.w=down", "bind.one.inv.a=left",
                                                 "bind.one.menu.q=esc", "bind.one.jump=space",
                                                 "bind.oneandmore.w=x"}));
    // The menu line goes next, which moves jump to index 3.
    cfg_bind_reset(&s, "one", CTX_MENU);
    EXPECT_EQ(s.other.size(), 5u);
    EXPECT_EQ(s.other[3], "bind.one.jump=space");
}

}  // namespace
