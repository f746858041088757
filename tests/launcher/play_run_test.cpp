// Games started from their folders, for real: the player run with --play
// on folders holding the test starter program (STARTER.EXE prints its
// command tail and current directory and exits with 7), the launcher's
// play_game, and the game selection of set_game and --game.
#include "host/start.h"

#include "host/host.h"
#include "launcher/gamelist.h"
#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string starter_program = std::string(HALVERD_DOS_DIR) + "/STARTER.EXE";

class PlayRunTest : public ::testing::Test {
protected:
    std::string top, data_home;
    // The data folder is looked up once per process (by the first
    // set_game), so every test of the suite shares one, its files removed
    // between them.
    static inline std::string suite_home;

    static void SetUpTestSuite()
    {
        char home[] = "/tmp/halverd_play_dataXXXXXX";
        if (mkdtemp(home))
            suite_home = home;
        setenv("XDG_DATA_HOME", suite_home.c_str(), 1);
    }

    static void TearDownTestSuite() { (void)system(("rm -rf '" + suite_home + "'").c_str()); }

    void SetUp() override
    {
        ASSERT_FALSE(suite_home.empty());
        char tmpl[] = "/tmp/halverd_play_runXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
        data_home = suite_home;
        // Its folders stay: SDL made the data folder only on the first look.
        ASSERT_EQ(system(("find '" + data_home + "' -type f -delete").c_str()), 0);
    }

    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + top + "'").c_str()), 0); }

    void put(const std::string &rel, const std::string &bytes)
    {
        std::string full = top + "/" + rel;
        ASSERT_EQ(system(("mkdir -p '" + full.substr(0, full.rfind('/')) + "'").c_str()), 0);
        if (full.back() != '/')
            spit(full, bytes);
    }

    void put_starter(const std::string &rel)
    {
        put(rel, "");
        ASSERT_EQ(system(("cp '" + starter_program + "' '" + top + "/" + rel + "'").c_str()), 0);
    }

    struct Run {
        int code;
        std::string out, err;
    };

    // The player, headless, with these arguments; from the folder above.
    Run player(const std::string &args)
    {
        std::string out = data_home + "/out", err = data_home + "/err";
        std::string cmd = "cd / && XDG_DATA_HOME='" + data_home + "' '" HALVERD_BINARY_DIR "/halverd' --headless " +
                          args + " >'" + out + "' 2>'" + err + "'";
        int status = system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    }
};

