// The DOS test programs of the project run through the player as recompiled
// code: the same output and exit code as on the interpreter, no MISMATCH
// under VRK_VERIFY, learning of code reached only through computed calls,
// self-modifying code, and the translator's command line.
#include "recomp/recomp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct PlayerRun {
    int code;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string temp_dir(void)
{
    char tmpl[] = "/tmp/halverd_recompXXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}

// The player on a program of the test build, in a folder of its own; env
// is put before the command.
PlayerRun command(const std::string &dir, const std::string &cmdline)
{
    std::string err = dir + "/.stderr";
    std::string cmd = "cd '" + dir + "' && " + cmdline + " </dev/null 2>'" + err + "'";
    PlayerRun r{-1, "", ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = slurp(err);
    return r;
}

PlayerRun player(const std::string &dir, const std::string &env, const std::string &args)
{
    return command(dir, "env " + env + " timeout 60 '" HALVERD_BINARY_DIR "/halverd' --headless --root '" + dir +
                            "' " + args);
}

class RecompDir {
public:
    std::string root;
    RecompDir()
    {
        root = temp_dir();
        std::string cmd = std::string("cp ") + HALVERD_DOS_DIR + "/*.COM " + HALVERD_DOS_DIR + "/*.EXE '" + root + "'";
        if (system(cmd.c_str()) != 0)
            root.clear();
    }
    ~RecompDir()
    {
        if (!root.empty()) {
            std::string cmd = "rm -rf '" + root + "'";
            if (system(cmd.c_str()) != 0)
                fprintf(stderr, "could not remove %s\n", root.c_str());
        }
    }
};

// Every program that ends by itself (SPIN, MOUSETAP and the demo wait for ever).
const char *const PROGRAMS[] = {
    "BADOP.COM", "CEXIT.COM", "CFILES.COM", "CHILD.COM", "COUNTRY.COM", "DELAY.COM",
    "DRAW0D.COM", "DRAW12.COM", "DRAW13.COM", "EMSPROG.COM", "EXEC.COM", "FCB.COM", "FILES.COM",
    "FMNOTES.COM", "FMTONES.COM", "HELLO.COM", "HOOKKID.COM", "KEYS.COM", "MEM.COM", "MODEX.COM",
    "MOUSE.COM", "MOUSEEV.COM", "NEST.COM", "PATCHME.COM", "SBDETECT.COM", "SBDMA.COM", "SBQUIET.COM",
    "SIEVE.COM 20", "TEXT03.COM", "TOOLIO.COM", "TOOLKID.COM", "TSR.COM", "TSRKID.COM", "TYPEIN.COM",
    "UNPACK.COM", "XMSPROG.COM", "MZEXIT.EXE", "STARTER.EXE", "FPU87.COM", "ERA.EXE", "MULS.COM",
    "REPMOVS.COM", "INLINE.COM", "FUSED.COM", "SMCPUSH.COM", "SEGS.COM",
};

class RecompPrograms : public ::testing::TestWithParam<const char *> {};

TEST_P(RecompPrograms, RunRecompiledAsOnTheInterpreterAndVerify)
{
    // Each run in a fresh folder (programs leave files behind), with nothing
    // learned before and nothing saved for later runs.
    auto run = [&](const std::string &env, const std::string &args) {
        RecompDir d;
        EXPECT_FALSE(d.root.empty());
        return player(d.root, "XDG_DATA_HOME='" + d.root + "/.data' " + env, args);
    };
    PlayerRun interp = run("", std::string("--interp ") + GetParam());
    PlayerRun rec = run("VRK_JIT_ANY=1 VRK_JIT_LEARN=0", GetParam());
    EXPECT_EQ(rec.code, interp.code);
    EXPECT_EQ(rec.out, interp.out);
    EXPECT_EQ(rec.err.find("not compiled"), std::string::npos) << rec.err;
    // Verification doubles the work: programs that time themselves may take
    // other paths, so only its verdict counts.
    PlayerRun ver = run("VRK_JIT_ANY=1 VRK_JIT_LEARN=0 VRK_VERIFY=1", GetParam());
    EXPECT_EQ(ver.err.find("MISMATCH"), std::string::npos) << ver.err.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(All, RecompPrograms, ::testing::ValuesIn(PROGRAMS), [](const auto &info) {
    std::string n = info.param;
    return n.substr(0, n.find('.'));
});

std::set<std::string> lines_of(const std::string &text, char kind)
{
    std::set<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        if (!l.empty() && l[0] == kind)
            out.insert(l);
    return out;
}

std::string learned_file(const std::string &data, const char *name)
{
    std::vector<uint8_t> b;
    std::string bytes = slurp(std::string(HALVERD_DOS_DIR) + "/" + name);
    char crc[16];
    snprintf(crc, sizeof crc, "%08X",
             crc32_ieee(reinterpret_cast<const uint8_t *>(bytes.data()), (uint32_t)bytes.size()));
    return data + "/BrindleOak/VRK/learned/" + name + "-" + crc + ".trace";
}

// LEARN.COM reaches its routine at 0300h only through a computed call: the
// first run interprets it until the background rebuild swaps in a module
// that has it; the second run starts with what was learned and never
// interprets it.
TEST(RecompLearning, CodeReachedOnlyThroughAComputedCallIsLearnedAndKept)
{
    RecompDir d;
    ASSERT_FALSE(d.root.empty());
    std::string data = d.root + "/.data";
    mkdir((d.root + "/t1").c_str(), 0755);
    mkdir((d.root + "/t2").c_str(), 0755);
    std::string env = "XDG_DATA_HOME='" + data + "' VRK_JIT_ANY=1";
    PlayerRun first = player(d.root, env + " VRK_TRACE='" + d.root + "/t1'", "--debug 1 LEARN.COM");
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.out, "learn ok\r\n");
    EXPECT_NE(first.err.find("jit: LEARN.COM recompiled with what it ran (1)"), std::string::npos) << first.err;
    std::string learned = slurp(learned_file(data, "LEARN.COM"));
    EXPECT_NE(learned.find("F 0000 0300\n"), std::string::npos) << learned;
    // The learned file is sorted, without repeats or empty lines.
    std::istringstream in(learned);
    std::string prev, l;
    while (std::getline(in, l)) {
        EXPECT_FALSE(l.empty());
        EXPECT_LT(prev, l);
        prev = l;
    }

    PlayerRun second = player(d.root, env + " VRK_TRACE='" + d.root + "/t2'", "--debug 1 LEARN.COM");
    EXPECT_EQ(second.code, 0);
    EXPECT_NE(second.err.find("(with entries learned before)"), std::string::npos) << second.err;
    std::string t1 = slurp(d.root + "/t1/" + learned_file("", "LEARN.COM").substr(24));
    std::string t2 = slurp(d.root + "/t2/" + learned_file("", "LEARN.COM").substr(24));
    std::set<std::string> i1 = lines_of(t1, 'I'), i2 = lines_of(t2, 'I');
    EXPECT_TRUE(i1.count("I 0000 0300")) << t1;
    EXPECT_FALSE(i2.count("I 0000 0300")) << t2;
    EXPECT_LT(i2.size(), i1.size());

    // Learning off: nothing rebuilt, no file written; the routine stays
    // interpreted, as the profile (VRK_PROF) shows.
    std::string data2 = d.root + "/.data2";
    PlayerRun off = player(d.root, "XDG_DATA_HOME='" + data2 + "' VRK_JIT_ANY=1 VRK_JIT_LEARN=0 VRK_PROF=1",
                           "--debug 1 LEARN.COM");
    EXPECT_EQ(off.out, "learn ok\r\n");
    EXPECT_EQ(off.err.find("recompiled with what it ran"), std::string::npos);
    EXPECT_NE(off.err.find("[prof] game: "), std::string::npos) << off.err;
    EXPECT_NE(off.err.find("[prof] interpreted code ("), std::string::npos) << off.err;
    EXPECT_NE(off.err.find("k insns/s), by owner: LEARN "), std::string::npos) << off.err;
    struct stat st;
    EXPECT_NE(stat(learned_file(data2, "LEARN.COM").c_str(), &st), 0);
}

// A learned-entry file that is damaged or hostile: bad lines, absurd
// addresses, addresses outside the image, binary junk, megabytes of it. The
// lines are ignored and the program runs as before.
TEST(RecompLearning, AHostileLearnedFileIsIgnoredLineByLine)
{
    RecompDir d;
    ASSERT_FALSE(d.root.empty());
    std::string data = d.root + "/.data";
    std::string file = learned_file(data, "HELLO.COM");
    std::string cmd = "mkdir -p '" + file.substr(0, file.rfind('/')) + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    {
        std::ofstream f(file, std::ios::binary);
        f << "F FFFF FFFF\nE 0000 FFFF\nI 7FFFFFFF 0\nS -1 -1\nF 0000 0100 trailing\nZZ 0000 0100\n";
        f << "E 0000 0103\nI 0000 0107\n\n\r\n";
        std::string junk(1 << 20, '\0');
        for (size_t i = 0; i < junk.size(); i++)
            junk[i] = (char)(i * 2654435761u >> 13);
        for (int k = 0; k < 4; k++)
            f << junk << "\nI 0000 0" << k << "00\n";
    }
    PlayerRun r = player(d.root, "XDG_DATA_HOME='" + data + "' VRK_JIT_ANY=1 VRK_JIT_LEARN=1", "--debug 1 HELLO.COM");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "hello, DOS\r\n");
    EXPECT_NE(r.err.find("(with entries learned before)"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("trace lines ignored"), std::string::npos);
    EXPECT_EQ(r.err.find("not compiled"), std::string::npos);
}

// A learned-entry file of gigabytes (sparse, its first line good) is read
// only in part; a pipe in its place is not waited on.
TEST(RecompLearning, AHugeOrPipeLearnedFileDoesNotHoldTheStart)
{
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "huge");
        RecompDir d;
        ASSERT_FALSE(d.root.empty());
        std::string data = d.root + "/.data";
        std::string file = learned_file(data, "HELLO.COM");
        ASSERT_EQ(system(("mkdir -p '" + file.substr(0, file.rfind('/')) + "'").c_str()), 0);
        if (pipe) {
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        } else {
            std::ofstream(file, std::ios::binary) << "E 0000 0103\n";
            ASSERT_EQ(truncate(file.c_str(), 4LL << 30), 0);
        }
        PlayerRun r =
            player(d.root, "XDG_DATA_HOME='" + data + "' VRK_JIT_ANY=1 VRK_JIT_LEARN=1", "--debug 1 HELLO.COM");
        EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(r.out, "hello, DOS\r\n");
        EXPECT_EQ(r.err.find("not compiled"), std::string::npos);
        if (!pipe) {
            EXPECT_NE(r.err.find("only its first 16 MB are read"), std::string::npos) << r.err.substr(0, 2000);
        }
    }
}

