// The fixture engine run through the player, on the interpreter (its
// routines patched to jump to trampolines) and recompiled (hooked at the
// entries of its compiled routines): recognised, hooked, captured and
// turned by mouse look alike.
#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct PlayerRun {
    int code = -1;
    std::string err, scene;
};

PlayerRun player(const std::string &dir, const std::string &env, const char *opts)
{
    std::string cmd = "cd '" + dir + "' && env XDG_DATA_HOME='" + dir + "/.data' VRK_P3D=1 " + env +
                      " VRK_SCRIPT='0.5:look:-10,0;2:scene:S.TXT' timeout 60 '" HALVERD_BINARY_DIR
                      "/halverd' --headless --debug 1 " + opts + " --root . TORQUE.EXE 60 </dev/null >/dev/null 2>.stderr";
    PlayerRun r;
    int st = system(cmd.c_str());
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = slurp(dir + "/.stderr");
    r.scene = slurp(dir + "/S.TXT");
    return r;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

TEST(P3dRecompiled, TheFixtureIsHookedAndCapturedOnBothEngines)
{
    char tmpl[] = "/tmp/halverd_p3drecXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    ASSERT_EQ(system(("cp '" HALVERD_DOS_DIR "/TORQUE.EXE' '" + dir + "'").c_str()), 0);

    PlayerRun interp = player(dir, "", "--interp");
    PlayerRun rec = player(dir, "VRK_JIT_ANY=1 VRK_JIT_LEARN=0", "");
    ASSERT_EQ(interp.code, 0) << interp.err;
    ASSERT_EQ(rec.code, 0) << rec.err;
    const char hooked[] = "TORQUE engine hooked, 3D view captured for OpenGL";
    EXPECT_NE(interp.err.find(std::string(hooked) + " (0 of 8 hooks in recompiled code)"), std::string::npos)
        << interp.err;
    EXPECT_NE(rec.err.find(std::string(hooked) + " (8 of 8 hooks in recompiled code)"), std::string::npos) << rec.err;

    // The same scene, turned by the look step: 273 of the engine's 65536
    // units a turn. The scene is taken late enough for a loaded machine to
    // have drawn a frame after the turn.
    std::vector<std::string> a = lines_of(interp.scene), b = lines_of(rec.scene);
    ASSERT_GE(a.size(), 27u) << interp.scene;
    ASSERT_EQ(a.size(), b.size()) << rec.scene;
    EXPECT_EQ(a[0].substr(0, a[0].find(" page")), "cam 300 400 0 th 273  vp 0,0-320,126 c 160,63 focal 160/133 floor 128");
    EXPECT_EQ(b[0].substr(0, b[0].find(" page")), a[0].substr(0, a[0].find(" page")));
    for (size_t i = 1; i < a.size(); i++)
        EXPECT_EQ(a[i], b[i]) << i;
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

} // namespace
