// Configuration text through the loader and the tag-value helpers.
#include "imcfg.h"
#include "sbrp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static int no_xpt(mixd_xpt *)
{
    return 0;
}
static void no_update() {}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Format warnings would flood the fuzzer's output.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    imcfg_ops = {no_xpt, no_update, no_xpt};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The whole input as a configuration file: lines, pieces of long lines,
    // and the diff against what the previous input left running.
    FILE *f = size ? fmemopen(const_cast<uint8_t *>(data), size, "r") : nullptr;
    imcfg_load_file(f, "fuzz");
    if (f)
        fclose(f);

    // The same text as one NUL-terminated line through the helpers.
    std::vector<char> line(data, data + size);
    line.push_back('\0');
    const char *s = line.data();
    for (const char *name : {"mix", "src", "fmt", "lce", ""}) {
        const char *v = sbr_findval(s, name);
        char buf[65];
        sbr_copyval(buf, v, sizeof buf);
        sbr_vall(v);
        char *d = sbr_valdup(v);
        if (d && v && strlen(d) != static_cast<size_t>(sbr_vallen(v)))
            abort();
        free(d);
        sbr_findtag(s, name, static_cast<int>(strlen(name)));
    }
    unsigned short port;
    sbr_url2ip_port(s, &port, 5004);
    sbr_nextval(s);
    char esc[40];
    sbr_escape(esc, sizeof esc, s);
    rtp_fmt fmt{};
    rtp_fmt_parse(&fmt, s, "fuzz");
    if (static_cast<unsigned>(fmt.nchan) > 8)
        abort();
    limcom_params lp{};
    imcfg_limcom(&lp, s, "fuzz");
    if (lp.ch0 < 0 || lp.ch0 > 1 || lp.ch1 < 0 || lp.ch1 > 1)
        abort();
    mixd_vox_cfg vox{};
    imcfg_vox(&vox, s);
    return 0;
}