// SMC.COM rewrites an immediate of its own loop on every round, across the
// swaps of rebuilt modules.
TEST(RecompLearning, SelfModifyingCodeRunsItsNewBytes)
{
    RecompDir d;
    ASSERT_FALSE(d.root.empty());
    std::string env = "XDG_DATA_HOME='" + d.root + "/.data' VRK_JIT_ANY=1";
    PlayerRun first = player(d.root, env, "--debug 1 SMC.COM");
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.out, "smc ok\r\n");
    EXPECT_NE(first.err.find("[recomp] SMC.COM: code at +0011C modified at run time; function 0 now interpreted"),
              std::string::npos) << first.err;
    EXPECT_NE(first.err.find("recompiled with what it ran"), std::string::npos);
    std::string learned = slurp(learned_file(d.root + "/.data", "SMC.COM"));
    EXPECT_NE(learned.find("S 0000 011B\n"), std::string::npos) << learned;
    // The next start translates the function to check its own bytes.
    PlayerRun second = player(d.root, env, "SMC.COM");
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, "smc ok\r\n");
    EXPECT_EQ(second.err.find("modified at run time"), std::string::npos) << second.err;
}

// SMCFOLD.COM rewrites its compiled code through segment FFFFh while the
// A20 gate is off: the write lands on the code and must be seen there.
TEST(RecompLearning, CodeRewrittenThroughTheFoldedAddressRunsItsNewBytes)
{
    RecompDir d;
    ASSERT_FALSE(d.root.empty());
    PlayerRun r = player(d.root, "XDG_DATA_HOME='" + d.root + "/.data' VRK_JIT_ANY=1", "--debug 1 SMCFOLD.COM");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "fold ok\r\n");
    EXPECT_NE(r.err.find("[recomp] SMCFOLD.COM: code at +00122 modified at run time; function 0 now interpreted"),
              std::string::npos) << r.err;
}

