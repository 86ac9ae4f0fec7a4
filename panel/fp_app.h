// The pieces of panelui's pipe protocol: settings, logging, options and usage,
// the output lines, the dispatch of input lines, the graphics command copy
// file and the display type from the boot environment.
#pragma once

#include <cstdarg>

namespace TesselGraphics
{
class GraphicsCommandProcessor;
}

constexpr const char *FP_APP_NAME = "panelui";
constexpr const char *FP_GFX_COPY_FILE = "/tmp/beltpack_GfxCommands.txt";
constexpr int FP_OUTPUT_MAX = 256;

extern int miPrint;          // debug level 0..3
extern int miTestMode;       // run or switch to the front-panel test mode
extern int miAllowTestExit;  // the test mode may be left with its exit gesture
extern int miScanEveryNMsec; // scan interval of the test mode, ms
extern int miCopyGfxCmds;    // copy accepted graphics commands to FP_GFX_COPY_FILE
constexpr int miInputFd = 0;

// The front-panel inputs: key numbers of the protocol, by slot.
struct FpInputConfig {
    const char *sName;
    int iExtKeyCode;
    int iType; // buttons: 0 push button, 1 headphone detect
};
constexpr int FP_NUM_BUTTONS = 6;
constexpr int FP_NUM_ENCODERS = 3;
extern const FpInputConfig mButtonConfig[FP_NUM_BUTTONS];
extern const FpInputConfig mEncoderConfig[FP_NUM_ENCODERS];

// Display contrast by step 0..10; step 5 is the default.
extern const int miDisplayContrastStepTab[11];
constexpr int FP_DEFAULT_CONTRAST_STEP = 5;

// syslog under "panelui"; the callers gate by miPrint as each message requires.
void fpLog(int priority, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// One line to standard output, formatted into FP_OUTPUT_MAX bytes (longer
// output is cut, the line feed kept).
void sendOutput(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void Usage(const char *prog);

// Parses the command line into the settings; returns -1 to go on, or the exit
// status after printing the usage text.
int fpParseOptions(int argc, char **argv);

// One graphics command for the interpreter, copied to the copy file when the
// interpreter accepted it and copying is on. Returns the interpreter's result.
bool processGraphicsCommand(TesselGraphics::GraphicsCommandProcessor *cmdProc, const char *cpCmd);
// Closes the copy file (at shutdown).
void fpGfxCopyClose();

// One input line (line feed already replaced by NUL); len counts the line feed.
void processInput(TesselGraphics::GraphicsCommandProcessor *cmdProc, char *line, int len);

// The panel variant from the boot environment ("fw_printenv -n disptype"):
// the number, or -1 when it cannot be read.
int getDisplayType();

// Hexadecimal dump of a block read from standard input, to standard error.
void dumpData(const char *pData, int iLen, const char *cpTitle);

// Makes sure descriptors 0..2 are open (on /dev/null if they were not), so no
// device opened later can take their place.
void fpEnsureStdDescriptors();
