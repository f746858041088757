// Game folders: every shape the search scores, what --play --dry says about
// each, the settings files play_apply leaves, and folders that try to trip
// the search up (pipes, links, loops, thousands of entries, long names).
#include "launcher/play.h"

#include "host/start.h"
#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// What the folders hold. A runner and the event manager are larger than a
// starter, which is a small MZ program naming cuemastr.exe.
const std::string runner = "MZ" + std::string(9000, 'r');
const std::string manager = "MZ" + std::string(9000, 'm');
const std::string starter = "MZ" + std::string(60, 's') + "call CUEMASTR.EXE" + std::string(60, 's');
const std::string events = "cuebox";
const std::string sound = "RIFF....WAVE";
const std::string music = "MThd";
const std::string folder = "";      // a path ending in "/": a folder

// The files of a runner game with its event manager.
Files engine_game(const std::string &at, Files more = {})
{
    Files f = {{at + "DRAVOLT.EXE", runner}, {at + "CUEMASTR.EXE", manager}, {at + "CUEBOX.BIN", events},
               {at + "DATA/", folder}};
    f.insert(f.end(), more.begin(), more.end());
    return f;
}

struct Argv {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> w) : words(std::move(w))
    {
        words.insert(words.begin(), "halverd");
        for (auto &s : words)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
};

class PlayTest : public ::testing::Test {
protected:
    std::string top, data_home;

    void SetUp() override
    {
        char tmpl[] = "/tmp/halverd_playXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
        char home[] = "/tmp/halverd_play_dataXXXXXX";
        ASSERT_NE(mkdtemp(home), nullptr);
        data_home = home;
        setenv("XDG_DATA_HOME", home, 1);
    }

    void TearDown() override
    {
        ASSERT_EQ(system(("chmod -R u+rwx '" + top + "'; rm -rf '" + top + "' '" + data_home + "'").c_str()), 0);
    }

    std::string at(const std::string &rel) const { return rel.empty() ? top : top + "/" + rel; }

    void make(const Files &files)
    {
        for (const auto &[path, bytes] : files) {
            std::string full = at(path);
            std::string dir = full.back() == '/' ? full : full.substr(0, full.rfind('/'));
            ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
            if (full.back() != '/')
                spit(full, bytes);
        }
    }

    struct Found {
        int ok;
        std::string root, program, tail, cd;
    };

    Found resolve(const std::string &dir, const char *start)
    {
        char root[PLAY_ROOT_MAX], program[PLAY_PROGRAM_MAX], tail[PLAY_TAIL_MAX];
        Found f;
        f.ok = play_resolve(dir.c_str(), start, root, sizeof root, program, sizeof program, tail, sizeof tail);
        if (f.ok) {
            f.root = root;
            f.program = program;
            f.tail = tail;
            f.cd = play_cd();
        }
        return f;
    }

    // halverd --play DIR [--start CMD] --dry: the exit code and what it said.
    std::pair<int, std::string> dry(const std::string &dir, const char *start)
    {
        std::vector<std::string> args = {"--play", dir, "--dry"};
        if (start)
            args.insert(args.end(), {"--start", start});
        Argv a(args);
        testing::internal::CaptureStderr();
        int rc = start_main((int)a.words.size(), a.ptrs.data());
        return {rc, testing::internal::GetCapturedStderr()};
    }
};

