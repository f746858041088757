// Window tests: an X server of their own (Xvfb on a display number it picks
// itself, stopped at the end of the test), the player started in a window on
// it, and input through the real X server with xdotool.
#pragma once

#include "../dos/host_files.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr int XVFB_W = 1280, XVFB_H = 1024;
constexpr int XVFB_READY_TRIES = 100;    // 10 s of connection attempts
// No windowed run takes longer: a player that cannot end (a program that
// never exits, a window that never opened) is killed and the test fails.
constexpr int RUN_LIMIT_S = 180;

// One Xvfb server. display() is empty when it could not be started.
class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            // The pipe may have been given a standard descriptor's number
            // (a test run with its output closed): move it clear first.
            int out = fcntl(fds[1], F_DUPFD, 3);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(out), screen = std::to_string(XVFB_W) + "x" + std::to_string(XVFB_H) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        // Xvfb writes the display number and a line feed once it listens.
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return;
        // The number comes once the server listens; a loaded machine can
        // still refuse the first connections for a moment, and a player
        // that finds no server runs without a window.
        std::string name = ":" + number;
        for (int i = 0; i < XVFB_READY_TRIES; i++) {
            if (Display *d = XOpenDisplay(name.c_str())) {
                XCloseDisplay(d);
                display_ = name;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    ~Xvfb()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

inline void sleep_s(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// A player run in the background: started by start(), finished by finish().
struct WindowRun {
    FILE *pipe = nullptr;
    std::string err_path;
    int code = -1;
    std::string out, err;

    void start(const std::string &cmd, const std::string &err_file)
    {
        err_path = err_file;
        pipe = popen((cmd + " 2>'" + err_file + "'").c_str(), "r");
    }

    void finish()
    {
        if (!pipe)
            return;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        int st = pclose(pipe);
        pipe = nullptr;
        code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        err = slurp(err_path);
    }
};

// A folder with the DOS test programs, an Xvfb and helpers to run the player
// in a window on it.
class WindowTest : public ::testing::Test {
protected:
    std::unique_ptr<Xvfb> x;
    std::string root;

    void SetUp() override
    {
        x = std::make_unique<Xvfb>();
        ASSERT_FALSE(x->display().empty()) << "Xvfb did not start";
        char tmpl[] = "/tmp/halverd_windowXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::string cmd = std::string("cp ") + HALVERD_DOS_DIR + "/*.COM " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    void TearDown() override
    {
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        x.reset();
    }

    // The environment of a windowed run: the display, no sound device
    // unless env names one, and env's settings; "-u NAME" in front of env
    // removes NAME instead. It ends in the time limit, which runs the
    // command that follows.
    std::string env_of(const std::string &env) const
    {
        std::string unset, rest = env;
        while (rest.rfind("-u ", 0) == 0) {
            size_t end = rest.find(' ', 3);
            unset += rest.substr(0, end) + " ";
            rest = end == std::string::npos ? "" : rest.substr(end + 1);
        }
        std::string display = unset.find("-u DISPLAY ") == std::string::npos ? "DISPLAY=" + x->display() + " " : "";
        // The desktop libraries SDL loads (D-Bus, the OpenGL driver) keep
        // a few allocations to the end, and SDL unloads them before the
        // leak check could name them: leaks are not checked in a window.
        return unset + display + "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
               "SDL_AUDIO_DRIVER=dummy " + rest + " timeout -k 5 " + std::to_string(RUN_LIMIT_S) + " ";
    }

    std::string command(const std::string &args, const std::string &script, const std::string &env) const
    {
        return "cd '" + root + "' && env " + env_of(env + (script.empty() ? "" : " VRK_SCRIPT='" + script + "'")) +
               "'" HALVERD_BINARY_DIR "/halverd' --root '" + root + "' " + args;
    }

    WindowRun run(const std::string &args, const std::string &script, const std::string &env = "")
    {
        WindowRun r;
        r.start(command(args, script, env), root + "/.stderr");
        r.finish();
        return r;
    }

    void start(WindowRun *r, const std::string &args, const std::string &script, const std::string &env = "")
    {
        r->start(command(args, script, env), root + "/.stderr");
    }

    // xdotool on the test's display; its standard output.
    std::string xdo(const std::string &args) const
    {
        std::string cmd = "DISPLAY=" + x->display() + " xdotool " + args + " 2>/dev/null";
        std::string out;
        FILE *p = popen(cmd.c_str(), "r");
        if (!p)
            return out;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
        return out;
    }

    // The player's window, once it is mapped (waits up to about 60 s); its
    // X id, or "" when none appeared.
    std::string window(const std::string &name = "Halverd")
    {
        for (int i = 0; i < 600; i++) {
            std::string id = xdo("search --onlyvisible --name '" + name + "'");
            if (!id.empty())
                return id.substr(0, id.find('\n'));
            sleep_s(0.1);
        }
        fprintf(stderr, "no window named '%s'; the player's standard error:\n%s\n", name.c_str(),
                slurp(root + "/.stderr").c_str());
        return "";
    }

    // Gives the window the keyboard: the pointer over it and the focus on it.
    void focus(const std::string &id)
    {
        xdo("mousemove --window " + id + " 5 5");
        xdo("windowfocus --sync " + id);
    }

    bool wait_file(const std::string &path, double seconds)
    {
        for (double t = 0; t < seconds; t += 0.05) {
            if (access(path.c_str(), F_OK) == 0)
                return true;
            sleep_s(0.05);
        }
        return false;
    }

    // Waits until the player's standard error holds text.
    bool wait_err(const std::string &text, double seconds)
    {
        for (double t = 0; t < seconds; t += 0.05) {
            if (slurp(root + "/.stderr").find(text) != std::string::npos)
                return true;
            sleep_s(0.05);
        }
        return false;
    }
};

// In tests that open a window or an OpenGL context in this process, the
// desktop libraries' own allocations are not checked for leaks: SDL unloads
// those libraries before the leak check could name them.
extern bool window_in_process;

// A BMP file of 24 or 32 bits per pixel.
struct Bmp {
    int w = 0, h = 0, bpp = 0;
    bool top_down = false;
    size_t off = 0;
    std::string bytes;

    uint32_t u32(size_t o) const
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--)
            v = v << 8 | (uint8_t)bytes[o + i];
        return v;
    }

    bool load(const std::string &path)
    {
        bytes = slurp(path);
        if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0)
            return false;
        off = u32(10);
        w = (int)u32(18);
        h = (int32_t)u32(22);
        bpp = (int)(u32(28) & 0xFFFF);
        if (h < 0) {
            h = -h;
            top_down = true;
        }
        return (bpp == 24 || bpp == 32) && bytes.size() >= off + (size_t)h * row_bytes();
    }

    size_t row_bytes() const { return ((size_t)w * (bpp / 8) + 3) & ~(size_t)3; }

    // 0xRRGGBB of (x, y), y = 0 at the top.
    uint32_t at(int x, int y) const
    {
        int row = top_down ? y : h - 1 - y;
        size_t o = off + (size_t)row * row_bytes() + (size_t)x * (bpp / 8);
        return (uint32_t)(uint8_t)bytes[o + 2] << 16 | (uint32_t)(uint8_t)bytes[o + 1] << 8 | (uint8_t)bytes[o];
    }

    // R, G, B of (x, y).
    void at(int x, int y, int rgb[3]) const
    {
        uint32_t c = at(x, y);
        rgb[0] = (int)(c >> 16);
        rgb[1] = (int)(c >> 8 & 0xFF);
        rgb[2] = (int)(c & 0xFF);
    }
};