// A runner game with its starter: the starter runs, the sound that is there
// is switched on in VRK.CFG, VRK.CMD gets the runner's command and the old
// OPSEQS.BIN is gone.
TEST_F(PlayRunTest, RunnerGameStartsItsStarter)
{
    put("DRAVOLT.EXE", "MZ" + std::string(9000, 'r'));
    put("CUEMASTR.EXE", "MZ" + std::string(9000, 'm'));
    put("CUEBOX.BIN", "events");
    put_starter("STARTER.EXE");
    put("DATA/BOOM.WAV", "RIFF");
    put("VRK.CFG", "0,0,1,1\r\n");
    put("OPSEQS.BIN", "old");
    Run r = player("--play '" + top + "'");
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(r.out, "tail:\r\ncd: \\\r\n");
    EXPECT_NE(r.err.find("play: STARTER.EXE in " + top + " \n"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(top + "/VRK.CFG"), "1,0,1,1\r\n");
    EXPECT_EQ(slurp(top + "/VRK.CMD"), "f qbank c x s1 ");
    EXPECT_EQ(access((top + "/OPSEQS.BIN").c_str(), F_OK), -1);
}

// GO.BAT passes its argument on to the runner: the options of VRK.CMD that
// the sound files allow arrive in the runner's command tail.
TEST_F(PlayRunTest, BatchFileCallsTheRunner)
{
    put("GAME/GO.BAT", "@echo off\r\ndravolt f qbank c x %1\r\n");
    put_starter("GAME/DRAVOLT.EXE");
    put("GAME/VRK.CMD", "f qbank c x s1 t\r\n");
    put("GAME/DATA/BOOM.WAV", "RIFF");
    Run r = player("--play '" + top + "'");
    EXPECT_NE(r.err.find("play: GO.BAT in " + top + "/GAME s1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("tail: f qbank c x s1\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cd: \\\r\n"), std::string::npos) << r.out;
}

// --start names the program, one folder down: it starts there with its
// arguments. A folder without a game ends with the message and code 1.
TEST_F(PlayRunTest, StartProgramAndNoGame)
{
    put_starter("SUB/STARTER.EXE");
    Run r = player("--play '" + top + "' --start 'SUB\\STARTER.EXE x y'");
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(r.out, "tail: x y\r\ncd: \\SUB\r\n");

    Run dry = player("--play '" + top + "' --start 'SUB\\STARTER.EXE x y' --dry");
    EXPECT_EQ(dry.code, 0);
    EXPECT_EQ(dry.out, "");
    EXPECT_EQ(dry.err, "play: STARTER.EXE in " + top + " x y\n");

    put("EMPTY/README.TXT", "x");
    Run none = player("--play '" + top + "/EMPTY'");
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, "no game found in " + top +
                            "/EMPTY (no VRK.CMD with DRAVOLT.EXE, GO.BAT, START.BAT or DRAVOLT.EXE)\n");
}

// The launcher's start: every game on a freshly built machine, the date
// set or removed, -1 when nothing can be started.
TEST_F(PlayRunTest, PlayGame)
{
    put_starter("STARTER.EXE");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(play_game(top.c_str(), "STARTER.EXE first", "1999-12-31", nullptr), 7);
    ASSERT_NE(getenv("VRK_DATE"), nullptr);
    EXPECT_STREQ(getenv("VRK_DATE"), "1999-12-31");
    EXPECT_EQ(play_game(top.c_str(), "STARTER.EXE second", "", nullptr), 7);
    EXPECT_EQ(getenv("VRK_DATE"), nullptr);
    EXPECT_EQ(play_game((top + "/nothing").c_str(), nullptr, "", nullptr), -1);
    EXPECT_EQ(play_game(top.c_str(), "NOWHERE.EXE", "", nullptr), -1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("tail: first\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tail: second\r\n"), std::string::npos) << out;
    EXPECT_NE(err.find("play: STARTER.EXE in " + top + " first\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Cannot find NOWHERE.EXE in " + top + "."), std::string::npos) << err;
}

// set_game: the title and engine frame rate of the game list, else the
// rate of the launcher's settings file; --game selects the game.
TEST_F(PlayRunTest, SetGameAndGameOption)
{
    std::string exe_dir = top + "/exe/";
    put("exe/games.ini", "[game fast]\ntitle=Fast Game\nengine_fps=30\n[game slow]\n");
    const char *data = host_data_dir();
    ASSERT_NE(data, nullptr);
    const std::string cfg = std::string(data) + "halverd.cfg";
    spit(cfg, "engine_fps=12\n" + std::string(300, 'x') + "engine_fps=99\nengine_fps=20\nengine_fps\n");
    ASSERT_STREQ(host_config_file(), cfg.c_str());
    gamelist_reset();
    gamelist_load_dirs(exe_dir.c_str(), nullptr);

    struct Row {
        const char *id;
        const char *title;
        double fps;
    } rows[] = {
        {"fast", "Halverd 0.2 - Fast Game", 30},
        {"slow", "Halverd 0.2 - slow", 20},         // no rate of its own: the settings file's last
        {"FAST", "Halverd 0.2", 20},                // ids match exactly
        {nullptr, "Halverd 0.2", 20},
    };
    for (const Row &r : rows) {
        host_title_level(5);
        set_game(r.id);
        char title[HOST_TITLE_MAX];
        host_make_title(title);
        EXPECT_STREQ(title, r.title) << (r.id ? r.id : "(none)");
        EXPECT_EQ(game_engine_fps, r.fps) << (r.id ? r.id : "(none)");
    }
    unlink(cfg.c_str());
    set_game("slow");
    EXPECT_EQ(game_engine_fps, 0);

    std::vector<std::string> words = {"halverd", "--headless", "--root", HALVERD_DOS_DIR, "--game", "fast", "HELLO.COM"};
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(start_main((int)words.size(), argv.data()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(game_engine_fps, 30);
    char title[HOST_TITLE_MAX];
    host_make_title(title);
    EXPECT_STREQ(title, "Halverd 0.2 - Fast Game");
    gamelist_reset();
}

}
