/*
 * Tests the player's start-up layer. It turns a program and its tail into the DOS command to run,
 * with batch files going through COMMAND.COM /c. It also covers reading a whole file into a
 * zero-terminated buffer, parsing the command line into StartOptions, the translator's usage
 * check, searching for an installation above the executable's folder, the environment switches and
 * the exit on a signal. Several tests change process-wide state (rec_enabled, dos_root,
 * environment variables, interp_profile, vga_writer_hist, p3d_enabled) and set it back at their
 * end, so later tests start from the defaults.
 */
#include "host/start.h"

#include "dos/dos.h"
#include "host/host.h"
#include "machine/cpu.h"
#include "machine/hle.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A null-terminated argument vector as main receives it, with words owning the strings and ptrs
// pointing into them.
struct Argv {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    explicit Argv(std::initializer_list<const char *> w)
    {
        // This word takes the place of the program name, so the test's own words begin at argv[1].
        words.push_back("halverd");
        for (const char *s : w)
            words.push_back(s);
        // The pointers are taken only once words is complete: a later push_back could move the
        // strings and leave earlier pointers dangling.
        for (auto &s : words)
            ptrs.push_back(s.data());
        // The terminating null is not counted by argc(), which is the size of words.
        ptrs.push_back(nullptr);
    }
    int argc() const { return (int)words.size(); }
    char **argv() { return ptrs.data(); }
};

TEST(DosCommand, BatchFilesRunThroughTheShell)
{
    // A non-empty tail comes back with a leading space, as a DOS command tail has; a batch file
    // becomes " /c NAME tail" for COMMAND.COM.
    struct Row {
        const char *program, *tail, *want_prog, *want_tail;
    } rows[] = {
        {"GAME.BAT", "a b", "COMMAND.COM", " /c GAME.BAT a b"},
        {"game.bat", "", "COMMAND.COM", " /c game.bat"},
        {"VRK.EXE", "", "VRK.EXE", ""},
        {"VRK.EXE", "-x 1", "VRK.EXE", " -x 1"},
        {".BAT", "", ".BAT", ""},          // too short to be a batch file name
        {"A.BATX", "", "A.BATX", ""},
    };
    for (const Row &r : rows) {
        char out[COMMAND_MAX + 1];
        const char *prog = dos_command(r.program, r.tail, out);
        EXPECT_STREQ(prog, r.want_prog) << r.program;
        EXPECT_STREQ(out, r.want_tail) << r.program;
    }
}

TEST(DosCommand, LongTailIsCut)
{
    std::string tail(300, 'x');
    // out has room for COMMAND_MAX characters and the terminator, so the 300 characters must be
    // cut to exactly COMMAND_MAX.
    char out[COMMAND_MAX + 1];
    dos_command("X.BAT", tail.c_str(), out);
    EXPECT_EQ(strlen(out), (size_t)COMMAND_MAX);
}

TEST(ReadAll, WholeFileZeroTerminated)
{
    char path[] = "/tmp/halverd_read_allXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char data[] = "ab\0cd";
    ASSERT_EQ(write(fd, data, 5), 5);
    close(fd);
    // n starts at 99 so the check below sees that read_all itself stores the length.
    size_t n = 99;
    char *buf = read_all(path, &n);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(memcmp(buf, data, 5), 0);
    // The length comes from n, not strlen, since the data holds a zero at index 2; the extra zero
    // lies one past the data.
    EXPECT_EQ(buf[5], 0);
    free(buf);
    truncate(path, 0);
    // An empty file still gives a buffer, with a length of 0.
    buf = read_all(path, &n);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(n, 0u);
    free(buf);
    unlink(path);
    // Once the file is removed, reading it gives null.
    EXPECT_EQ(read_all(path, &n), nullptr);
    EXPECT_EQ(read_all("/tmp", &n), nullptr);   // a folder is no file
    ASSERT_EQ(mkfifo(path, 0600), 0);            // nor a pipe, which is not waited on
    EXPECT_EQ(read_all(path, &n), nullptr);
    unlink(path);
}

TEST(StartParse, ProgramTailAndOptions)
{
    Argv a({"--root", "/games", "--headless", "--cd", "\\RUN", "--interp", "GAME.EXE", "one", "--root", "two"});
    StartOptions o = {};
    // Set beforehand so the check below shows the parse cleared it; it is set back at the end for
    // the tests that follow.
    rec_enabled = 1;
    EXPECT_EQ(start_parse(a.argc(), a.argv(), &o), -1);
    EXPECT_STREQ(o.program, "GAME.EXE");
    EXPECT_STREQ(o.tail, "one --root two");     // options after the program belong to it
    EXPECT_STREQ(o.root, "/games");
    EXPECT_EQ(o.root_given, 1);
    EXPECT_STREQ(o.start_dir, "\\RUN");
    EXPECT_EQ(o.headless, 1);
    EXPECT_EQ(rec_enabled, 0);
    rec_enabled = 1;
}

