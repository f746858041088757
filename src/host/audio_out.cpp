// Sound output: an SDL audio stream of 16-bit stereo at 44,100 Hz without a
// callback. Each presentation pushes the frames the sound devices produced
// since the last one; when the device falls behind by more than about
// 200 ms, the frames are mixed and dropped, so the devices keep their pace
// and the latency stays bounded.
#include "host/window.h"

#include "devices/audio.h"
#include "dos/dos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

SDL_AudioStream *astream;

enum { VOLUME_LINE_MAX = 199 };
static const float VOLUME_FULL = 100.0f;

static int16_t mix_buf[AUDIO_PUMP_MAX_FRAMES * AUDIO_OUT_CHANNELS];
// The device starts once this much is queued (about 46 ms), so that it does
// not run dry between two presentations.
enum { START_QUEUED_BYTES = 2048 * FRAME_BYTES };
static int playing;

void audio_out_open(void)
{
    SDL_AudioSpec spec = {SDL_AUDIO_S16LE, AUDIO_OUT_CHANNELS, AUDIO_OUT_HZ};
    astream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (!astream) {
        fprintf(stderr, "audio unavailable: %s\n", SDL_GetError());
        return;
    }
    apply_volume();
    playing = 0;
}

// What is queued still plays at the end of a run, for at most this long.
enum { DRAIN_MAX_MS = 1000, DRAIN_STEP_MS = 5 };

void audio_out_close(void)
{
    if (!astream)
        return;
    SDL_FlushAudioStream(astream);
    if (!playing)
        SDL_ResumeAudioStreamDevice(astream);
    for (int waited = 0; waited < DRAIN_MAX_MS && SDL_GetAudioStreamQueued(astream) > 0; waited += DRAIN_STEP_MS)
        SDL_Delay(DRAIN_STEP_MS);
    // The device's last buffer is still playing.
    SDL_AudioSpec spec;
    int frames = 0;
    if (SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(astream), &spec, &frames) && spec.freq > 0)
        SDL_Delay((Uint32)SDL_min(DRAIN_MAX_MS, frames * 1000 / spec.freq + DRAIN_STEP_MS));
    SDL_DestroyAudioStream(astream);
    astream = nullptr;
}

void audio_out_clear(void)
{
    if (astream)
        SDL_ClearAudioStream(astream);
}

void audio_out_pump(void)
{
    if (!astream)
        return;
    int frames = audio_available();
    int take = frames < AUDIO_PUMP_MAX_FRAMES ? frames : AUDIO_PUMP_MAX_FRAMES;
    if (take <= 0)
        return;
    audio_mix(mix_buf, take, AUDIO_OUT_HZ);
    if (SDL_GetAudioStreamQueued(astream) > AUDIO_QUEUED_MAX_BYTES)
        return;     // mixed and thrown away
    SDL_PutAudioStreamData(astream, mix_buf, take * FRAME_BYTES);
    if (!playing && SDL_GetAudioStreamQueued(astream) >= START_QUEUED_BYTES) {
        SDL_ResumeAudioStreamDevice(astream);
        playing = 1;
    }
}

float volume_gain(const char *config_path)
{
    float gain = 1.0f;
    FILE *f = config_path ? dos_fopen_host(config_path, "rb") : nullptr;
    if (!f)
        return gain;
    char line[VOLUME_LINE_MAX + 1];
    int line_start = 1;
    while (fgets(line, sizeof line, f)) {
        if (line_start && strncmp(line, "volume=", 7) == 0) {
            long v = strtol(line + 7, nullptr, 10);
            gain = v < 0 ? 0.0f : v > VOLUME_FULL ? 1.0f : (float)v / VOLUME_FULL;
        }
        line_start = strchr(line, '\n') != nullptr;
    }
    fclose(f);
    return gain;
}

void apply_volume(void)
{
    if (astream)
        SDL_SetAudioStreamGain(astream, volume_gain(host_config_file()));
}
