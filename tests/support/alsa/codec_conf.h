// Writes an ALSA configuration that makes "hw:0,0" the codec stand-in (or
// another PCM definition) and points this process's libasound at it.
#pragma once

#include <alsa/asoundlib.h>
#include <cstdio>
#include <cstdlib>
#include <string>

struct codec_conf {
    std::string playback; // WAV file the codec plays into ("" = none)
    std::string capture;  // WAV file the codec captures from ("" = silence)
    double ppm = 0;
    bool no_s16 = false;
    std::string raw_pcm;         // when set, the body of pcm.hw instead of the stand-in
    unsigned int rate = 0;       // the codec's only rate; 0 = 48000
    unsigned int buffer_max = 0; // largest buffer in frames; 0 = the stand-in's default
};

// BP_CODEC_PLUGIN is the path of the plugin, given by the build.
inline std::string codec_conf_install(const std::string &dir, const codec_conf &c)
{
    std::string path = dir + "/asound.conf";
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return "";
    fprintf(f, "pcm_type.bpcodec { lib \"%s\" }\n", BP_CODEC_PLUGIN);
    fprintf(f,
            "pcm.hw {\n @args [ CARD DEV SUBDEV ]\n @args.CARD { type string default \"0\" }\n"
            " @args.DEV { type integer default 0 }\n @args.SUBDEV { type integer default -1 }\n");
    if (!c.raw_pcm.empty()) {
        fprintf(f, " %s\n}\n", c.raw_pcm.c_str());
    } else {
        fprintf(f, " type bpcodec\n ppm %g\n", c.ppm);
        if (!c.playback.empty())
            fprintf(f, " playback \"%s\"\n", c.playback.c_str());
        if (!c.capture.empty())
            fprintf(f, " capture \"%s\"\n", c.capture.c_str());
        if (c.no_s16)
            fprintf(f, " no_s16 true\n");
        if (c.rate)
            fprintf(f, " rate %u\n", c.rate);
        if (c.buffer_max)
            fprintf(f, " buffer_max %u\n", c.buffer_max);
        fprintf(f, "}\n");
    }
    fclose(f);
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    snd_config_update_free_global();
    return path;
}