TEST(StartParse, Defaults)
{
    Argv a({"--headless"});
    StartOptions o = {};
    // start_parse returns -1 when the run should go on, and otherwise the code to exit with.
    EXPECT_EQ(start_parse(a.argc(), a.argv(), &o), -1);
    EXPECT_STREQ(o.program, "VRK.EXE");
    EXPECT_STREQ(o.tail, "");
    EXPECT_STREQ(o.root, ".");
    EXPECT_EQ(o.root_given, 0);
}

TEST(StartParse, ValueTakesTheNextArgumentWhateverItIs)
{
    // --game takes "--headless" as its value, so headless stays 0 and X.COM is still the program.
    Argv a({"--game", "--headless", "X.COM"});
    StartOptions o = {};
    EXPECT_EQ(start_parse(a.argc(), a.argv(), &o), -1);
    EXPECT_STREQ(o.game_id, "--headless");
    EXPECT_EQ(o.headless, 0);
    EXPECT_STREQ(o.program, "X.COM");
}

TEST(StartParse, TailIsCutAt255)
{
    std::string big(200, 'a');
    // Two 200-character words joined by a space make 401 characters; the tail keeps TAIL_MAX of
    // them, and index 200 is the joining space.
    Argv a({"P.EXE", big.c_str(), big.c_str()});
    StartOptions o = {};
    EXPECT_EQ(start_parse(a.argc(), a.argv(), &o), -1);
    EXPECT_EQ(strlen(o.tail), (size_t)TAIL_MAX);
    EXPECT_EQ(o.tail[200], ' ');
}

TEST(StartParse, HelpAndErrors)
{
    struct Row {
        std::initializer_list<const char *> args;
        int rc;
    } rows[] = {
        {{"--help"}, EXIT_OK},
        {{"--headless", "-h"}, EXIT_OK},
        {{"--root"}, EXIT_START_FAILED},            // value missing
        {{"--debug"}, EXIT_START_FAILED},
        {{"--headles", "X.EXE"}, EXIT_START_FAILED}, // mistyped option
    };
    for (const Row &r : rows) {
        Argv a(r.args);
        StartOptions o = {};
        // Standard error is captured so that the usage text or the "halverd: " message can be
        // checked.
        testing::internal::CaptureStderr();
        int rc = start_parse(a.argc(), a.argv(), &o);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, r.rc) << *r.args.begin();
        if (rc == EXIT_OK)
            EXPECT_EQ(err.rfind("usage: halverd [options] [PROGRAM [args...]]\n", 0), 0u);
        else
            EXPECT_NE(err.find("halverd: "), std::string::npos);
    }
}

TEST(StartParse, DateSetsOrRemovesTheVariable)
{
    StartOptions o = {};
    Argv set({"--date", "1995-06-30", "X.EXE"});
    EXPECT_EQ(start_parse(set.argc(), set.argv(), &o), -1);
    ASSERT_NE(getenv("VRK_DATE"), nullptr);
    EXPECT_STREQ(getenv("VRK_DATE"), "1995-06-30");
    // An empty value removes VRK_DATE rather than setting it to "".
    Argv clear({"--date", "", "X.EXE"});
    EXPECT_EQ(start_parse(clear.argc(), clear.argv(), &o), -1);
    EXPECT_EQ(getenv("VRK_DATE"), nullptr);
}

// Every incomplete or unreadable --recomp command prints the same single usage line and returns
// EXIT_SIGNAL; the temporary file is a real executable path, used in the row that lacks only
// --out.
TEST(StartMain, TranslatorUsage)
{
    char path[] = "/tmp/halverd_exeXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Row {
        std::initializer_list<const char *> args;
    } rows[] = {
        {{"--recomp"}},
        {{"--recomp", path, "--name", "N", "--ident", "I"}},            // no --out
        {{"--recomp", "--name", "N", "--ident", "I", "--out", "o.c"}},  // no executable
        {{"--recomp", "/nonexistent/x.exe", "--name", "N", "--ident", "I", "--out", "o.c"}},
    };
    for (const Row &r : rows) {
        Argv a(r.args);
        testing::internal::CaptureStderr();
        int rc = start_main(a.argc(), a.argv());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, EXIT_SIGNAL);
        EXPECT_EQ(err, "usage: --recomp EXE --name N --ident ID --out F [--trace T]\n");
    }
    unlink(path);
}

