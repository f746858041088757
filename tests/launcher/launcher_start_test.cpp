// The player without arguments: the launcher, or VRK.EXE when
// VRK_NO_LAUNCHER is set or there is no display to show the launcher on.
#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

TEST(LauncherStart, WithoutADisplayVrkExeStarts)
{
    char tmpl[] = "/tmp/halverd_noargsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    // The test starter stands in for VRK.EXE: it exits with 7.
    ASSERT_EQ(system(("cp '" HALVERD_DOS_DIR "/STARTER.EXE' '" + dir + "/VRK.EXE'").c_str()), 0);
    struct Case {
        const char *env;
        int launcher_tried;
    } cases[] = {{"", 1}, {"VRK_NO_LAUNCHER=1", 0}, {"VRK_NO_LAUNCHER=0", 0}};
    for (const Case &c : cases) {
        std::string err = dir + "/err";
        std::string cmd = "cd '" + dir + "' && env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + dir + "' XDG_DATA_HOME='" +
                          dir + "' " + c.env + " '" HALVERD_BINARY_DIR "/halverd' >/dev/null 2>'" + err + "'";
        int st = system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 7) << c.env;
        std::string text = slurp(err);
        size_t first = text.find("SDL_Init: "), second = text.find("SDL_Init: ", first + 1);
        // host_init says it once; the launcher had said it before.
        EXPECT_NE(first, std::string::npos) << c.env << text;
        EXPECT_EQ(second != std::string::npos, c.launcher_tried == 1) << c.env << text;
    }
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
