// The CDK EAEC echo-canceller kit: the C interface mixd's echo-canceller
// binding calls. This implementation of it stands on WebRTC's audio
// processing module: its echo canceller, noise suppressor and high-pass
// filter (docs/echo-canceller.md tells why this library).
//
// A canceller takes frames of `frame_length` 16-bit samples (480 at 48 kHz,
// 10 ms): the loudspeaker (reference) frame, the microphone frame, and gives
// the microphone frame with the echo of the loudspeaker removed.
//
// Everything a canceller needs is allocated by eaec_init; eaec_processframe
// allocates nothing, so it may run in a real-time thread.
#pragma once

#include <cstdint>

typedef int INT;
typedef unsigned int UINT;
typedef int16_t INT_PCM;

// Modules that report themselves in a LIB_INFO table; a table may hold the
// identifiers of other kits' modules, so every int is a valid value.
enum CDK_MODULE_ID : int {
    CDK_NONE = 0, // empty entry
    CDK_EAEC = 1,
};

// Entries of the table handed to eaec_getLibInfo.
constexpr int CDK_LIB_INFO_ENTRIES = 32;

struct LIB_INFO {
    const char *title;
    const char *build_date;
    const char *build_time;
    CDK_MODULE_ID module_id;
    INT version;
    UINT flags;
    char versionStr[32];
};

struct EAEC_CONFIG {
    int sfreq;        // sample rate, Hz
    int nspk;         // loudspeaker (reference) channels
    int nmic;         // microphone channels
    int aec;          // residual echo suppression, dB (0 or below)
    int nc;           // noise suppression, dB (0 or below; 0 = off)
    int sigdelay;     // largest echo delay the caller expects, ms (0 or more)
    int frame_length; // written back: samples per frame
};

enum EAEC_STATUS {
    EAEC_STATUS_OK = 0,
    EAEC_STATUS_INVALID_HANDLE,
    EAEC_STATUS_INVALID_CONFIG,
    EAEC_STATUS_OUT_OF_MEMORY,
};

typedef struct EAEC_PARAMS *HANDLE_EAEC_PARAMS;
typedef struct EAEC_STATE *HANDLE_EAEC_STATE;

// Kit-wide initialisation; call once before anything else.
void CDKprolog();

// Fills the first empty entry (module_id CDK_NONE) of a table of
// CDK_LIB_INFO_ENTRIES with this kit's description. Returns 0, or -1 when
// info is null or the table has no empty entry.
int eaec_getLibInfo(LIB_INFO *info);

// Creates a canceller for config (one loudspeaker and one microphone channel,
// 8, 16, 32 or 48 kHz) and writes its frame length back into
// config->frame_length. On any failure both handles are left null.
EAEC_STATUS eaec_init(HANDLE_EAEC_PARAMS *params, HANDLE_EAEC_STATE *state, EAEC_CONFIG *config);

// One frame: spk is what the loudspeaker played, mic what the microphone
// took; out receives mic without the echo of spk. out may not alias spk or
// mic. Null handles or buffers: nothing is done.
EAEC_STATUS eaec_processframe(HANDLE_EAEC_PARAMS params, HANDLE_EAEC_STATE state,
                              const INT_PCM *spk, const INT_PCM *mic, INT_PCM *out);

// Releases a canceller; null handles are ignored.
void eaec_done(HANDLE_EAEC_PARAMS params, HANDLE_EAEC_STATE state);

// The echo filter covers EAEC_NORMAL_REACH_MS from the reference on; an
// echo that may come later than that less a tail of EAEC_TAIL_MS (sigdelay)
// takes the extended filter, which reaches about 100 ms but follows a moved
// echo path more slowly.
constexpr int EAEC_NORMAL_REACH_MS = 48;
constexpr int EAEC_TAIL_MS = 8;
bool eaec_extended_filter(int sigdelay_ms);