// An installation: the programs in a VRK folder next to the executable's
// folder or up to two levels above it are found without asking.
TEST(StartInstall, SearchGoesUpTwoLevelsWithAndWithoutVrk)
{
    // Layout: the executable sits in a/b/c/, with VRK folders inside it, in a/ and at the top,
    // three levels up.
    char tmpl[] = "/tmp/halverd_installXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string top = tmpl;
    const std::string base = top + "/a/b/c/";       // where the executable is
    ASSERT_EQ(system(("mkdir -p '" + base + "VRK' '" + top + "/a/VRK' '" + top + "/VRK'").c_str()), 0);
    // The machine and DOS are set up because a successful search changes dos_root.
    machine_init();
    dos_init(".");
    auto put = [](const std::string &path) {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputc(0xC3, f);                              // RET: a valid .COM program
        fclose(f);
    };
    struct Row {
        std::string file;       // where the program is
        int found;
        std::string root;       // dos_root afterwards
    } rows[] = {
        {base + "HERE.COM", 1, base},
        {base + "VRK/BESIDE.COM", 1, base + "VRK"},
        {top + "/a/b/UP1.COM", 1, top + "/a/b/"},
        {top + "/a/VRK/UP2.COM", 1, top + "/a/VRK"},
        {top + "/VRK/UP3.COM", 0, ""},               // three levels up: too far
    };
    // Each row adds a file with its own name, so files left by earlier rows never match a later
    // search.
    for (const Row &r : rows) {
        put(r.file);
        std::string program = r.file.substr(r.file.rfind('/') + 1);
        EXPECT_EQ(start_find_install(base.c_str(), program.c_str()), r.found) << program;
        if (r.found) {
            // A plain folder keeps its trailing slash in dos_root, while a VRK folder is named
            // without one, as the rows show.
            EXPECT_EQ(std::string(dos_root), r.root) << program;
        }
    }
    // Without trailing separator the walk is the same.
    std::string bare = base.substr(0, base.size() - 1);
    EXPECT_EQ(start_find_install(bare.c_str(), "UP2.COM"), 1);
    EXPECT_EQ(std::string(dos_root), top + "/a/VRK");
    // Without a base path, nothing is found.
    EXPECT_EQ(start_find_install(nullptr, "HERE.COM"), 0);
    // dos_root is put back to "." for the tests that follow.
    snprintf(dos_root, sizeof dos_root, ".");
    ASSERT_EQ(system(("rm -rf '" + top + "'").c_str()), 0);
}

TEST(StartEnv, VariablesOfTheStartUp)
{
    // These globals are saved so that the test's allocations can be freed and the earlier values
    // restored.
    uint32_t *saved_profile = interp_profile, *saved_hist = vga_writer_hist;
    interp_profile = nullptr;
    vga_writer_hist = nullptr;
    p3d_enabled = 0;
    unsetenv("VRK_PROFILE");
    unsetenv("VRK_VGAW");
    unsetenv("VRK_P3D");
    start_env();
    EXPECT_EQ(interp_profile, nullptr);
    EXPECT_EQ(vga_writer_hist, nullptr);
    EXPECT_EQ(p3d_enabled, 0);

    setenv("VRK_PROFILE", "", 1);                   // set is enough, whatever the value
    setenv("VRK_VGAW", "0", 1);
    setenv("VRK_P3D", "2", 1);
    start_env();
    ASSERT_NE(interp_profile, nullptr);
    ASSERT_NE(vga_writer_hist, nullptr);
    EXPECT_EQ(interp_profile[MEM_SIZE / 16 - 1], 0u);   // one zeroed counter per paragraph
    EXPECT_EQ(vga_writer_hist[0xFFFFF], 0u);            // one per linear address
    EXPECT_EQ(p3d_enabled, 2);

    unsetenv("VRK_PROFILE");
    unsetenv("VRK_VGAW");
    unsetenv("VRK_P3D");
    // These arrays were allocated by start_env above.
    free(interp_profile);
    free(vga_writer_hist);
    interp_profile = saved_profile;
    vga_writer_hist = saved_hist;
    p3d_enabled = 0;
}

TEST(StartMainDeath, SignalDumpsAndExitsWithTwo)
{
    // The handler runs in a death-test child; it must print the CS:IP line and exit with
    // EXIT_SIGNAL, and the brackets are escaped for the regex.
    EXPECT_EXIT(
        {
            signal(SIGTERM, on_term);
            raise(SIGTERM);
        },
        testing::ExitedWithCode(EXIT_SIGNAL), "\\[signal\\] CS:IP=");
}

}

namespace {

TEST(HostPaths, BasePathIsTheExecutablesFolder)
{
    const char *base = host_base_path();
    ASSERT_NE(base, nullptr);
    char exe[1024];
    // One byte is kept free because readlink does not add a terminator.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string folder(exe);
    // Erasing after the last '/' keeps the separator, so the expected folder ends with '/'.
    folder.erase(folder.rfind('/') + 1);
    EXPECT_EQ(std::string(base), folder);
}

}
