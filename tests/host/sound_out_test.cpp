// What reaches the real SDL audio stream: SDL's file-writing audio driver
// records the device's samples (16-bit stereo at 44,100 Hz), which must be
// the sound the devices produced, as the WAV capture holds it, in both
// channels: the Sound Blaster's DMA buffer at its length and the OPL's tone
// at its frequency.
#include "xvfb.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr size_t WAV_HEADER = 44;
constexpr int RATE = 44100;

std::vector<int16_t> samples(const std::string &bytes, size_t from)
{
    std::vector<int16_t> v;
    for (size_t i = from; i + 1 < bytes.size(); i += 2)
        v.push_back((int16_t)((uint8_t)bytes[i] | (uint8_t)bytes[i + 1] << 8));
    return v;
}

size_t first_sound(const std::vector<int16_t> &v, size_t step)
{
    for (size_t i = 0; i < v.size(); i += step)
        if (v[i])
            return i;
    return v.size();
}

class SoundOutTest : public WindowTest {
protected:
    std::vector<int16_t> device, capture;     // device: stereo frames
    std::vector<int16_t> heard;               // the device's sound, gaps left out
    size_t gap_frames = 0, skipped_frames = 0;

    void play(const char *prog)
    {
        std::string raw = root + "/DEVICE.RAW";
        WindowRun r = run(prog, "", "SDL_AUDIO_DRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE='" + raw + "' VRK_WAVOUT=OUT.WAV");
        ASSERT_EQ(r.code, 0) << r.err;
        device = samples(slurp(raw), 0);
        capture = samples(slurp(root + "/OUT.WAV"), WAV_HEADER);
        ASSERT_GT(capture.size(), 0u) << r.err;
        ASSERT_GT(device.size(), 0u) << r.err;
        match();
    }

    // From the first sound on, every frame of the device must be the
    // capture's next sample in both channels. Where the device ran dry for
    // a moment it played silence that the capture does not have (a gap);
    // where it fell too far behind, the player dropped sound (a skip). Both
    // are counted and must stay short; heard is the device's sound without
    // the gaps.
    void match()
    {
        const size_t run = 32;  // frames that must agree after a skip
        size_t c = first_sound(capture, 1), d = first_sound(device, 2) / 2, frames = device.size() / 2;
        size_t wrong = 0;
        auto same = [&](size_t di, size_t ci) {
            return device[2 * di] == capture[ci] && device[2 * di + 1] == capture[ci];
        };
        for (; c < capture.size() && d < frames; d++) {
            if (same(d, c)) {
                heard.push_back(capture[c++]);
                continue;
            }
            if (device[2 * d] == 0 && device[2 * d + 1] == 0) {
                gap_frames++;
                continue;
            }
            size_t p = c + 1;
            for (; p + run < capture.size() && p < c + RATE; p++) {
                size_t k = 0;
                while (k < run && d + k < frames && same(d + k, p + k))
                    k++;
                if (k == run || d + k == frames)
                    break;
            }
            if (p + run < capture.size() && p < c + RATE) {
                skipped_frames += p - c;
                c = p;
                d--;
            } else if (wrong++ == 0) {
                ADD_FAILURE() << "device frame " << d << " is " << device[2 * d] << "/" << device[2 * d + 1]
                              << ", not from the capture near sample " << c;
            }
        }
        EXPECT_EQ(wrong, 0u);
        // The device stops with the run; the rest of the capture is silence.
        size_t lost = 0;
        for (size_t i = c; i < capture.size(); i++)
            lost += capture[i] != 0;
        EXPECT_EQ(lost, 0u) << "of the capture's sound from sample " << c << " never reached the device";
        EXPECT_LT(gap_frames + skipped_frames, (size_t)RATE) << "gaps " << gap_frames << ", skips " << skipped_frames;
    }
};

TEST_F(SoundOutTest, TheDmaBufferReachesTheDevice)
{
    play("SBDMA.COM");
    // 2048 + at least 5 x 1024 DSP samples at 11,111 Hz: the square wave of
    // level 16384 lasts at least 0.64 s on the device (with what a device
    // that fell behind had to skip).
    size_t loud = 0;
    for (int16_t v : heard)
        loud += v == 16384 || v == -16384;
    EXPECT_GE((double)(loud + skipped_frames) / RATE, (2048 + 5 * 1024) / 11111.0 * 0.98);
}

TEST_F(SoundOutTest, TheOplToneReachesTheDeviceAtItsFrequency)
{
    play("FMNOTES.COM");
    // The first note, a sine held for half a second: F-number 241h, block 4,
    // multiplier 1 gives 577 x 16 x 49716 / 2^20 = 437.7 Hz, the strongest
    // frequency of 80 ms a little after its start.
    size_t onset = 0;
    while (onset < heard.size() && std::abs(heard[onset]) < 1000)
        onset++;
    size_t from = onset + RATE / 100, len = RATE * 8 / 100;
    ASSERT_LT(from + len, heard.size());
    double best = 0, best_hz = 0;
    for (double hz = 100; hz <= 2000; hz += 0.5) {
        double w = 2 * M_PI * hz / RATE, coeff = 2 * std::cos(w), p1 = 0, p2 = 0;
        for (size_t i = 0; i < len; i++) {
            double p0 = heard[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * (double)i / (double)len)) + coeff * p1 - p2;
            p2 = p1;
            p1 = p0;
        }
        double m = p1 * p1 + p2 * p2 - coeff * p1 * p2;
        if (m > best)
            best = m, best_hz = hz;
    }
    EXPECT_NEAR(best_hz, 437.7, 437.7 * 0.005) << "from frame " << from;
}

}  // namespace
