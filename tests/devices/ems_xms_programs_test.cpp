// DOS programs of tests/dos that find and use expanded and extended memory,
// run headless through the player with its whole machine.
#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

// Each test gets a fresh directory under /tmp holding copies of the three programs; it serves as
// the player's root and is deleted in TearDown.
class MemoryProgramTest : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place and creates the directory, so the template
        // must be a writable array.
        char tmpl[] = "/tmp/halverd_emsXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::string cmd = std::string("cp ") + HALVERD_DOS_DIR + "/EMSPROG.COM " + HALVERD_DOS_DIR +
                          "/XMSPROG.COM " + HALVERD_DOS_DIR + "/A20.COM " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    void TearDown() override
    {
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Runs one program with root as both working directory and --root, collecting stdout through
    // the pipe; stderr goes to a file that is read only after pclose, once the player has exited.
    // Returns the exit status, or -1 when popen fails or the player did not exit normally.
    int run(const std::string &program, std::string &out, std::string &err)
    {
        std::string err_file = root + "/.stderr";
        std::string cmd = "cd '" + root + "' && '" HALVERD_BINARY_DIR "/halverd' --headless --root '" + root +
                          "' " + program + " 2>'" + err_file + "'";
        FILE *p = popen(cmd.c_str(), "r");
        if (!p)
            return -1;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        int st = pclose(p);
        err = slurp(err_file);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

TEST_F(MemoryProgramTest, ProgramsFindAllocateAndUseTheMemory)
{
    struct Row {
        const char *program, *out;
    } rows[] = {
        {"EMSPROG.COM", "ems ok\r\n"},
        {"XMSPROG.COM", "xms ok\r\n"},
        {"A20.COM", "a20 ok\r\n"},    // the gate: off at start, wrapping
    };
    for (const Row &r : rows) {
        std::string out, err;
        EXPECT_EQ(run(r.program, out, err), 0) << r.program << "\n" << err;
        EXPECT_EQ(out, r.out) << r.program;
    }
}

}  // namespace