TEST(RecompCommandLine, UsageMessagesAndTheOutputFile)
{
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string exe = std::string(HALVERD_DOS_DIR) + "/MZEXIT.EXE";
    auto run = [&](const std::string &args) { return command(dir, "'" HALVERD_BINARY_DIR "/halverd' " + args); };
    const char *usage = "usage: --recomp EXE --name N --ident ID --out F [--trace T]\n";
    PlayerRun r = run("--recomp " + exe + " --name MZEXIT.EXE --ident mzexit");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, usage);
    r = run("--recomp " + dir + "/missing.exe --name M --ident m --out " + dir + "/m.c");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, usage);
    // A truncated MZ header: not an executable, and no output file.
    {
        std::ofstream f(dir + "/cut.exe", std::ios::binary);
        f << "MZ\x10\x00\x01\x00";
    }
    r = run("--recomp " + dir + "/cut.exe --name CUT.EXE --ident cut --out " + dir + "/cut.c");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, dir + "/cut.exe: not an executable\n");
    struct stat st;
    EXPECT_NE(stat((dir + "/cut.c").c_str(), &st), 0);
    // An unwritable output: exit code 1, nothing said.
    r = run("--recomp " + exe + " --name MZEXIT.EXE --ident mzexit --out " + dir + "/no/such/dir/out.c");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "");
    r = run("--recomp " + exe + " --name MZEXIT.EXE --ident mzexit --out " + dir + "/mzexit.c --trace " + dir +
            "/none.trace");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("MZEXIT.EXE: 1 functions (0 trace fragments), 2 instructions,", 0), 0u) << r.out;
    std::string c = slurp(dir + "/mzexit.c");
    EXPECT_NE(c.find(" * mzexit.c - MZEXIT.EXE recompiled to C by tools/recomp/recomp.\n"), std::string::npos);
    EXPECT_NE(c.find("const RecModule mzexit_module = {"), std::string::npos);
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}

} // namespace
