// Sound output: an SDL audio stream of 16-bit stereo at 44,100 Hz without a
// callback. Each presentation pushes the frames the sound devices produced
// since the last one; when the device falls behind by more than about
// 200 ms, the frames are mixed and dropped, so the devices keep their pace
// and the latency stays bounded.
#include "host/window.h"

#include "devices/audio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

SDL_AudioStream *astream;

enum { VOLUME_LINE_MAX = 199 };
static const float VOLUME_FULL = 100.0f;

static int16_t mix_buf[AUDIO_PUMP_MAX_FRAMES * AUDIO_OUT_CHANNELS];

void audio_out_open(void)
{
    SDL_AudioSpec spec = {SDL_AUDIO_S16LE, AUDIO_OUT_CHANNELS, AUDIO_OUT_HZ};
    astream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (!astream) {
        fprintf(stderr, "audio unavailable: %s\n", SDL_GetError());
        return;
    }
    apply_volume();
    SDL_ResumeAudioStreamDevice(astream);
}

void audio_out_close(void)
{
    if (astream)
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
}

float volume_gain(const char *config_path)
{
    float gain = 1.0f;
    FILE *f = config_path ? fopen(config_path, "rb") : nullptr;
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
