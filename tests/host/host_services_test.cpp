/*
 * Checks the host's small services with no window: the title built from a game name and a level,
 * and the data folder placed under XDG_DATA_HOME. Each title change must raise host_title_dirty,
 * and host_make_title then formats the current pair into a HOST_TITLE_MAX buffer. The data-folder
 * tests make a fresh temporary folder first, since host_data_dir settles its path on first use.
 * Then they check the saved game folder in root.txt and where the settings file is looked for.
 */
#include "host/host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

TEST(HostTitle, FollowsGameAndLevel)
{
    struct Row {
        const char *game;
        int level;
        const char *want;
    } rows[] = {
        {nullptr, 0, "Halverd 0.2"},
        {"Fjord Run", 0, "Halverd 0.2 - Fjord Run"},
        {"Fjord Run", 3, "Halverd 0.2 - Fjord Run - Level 3"},
        {"", 2, "Halverd 0.2 - Level 2"},
        {"", -1, "Halverd 0.2"},
    };
    for (const Row &r : rows) {
        // Cleared before each row so that the row's own pair of calls must set it; each row
        // differs from the one before it.
        host_title_dirty = 0;
        host_title_game(r.game);
        host_title_level(r.level);
        EXPECT_EQ(host_title_dirty, 1) << r.want;
        char title[HOST_TITLE_MAX];
        host_make_title(title);
        EXPECT_STREQ(title, r.want);
    }
    // The same level again changes nothing.
    host_title_dirty = 0;
    // The last row already set level -1, so an unchanged level must leave the flag down.
    host_title_level(-1);
    EXPECT_EQ(host_title_dirty, 0);
}

TEST(HostTitle, LongGameTitleIsCut)
{
    std::string game(400, 'g');
    host_title_game(game.c_str());
    host_title_level(0);
    char title[HOST_TITLE_MAX];
    host_make_title(title);
    // Of the 400 characters only HOST_TITLE_GAME_MAX - 1 remain, and level 0 adds no level suffix.
    EXPECT_EQ(std::string(title), "Halverd 0.2 - " + std::string(HOST_TITLE_GAME_MAX - 1, 'g'));
}

// The data folder lives under XDG_DATA_HOME; each test case runs in its own
// process, so pointing it at a fresh folder before the first use is enough.
std::string fresh_data_home()
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
    // literal.
    char tmpl[] = "/tmp/halverd_data_XXXXXX";
    const char *dir = mkdtemp(tmpl);
    EXPECT_NE(dir, nullptr);
    setenv("XDG_DATA_HOME", dir, 1);
    return dir;
}

TEST(HostDataDir, SavedRootRoundTrip)
{
    fresh_data_home();
    const char *data = host_data_dir();
    ASSERT_NE(data, nullptr);
    char buf[256];
    EXPECT_EQ(host_saved_root(buf, sizeof buf), 0);
    host_save_root("/games/vrk");
    ASSERT_EQ(host_saved_root(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/games/vrk");

    // An empty first line is no saved folder.
    std::string path = std::string(data) + "root.txt";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("\r\n/other\n", f);
    fclose(f);
    EXPECT_EQ(host_saved_root(buf, sizeof buf), 0);
}

TEST(HostDataDir, ConfigFileFromTheDataFolder)
{
    fresh_data_home();
    const char *data = host_data_dir();
    ASSERT_NE(data, nullptr);
    std::string beside = std::string(host_base_path()) + "halverd.cfg";
    // A settings file next to the executable would be found instead and break the null check
    // below.
    if (access(beside.c_str(), F_OK) == 0)
        GTEST_SKIP() << "a settings file lies beside the test executable";
    EXPECT_EQ(host_config_file(), nullptr);
    std::string path = std::string(data) + "halverd.cfg";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // An empty file is enough for it to be found.
    ASSERT_NE(host_config_file(), nullptr);
    EXPECT_EQ(std::string(host_config_file()), path);
}

}  // namespace