// Every shape of game folder: where the search settles, what it starts, and
// the line --play --dry prints about it.
TEST_F(PlayTest, ShapesOfGameFolders)
{
    struct Shape {
        const char *name;
        Files files;
        const char *start;
        const char *root;       // relative to the top folder; null: nothing found
        const char *program, *tail, *cd;
    } shapes[] = {
        {"runner with VRK.CMD",
         {{"DRAVOLT.EXE", runner}, {"VRK.CMD", "f qbank c x s1 j\r\n"}, {"DATA/BOOM.WAV", sound}},
         nullptr, "", "DRAVOLT.EXE", "f qbank c s1", ""},
        {"runner alone, no sound",
         {{"RUNNER.EXE", runner}, {"DATA/NOTES.TXT", "x"}},
         nullptr, "", "RUNNER.EXE", "f qbank c", ""},
        {"runner alone, sound and music found",
         {{"RUNNER.EXE", runner}, {"BOOM.WAV", sound}, {"DATA/TUNE.MID", music}},
         nullptr, "", "RUNNER.EXE", "f qbank c s1 t", ""},
        {"VRK.CMD asks for sound and music that are not there",
         {{"DRAVOLT.EXE", runner}, {"VRK.CMD", "f qbank c x s2 t"}, {"DATA/", folder}},
         nullptr, "", "DRAVOLT.EXE", "f qbank c", ""},
        {"starter program",
         engine_game("", {{"PLAY.EXE", starter}, {"DATA/TUNE.MID", music}}),
         nullptr, "", "PLAY.EXE", "", ""},
        {"PLAYSET.EXE gives way to a later starter",
         engine_game("", {{"PLAYSET.EXE", starter}, {"ZED.EXE", starter}}),
         nullptr, "", "ZED.EXE", "", ""},
        {"an earlier starter stays before PLAYSET.EXE",
         engine_game("", {{"A.EXE", starter}, {"PLAYSET.EXE", starter}}),
         nullptr, "", "A.EXE", "", ""},
        {"the toolkit's PLAYSET.EXE, too large to be a starter",
         engine_game("", {{"PLAYSET.EXE", manager}}),
         nullptr, "", "PLAYSET.EXE", "", ""},
        {"no starter at all: the runner with its VRK.CMD",
         engine_game("", {{"VRK.CMD", "f qbank c x"}}),
         nullptr, "", "DRAVOLT.EXE", "f qbank c", ""},
        {"GO.BAT passing its arguments to the runner",
         engine_game("", {{"VRK.CMD", "f qbank c x s1 t\r\n"},
                          {"GO.BAT", "@echo off\r\nDRAVOLT F QBANK C X %1 %2\r\n"},
                          {"DATA/A.WAV", sound}, {"DATA/B.MID", music}}),
         nullptr, "", "GO.BAT", "s1 t", ""},
        {"START.BAT calling the runner without %1",
         {{"DRAVOLT.EXE", runner}, {"START.BAT", "dravolt f qbank c x\r\n"}, {"DATA/", folder}},
         nullptr, "", "START.BAT", "", ""},
        {"GAME.BAT alone",
         {{"GAME.BAT", "echo hello\r\n"}},
         nullptr, "", "GAME.BAT", "", ""},
        {"GO.BAT before START.BAT",
         {{"START.BAT", "x"}, {"GO.BAT", "x"}, {"DATA/", folder}},
         nullptr, "", "GO.BAT", "", ""},
        {"whole system copy with several games",
         [] {
             Files f = {{"VRK.EXE", runner}, {"DRAVOLT.EXE", runner}, {"CUEMASTR.EXE", manager}};
             for (const auto &g : engine_game("GAMES/ALPHA/", {{"GAMES/ALPHA/ALPHA.EXE", starter}}))
                 f.push_back(g);
             for (const auto &g : Files{{"GAMES/BETA/GO.BAT", "dravolt f qbank %1"}, {"GAMES/BETA/DRAVOLT.EXE", runner},
                                        {"GAMES/BETA/DATA/", folder}, {"INSTALL/GO.BAT", "x"}})
                 f.push_back(g);
             return f;
         }(),
         nullptr, "GAMES/ALPHA", "ALPHA.EXE", "", ""},
        {"three levels down",
         {{"a/b/c/DRAVOLT.EXE", runner}, {"a/b/c/VRK.CMD", "f qbank c x"}, {"a/b/c/DATA/", folder}},
         nullptr, "a/b/c", "DRAVOLT.EXE", "f qbank c", ""},
        {"four levels down is too deep",
         {{"a/b/c/d/DRAVOLT.EXE", runner}, {"a/b/c/d/DATA/", folder}},
         nullptr, nullptr, nullptr, nullptr, nullptr},
        {"DATA folders are not searched",
         {{"DATA/DRAVOLT.EXE", runner}, {"x/DATA/GO.BAT", "x"}},
         nullptr, nullptr, nullptr, nullptr, nullptr},
        {"an INSTALL copy loses to the game",
         {{"GO.BAT", "x"}, {"DATA/", folder}, {"INSTALL/GO.BAT", "x"}, {"INSTALL/DATA/", folder}},
         nullptr, "", "GO.BAT", "", ""},
        {"a game on DISK1 only",
         {{"DISK1/GO.BAT", "x"}, {"DISK1/DATA/", folder}},
         nullptr, "DISK1", "GO.BAT", "", ""},
        {"s1 in VRK.CMD wins a tie, and is dropped without sound files",
         {{"A/DRAVOLT.EXE", runner}, {"A/VRK.CMD", "f qbank c"}, {"A/DATA/", folder},
          {"B/DRAVOLT.EXE", runner}, {"B/VRK.CMD", "f qbank c s1"}, {"B/DATA/", folder}},
         nullptr, "B", "DRAVOLT.EXE", "f qbank c", ""},
        {"names in lower case keep their spelling",
         {{"dravolt.exe", runner}, {"vrk.cmd", "f qbank c x"}, {"data/", folder}},
         nullptr, "", "dravolt.exe", "f qbank c", ""},
        {"the start program found at the top, without DATA",
         {{"GO.BAT", "x"}, {"PLAY.EXE", "x"}},
         "play.exe -fast", "", "PLAY.EXE", "-fast", ""},
        {"the start program one folder down",
         {{"SUB/PLAY.EXE", "x"}, {"SUB/DATA/", folder}},
         "SUB\\PLAY.EXE -x 2", "", "PLAY.EXE", "-x 2", "\\SUB"},
        {"a start program below, without DATA, loses to a runner game with DATA",
         [] {
             Files f = engine_game("a/b/c/", {{"a/b/c/PLAY.EXE", starter}});
             f.push_back({"x/TOOL.EXE", "x"});
             return f;
         }(),
         "TOOL.EXE", "a/b/c", "PLAY.EXE", "", ""},
        {"a start program found nowhere is started from the folder",
         {{"README.TXT", "x"}},
         "NOWHERE.EXE a b", "", "NOWHERE.EXE", "a b", ""},
        {"a start command of blanks is none",
         {{"README.TXT", "x"}},
         "  ", nullptr, nullptr, nullptr, nullptr},
        {"nothing to start",
         {{"README.TXT", "x"}, {"DOCS/MANUAL.TXT", "x"}},
         nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(system(("rm -rf '" + top + "' && mkdir '" + top + "'").c_str()), 0);
        make(s.files);
        Found f = resolve(top + "/", s.start);
        auto [rc, said] = dry(top, s.start);
        if (!s.root) {
            EXPECT_EQ(f.ok, 0);
            EXPECT_EQ(rc, EXIT_START_FAILED);
            EXPECT_EQ(said, "no game found in " + top +
                                " (no VRK.CMD with DRAVOLT.EXE, GO.BAT, START.BAT or DRAVOLT.EXE)\n");
            continue;
        }
        ASSERT_EQ(f.ok, 1);
        EXPECT_EQ(f.root, at(s.root));
        EXPECT_EQ(f.program, s.program);
        EXPECT_EQ(f.tail, s.tail);
        EXPECT_EQ(f.cd, s.cd);
        EXPECT_EQ(rc, EXIT_OK);
        EXPECT_EQ(said, "play: " + std::string(s.program) + " in " + at(s.root) + " " + s.tail + "\n");
    }
}

// The settings files after play_apply, for a runner game with a starter:
// VRK.CFG's sound and music switches follow the files that are there and
// nothing else of it changes; VRK.CMD gets the runner's command unless its
// words already are that command. Unchanged files are not written at all.
TEST_F(PlayTest, ApplyBringsTheSettingsInLine)
{
    struct Case {
        const char *name;
        int wav, mid;
        std::string cfg_before;   // "": no VRK.CFG
        std::string cfg_after;    // "": left as it was, not written
        std::string cmd_before;   // "": no VRK.CMD
        std::string cmd_after;    // "": left as it was, not written
    } cases[] = {
        {"sound and music turned on", 1, 1, "0,0,5,6\r\n", "1,1,5,6\r\n", "", "f qbank c x s1 t "},
        {"music turned off", 1, 0, "2,3,5,6\r\n", "2,0,5,6\r\n", "f qbank c x s1 t\r\n", "f qbank c x s1 \r\n"},
        {"both turned off", 0, 0, "1,1,5,6\r\n", "0,0,5,6\r\n", "f qbank c x", ""},
        {"already in line: nothing written", 1, 1, "1,1,5,6\r\n", "", "F  QBANK\tc X s1 T \r\n", ""},
        {"a switch's own value is kept", 1, 1, "7,3,5,6", "", "f qbank c x s1 t", ""},
        {"spacing and the rest of the file kept", 1, 1,
         std::string(" 0, 0,  5,6;keep this\r\nsecond line\r\n\x1a after the end", 48),
         std::string(" 1, 1,  5,6;keep this\r\nsecond line\r\n\x1a after the end", 48), "", "f qbank c x s1 t "},
        {"a long rest kept", 1, 0, "0,0,1,2" + std::string(600, 'r'), "1,0,1,2" + std::string(600, 'r'), "", "f qbank c x s1 "},
        {"not numbers: left alone", 1, 1, "hello\r\n", "", "", "f qbank c x s1 t "},
        {"three numbers: left alone", 0, 0, "1,1,5\r\n", "", "", "f qbank c x "},
        {"a blank before a comma: left alone", 0, 0, "1 ,1,5,6", "", "", "f qbank c x "},
        {"binary junk: left alone", 0, 0, std::string("1,1,5,6\0\x01", 9), "", "", "f qbank c x "},
        {"a number too large: left alone", 0, 0, "99999999999,1,5,6", "", "", "f qbank c x "},
        {"VRK.CMD: s1 dropped without sound files, its other lines kept", 0, 0, "", "",
         "f qbank c x s1\r\nsecond\r\n", "f qbank c x \r\nsecond\r\n"},
        {"VRK.CMD: options alone get the runner's words", 1, 1, "", "", "s1 t j", "f qbank c x s1 t "},
        {"VRK.CMD: x added when missing", 0, 1, "", "", "f qbank c t", "f qbank c t x "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(system(("rm -rf '" + top + "' && mkdir '" + top + "'").c_str()), 0);
        Files files = engine_game("", {{"PLAY.EXE", starter}, {"OPSEQS.BIN", "compiled"}});
        if (c.wav)
            files.push_back({"DATA/BOOM.WAV", sound});
        if (c.mid)
            files.push_back({"TUNE.MID", music});
        if (!c.cfg_before.empty())
            files.push_back({"VRK.CFG", c.cfg_before});
        if (!c.cmd_before.empty())
            files.push_back({"VRK.CMD", c.cmd_before});
        make(files);
        struct stat cfg_was = {}, cmd_was = {};
        stat(at("VRK.CFG").c_str(), &cfg_was);
        stat(at("VRK.CMD").c_str(), &cmd_was);

        ASSERT_EQ(resolve(top, nullptr).program, "PLAY.EXE");
        play_apply();

        EXPECT_EQ(access(at("OPSEQS.BIN").c_str(), F_OK), -1);
        struct stat now = {};
        if (!c.cfg_before.empty()) {
            EXPECT_EQ(slurp(at("VRK.CFG")), c.cfg_after.empty() ? c.cfg_before : c.cfg_after);
            ASSERT_EQ(stat(at("VRK.CFG").c_str(), &now), 0);
            if (c.cfg_after.empty()) {
                EXPECT_EQ(now.st_ino, cfg_was.st_ino);
            }
        }
        EXPECT_EQ(slurp(at("VRK.CMD")), c.cmd_after.empty() ? c.cmd_before : c.cmd_after);
        ASSERT_EQ(stat(at("VRK.CMD").c_str(), &now), 0);
        if (c.cmd_after.empty()) {
            EXPECT_EQ(now.st_ino, cmd_was.st_ino);
        }
        // Nothing is left behind beside them.
        EXPECT_EQ(system(("ls -A '" + top + "' | grep -q halverd").c_str()) == 0, false);
    }
}

// Only runner games with their event manager have their settings changed;
// OPSEQS.BIN goes in every case. Without a choice nothing happens.
TEST_F(PlayTest, ApplyLeavesOtherGamesSettings)
{
    make({{"DRAVOLT.EXE", runner}, {"DATA/", folder}, {"VRK.CFG", "1,1,5,6"}, {"VRK.CMD", "f qbank c s1"},
          {"OPSEQS.BIN", "x"}});
    ASSERT_EQ(resolve(top, nullptr).tail, "f qbank c");
    play_apply();
    EXPECT_EQ(slurp(at("VRK.CFG")), "1,1,5,6");
    EXPECT_EQ(slurp(at("VRK.CMD")), "f qbank c s1");
    EXPECT_EQ(access(at("OPSEQS.BIN").c_str(), F_OK), -1);

    spit(at("OPSEQS.BIN"), "x");
    EXPECT_EQ(resolve(top + "/nowhere", nullptr).ok, 0);
    play_apply();
    EXPECT_EQ(access(at("OPSEQS.BIN").c_str(), F_OK), 0);
}

// NOISES.TXT names the sound files of the game's events. When one is
// missing, only a runner that copes with that keeps the sound on.
TEST_F(PlayTest, MissingNoisesTurnTheSoundOff)
{
    const std::string noises = "; event sounds\r\n1 2 boom.wav\r\n3 4 GONE.WAV ; missing\r\n";
    const std::string copes = "MZ" + std::string(5000, 'r') + "lootbag.txt" + std::string(5000, 'r');
    struct Case {
        const char *name;
        std::string noises, dravolt, runner_exe;   // runner_exe "": no RUNNER.EXE
        int sound;
    } cases[] = {
        {"a sound file missing", noises, runner, "", 0},
        {"the runner copes with that", noises, copes, "", 1},
        {"RUNNER.EXE copes with that", noises, runner, copes, 1},
        {"every sound file there", "1 2 boom.wav\r\n3 4 BOOM.WAV\r\n", runner, "", 1},
        {"lines without three words are no sounds", "1 GONE.WAV\r\n; 1 2 GONE.WAV\r\n", runner, "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(system(("rm -rf '" + top + "' && mkdir '" + top + "'").c_str()), 0);
        Files files = {{"DRAVOLT.EXE", c.dravolt}, {"CUEMASTR.EXE", manager}, {"CUEBOX.BIN", events},
                       {"PLAY.EXE", starter}, {"DATA/BOOM.WAV", sound}, {"DATA/NOISES.TXT", c.noises},
                       {"VRK.CFG", "1,0,0,0\r\n"}, {"VRK.CMD", "f qbank c x s1"}};
        if (!c.runner_exe.empty())
            files.push_back({"RUNNER.EXE", c.runner_exe});
        make(files);
        ASSERT_EQ(resolve(top, nullptr).ok, 1);
        play_apply();
        EXPECT_EQ(slurp(at("VRK.CFG")), c.sound ? "1,0,0,0\r\n" : "0,0,0,0\r\n");
        EXPECT_EQ(slurp(at("VRK.CMD")), c.sound ? "f qbank c x s1" : "f qbank c x ");
    }
}

TEST(PlayOptions, SoundMusicAndModes)
{
    struct Row {
        const char *text;
        int mode, sound, music;
        const char *want;
    } rows[] = {
        {"f qbank c x s1 t j", OPTIONS_COMMAND, 1, 1, "f qbank c x s1 t"},
        {"f qbank c x s1 t j", OPTIONS_COMMAND, 0, 0, "f qbank c x"},
        {"f qbank c x s1 t j", OPTIONS_RUNNER, 1, 1, "f qbank c s1 t"},
        {"f qbank c x s1 t j", OPTIONS_BATCH, 1, 1, "s1 t"},
        {"F QBANK C X J", OPTIONS_BATCH, 0, 0, ""},
        {"", OPTIONS_RUNNER, 1, 1, "s1 t"},
        {"", OPTIONS_RUNNER, 0, 0, ""},
        {"f qbank S3 c", OPTIONS_RUNNER, 1, 0, "f qbank S3 c"},     // a sound option of its own
        {"f qbank c sx", OPTIONS_RUNNER, 0, 0, "f qbank c sx"},     // no digit: not a sound option
        {"f\tqbank   c  T", OPTIONS_RUNNER, 0, 1, "f qbank c T"},
        {"f qbank c\r\ns1 t", OPTIONS_COMMAND, 0, 0, "f qbank c"},  // the first line only
        {"f qbank\x1a s1", OPTIONS_COMMAND, 1, 0, "f qbank s1"},
    };
    for (const Row &r : rows) {
        char out[PLAY_TAIL_MAX];
        play_with_sound(r.text, out, r.mode, r.sound, r.music);
        EXPECT_STREQ(out, r.want) << r.text << " mode " << r.mode;
    }
    // Words that would pass 255 characters are left out.
    std::string many;
    for (int i = 0; i < 100; i++)
        many += "ab ";
    char out[PLAY_TAIL_MAX];
    play_with_sound(many.c_str(), out, OPTIONS_COMMAND, 1, 1);
    EXPECT_LE(strlen(out), 255u);
    EXPECT_EQ(std::string(out).substr(0, 6), "ab ab ");
}

TEST(PlayOptions, Words)
{
    struct Row {
        std::string text;
        const char *want;
    } rows[] = {
        {"  f  qbank\tc x  \r\nsecond", "f qbank c x"},
        {"", ""},
        {"   ", ""},
        {"a\x1a b", "a"},
        {std::string(600, 'w'), nullptr},
    };
    for (const Row &r : rows) {
        char out[512];
        play_words(r.text.c_str(), out);
        if (r.want)
            EXPECT_STREQ(out, r.want) << r.text;
        else
            EXPECT_EQ(strlen(out), 511u);
    }
}

// Pipes, links, loops, thousands of entries and long names: the search ends,
// stays inside the folder and finds what it can.
TEST_F(PlayTest, HostileFolders)
{
    char other_tmpl[] = "/tmp/halverd_play_otherXXXXXX";
    ASSERT_NE(mkdtemp(other_tmpl), nullptr);
    const std::string other = other_tmpl;
    spit(other + "/DRAVOLT.EXE", runner);
    ASSERT_EQ(mkdir((other + "/DATA").c_str(), 0755), 0);
    spit(other + "/VRK.CFG", "0,0,0,0");
    spit(other + "/VRK.CMD", "outside");

    // A linked folder, a link loop and a linked runner are not followed.
    ASSERT_EQ(symlink(other.c_str(), at("elsewhere").c_str()), 0);
    ASSERT_EQ(symlink(top.c_str(), at("loop").c_str()), 0);
    ASSERT_EQ(symlink((other + "/DRAVOLT.EXE").c_str(), at("DRAVOLT.EXE").c_str()), 0);
    EXPECT_EQ(resolve(top, nullptr).ok, 0);

    // Pipes read like missing files: nothing waits for a writer.
    ASSERT_EQ(mkfifo(at("GO.BAT").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(at("VRK.CMD").c_str(), 0644), 0);
    EXPECT_EQ(resolve(top, nullptr).ok, 0);

    // A runner game whose settings files are links out of the folder, or a
    // pipe: they are left alone.
    make(engine_game("game/", {{"game/PLAY.EXE", starter}, {"game/DATA/BOOM.WAV", sound}}));
    ASSERT_EQ(symlink((other + "/VRK.CFG").c_str(), at("game/VRK.CFG").c_str()), 0);
    ASSERT_EQ(symlink((other + "/VRK.CMD").c_str(), at("game/VRK.CMD").c_str()), 0);
    Found f = resolve(top, nullptr);
    EXPECT_EQ(f.root, at("game"));
    play_apply();
    EXPECT_EQ(slurp(other + "/VRK.CFG"), "0,0,0,0");
    EXPECT_EQ(slurp(other + "/VRK.CMD"), "outside");
    ASSERT_EQ(unlink(at("game/VRK.CMD").c_str()), 0);
    ASSERT_EQ(mkfifo(at("game/VRK.CMD").c_str(), 0644), 0);
    play_apply();
    struct stat st;
    ASSERT_EQ(lstat(at("game/VRK.CMD").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A folder that cannot be read counts as empty (when permissions apply).
    ASSERT_EQ(mkdir(at("locked").c_str(), 0), 0);
    EXPECT_EQ(resolve(top, nullptr).root, at("game"));

    // The folder given may itself be a link.
    const std::string link = other + "/to_game";
    ASSERT_EQ(symlink(at("game").c_str(), link.c_str()), 0);
    EXPECT_EQ(resolve(link, nullptr).root, link);

    // A folder, a file, a path too long, a missing folder: nothing found.
    EXPECT_EQ(resolve(at("game/CUEBOX.BIN"), nullptr).ok, 0);
    EXPECT_EQ(resolve(std::string(2000, 'd'), nullptr).ok, 0);
    EXPECT_EQ(resolve(at("missing"), nullptr).ok, 0);
    ASSERT_EQ(system(("rm -rf '" + other + "'").c_str()), 0);
}

// Thousands of files in the game folder and in its DATA folder: the sound
// file among them is seen wherever the listing puts it.
TEST_F(PlayTest, ThousandsOfEntries)
{
    make({{"RUNNER.EXE", runner}, {"DATA/", folder}});
    for (int i = 0; i < 3000; i++)
        spit(at("FILE" + std::to_string(i) + ".DAT"), "");
    for (int i = 0; i < 5000; i++)
        spit(at("DATA/M" + std::to_string(i) + ".OBJ"), "");
    spit(at("DATA/ZZZZ.WAV"), sound);
    Found f = resolve(top, nullptr);
    EXPECT_EQ(f.program, "RUNNER.EXE");
    EXPECT_EQ(f.tail, "f qbank c s1");
}

// Names longer than 63 characters are left out; folders whose path would
// pass 1023 characters are not entered.
TEST_F(PlayTest, LongNames)
{
    const std::string long_name(200, 'L');
    make({{long_name + "/DRAVOLT.EXE", runner}, {long_name + "/DATA/", folder}});
    EXPECT_EQ(resolve(top, nullptr).ok, 0);

    // A top folder near the limit: a game one level down would pass it.
    std::string deep = top;
    while (deep.size() < 980)
        deep += "/" + std::string(60, 'p');
    ASSERT_EQ(system(("mkdir -p '" + deep + "'").c_str()), 0);
    const std::string sub = deep + "/" + std::string(60, 'g');
    ASSERT_EQ(system(("mkdir -p '" + sub + "/DATA'").c_str()), 0);
    spit(sub + "/DRAVOLT.EXE", runner);
    EXPECT_EQ(resolve(deep, nullptr).ok, 0);
    spit(deep + "/GO.BAT", "x");
    EXPECT_EQ(resolve(deep, nullptr).program, "GO.BAT");
}

}
