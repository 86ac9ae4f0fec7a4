#include "fp_app.h"
#include "fp_app_internal.h"

#include "GraphicsCommandProcessor.h"
#include "HardwareIO.h"
#include "fp_set.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

using TesselGraphics::GraphicsCommandProcessor;

extern char **environ;

int miPrint = 0;
int miTestMode = 0;
int miAllowTestExit = 0;
int miScanEveryNMsec = 25;
int miCopyGfxCmds = 0;

const FpInputConfig mButtonConfig[FP_NUM_BUTTONS] = {
    {"Call_2", 4, 0}, {"Talk_2", 3, 0}, {"Menu", 5, 0},
    {"Talk_1", 1, 0}, {"Call_1", 2, 0}, {"Hp_Detect", 99, 1},
};
const FpInputConfig mEncoderConfig[FP_NUM_ENCODERS] = {
    {"Left", 7, 0},
    {"Right", 8, 0},
    {"Rear", 6, 0},
};

const int miDisplayContrastStepTab[11] = {4, 9, 20, 36, 57, 82, 109, 140, 175, 213, 254};

void fpLog(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsyslog(priority, fmt, ap);
    va_end(ap);
}

void sendOutput(const char *fmt, ...)
{
    char line[FP_OUTPUT_MAX];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    // A cut line still ends the line, so the controller stays in step.
    if (n >= static_cast<int>(sizeof(line)))
        line[sizeof(line) - 2] = '\n';
    if (fputs(line, stdout) < 0) {
        if (miPrint > 1)
            fpLog(LOG_ERR, "%s ERR=%s writing: %s", __func__, strerror(errno), line);
    } else if (miPrint > 1) {
        fpLog(LOG_DEBUG, "%s Out: %s", __func__, line);
    }
}

void Usage(const char *prog)
{
    fprintf(stderr,
            "Intercom Kestrel Beltpack UI Interface Application.\n"
            "Build: %s\n"
            "\n"
            "Compiled for IMX6 I/O devices.\n"
            "Interface to OLED display, discrete LEDs, buttons, rotary encoders.\n"
            "STDIN sent to output device (display, discrete LEDs, GPOs).\n"
            "Input device activity (button, rotary encoder, GPIs) sent to STDOUT.\n"
            "Front panel OLED screen size: %dW x %dH pixels.\n"
            "\n"
            "Usage: %s [options]\n"
            "\n"
            "  options:\n"
            "  -h       View this help text.\n"
            "  -t       Front Panel Test mode. Show button + rotary encoder + LED\n"
            "           activity on OLED display.\n"
            "  -s ms    Test Mode scan rate interval in msec (default=%d)\n"
            "  -p       Print debug info to syslog, appname = \"%s\".\n"
            "  -g       Copy graphics commands to a file in /tmp.\n"
            "\n",
            __DATE__, hardwareDisplay()->info.width, hardwareDisplay()->info.height, prog, 25,
            FP_APP_NAME);
}

namespace
{

// Digits only (empty counts as 0), and small enough for an int.
bool parseInterval(const char *s, int *ms)
{
    long v = 0;
    for (const char *p = s; *p; p++) {
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        v = v * 10 + (*p - '0');
        if (v > INT_MAX)
            return false;
    }
    *ms = static_cast<int>(v);
    return true;
}

} // namespace

int fpParseOptions(int argc, char **argv)
{
    const char *prog = argc > 0 ? argv[0] : FP_APP_NAME;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!strcmp(a, "-h")) {
            Usage(prog);
            return 1;
        } else if (!strcmp(a, "-t")) {
            miTestMode = 1;
            miAllowTestExit = 1;
        } else if (!strcmp(a, "-s")) {
            if (i + 1 >= argc || !parseInterval(argv[i + 1], &miScanEveryNMsec)) {
                Usage(prog);
                return 1;
            }
            i++;
        } else if (!strcmp(a, "-p")) {
            miPrint = 2;
        } else if (!strcmp(a, "-g")) {
            miCopyGfxCmds = 1;
        } else {
            fpLog(LOG_ERR, "%s Command line argument \"%s\" not recognized", "main", a);
        }
    }
    if (miPrint > 1)
        fpLog(LOG_INFO,
              "Screen %dW x %dH px, TestMode=%s, Allow Test Exit=%s, CopyGfxCmds=%s, "
              "Test Mode Scan %d ms\n",
              hardwareDisplay()->info.width, hardwareDisplay()->info.height, miTestMode ? "Y" : "N",
              miAllowTestExit ? "Y" : "N", miCopyGfxCmds ? "Y" : "N", miScanEveryNMsec);
    return -1;
}

// ---- graphics command copy file ----------------------------------------------

namespace
{

int miCopyFd = -1;
bool mbCopyStopped = false;

// Creates or truncates the copy file without following a link planted at its
// path and only when it is a plain file of our own, so the commands replayed
// from it later are the ones written here. Readable by all, writable by us.
int openCopyFile()
{
    int fd = open(FP_GFX_COPY_FILE, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    if (fchmod(fd, 0644) < 0 || ftruncate(fd, 0) < 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool copyWrite(const char *data, size_t len, const char *what)
{
    ssize_t n = write(miCopyFd, data, len);
    if (n == static_cast<ssize_t>(len))
        return true;
    int err = n < 0 ? errno : EIO;
    fpLog(LOG_ERR, "%s Could not write%s to %s WriteLen=%d,Err=%d,%s\n", "processGraphicsCommand",
          what, FP_GFX_COPY_FILE, static_cast<int>(len), err, strerror(err));
    close(miCopyFd);
    miCopyFd = -1;
    mbCopyStopped = true;
    return false;
}

void copyCommand(const char *cpCmd)
{
    if (mbCopyStopped)
        return;
    if (miCopyFd < 0) {
        miCopyFd = openCopyFile();
        if (miCopyFd < 0) {
            int err = errno;
            fpLog(LOG_ERR, "%s Could not open %s Err=%d,%s", "processGraphicsCommand",
                  FP_GFX_COPY_FILE, err, strerror(err));
            mbCopyStopped = true;
            return;
        }
    }
    size_t len = strlen(cpCmd);
    if (strncmp(cpCmd, "g:", 2) != 0 && !copyWrite("g:", 2, " prefix"))
        return;
    if (!copyWrite(cpCmd, len, ""))
        return;
    if ((len == 0 || cpCmd[len - 1] != '\n'))
        copyWrite("\n", 1, " Delim");
}

} // namespace

bool processGraphicsCommand(GraphicsCommandProcessor *cmdProc, const char *cpCmd)
{
    bool ok = cmdProc->processCommand(cpCmd);
    if (!ok) {
        if (miPrint > 0)
            fpLog(LOG_ERR, "%s Bad command \"%s\"\n", __func__, cpCmd);
        return false;
    }
    if (miCopyGfxCmds)
        copyCommand(cpCmd);
    return true;
}

void fpGfxCopyClose()
{
    if (miCopyFd >= 0)
        close(miCopyFd);
    miCopyFd = -1;
}

// ---- input lines ---------------------------------------------------------------

namespace
{

// After a two-character prefix, one optional space or TAB.
char *skipPrefix(char *line)
{
    char *p = line + 2;
    if (*p == ' ' || *p == '\t')
        p++;
    return p;
}

void processAppLine(char *line)
{
    char *p = skipPrefix(line);
    if (strncmp(p, "set ", 4) != 0) {
        if (miPrint > 0)
            fpLog(LOG_ERR, "%s SubSyst=%s, UNKNOWN CMD=\"%s\"\n", "processInput", "a:", line);
        return;
    }
    p += 4;
    uint32_t id, state;
    if (!readSetNumber(p, &id)) {
        if (miPrint > 0)
            fpLog(LOG_ERR, "%s Bad ID, Cmd=\"%s\"\n", "processInput", line);
        return;
    }
    if (!readSetNumber(p, &state)) {
        if (miPrint > 0)
            fpLog(LOG_ERR, "%s Bad State, Cmd=\"%s\"\n", "processInput", line);
        return;
    }
    processSetCommand(static_cast<int>(id), static_cast<int>(state));
}

} // namespace

bool readSetNumber(char *&p, uint32_t *v)
{
    // strtoul of the target, whose unsigned long has 32 bits: blanks, a sign,
    // then digits; a magnitude beyond 32 bits is a range error and a negative
    // number wraps modulo 2^32. A 64-bit strtoul would instead cut a value
    // such as 4294967497 to another valid ID (201).
    const char *s = p;
    while (isspace(static_cast<unsigned char>(*s)))
        s++;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    if (!isdigit(static_cast<unsigned char>(*s)))
        return false;
    char *end;
    errno = 0;
    unsigned long long magnitude = strtoull(s, &end, 0);
    if (errno == ERANGE || magnitude > UINT32_MAX)
        return false;
    uint32_t value = static_cast<uint32_t>(magnitude);
    *v = negative ? 0u - value : value;
    p = end;
    return true;
}

void processInput(GraphicsCommandProcessor *cmdProc, char *line, int len)
{
    if (miPrint > 1) {
        if (len > 100)
            fpLog(LOG_DEBUG, "%s Len=%d, Data (truncated to 100 char)=%.100s...", __func__, len,
                  line);
        else
            fpLog(LOG_DEBUG, "%s Len=%d, Data=%s", __func__, len, line);
    }
    if (line[0] == 'g' && line[1] == ':')
        processGraphicsCommand(cmdProc, skipPrefix(line));
    else if (line[0] == 'a' && line[1] == ':')
        processAppLine(line);
    else if (line[0] != '\0' && miPrint > 0)
        fpLog(LOG_ERR, "%s UNKNOWN SubSyst, Cmd=\"%s\"\n", __func__, line);
}

// ---- display type ----------------------------------------------------------------

int getDisplayType()
{
    static const char *const cmd = "fw_printenv";
    static const char *const var = "disptype";
    char *const argv[] = {const_cast<char *>(cmd), const_cast<char *>("-n"),
                          const_cast<char *>(var), nullptr};
    int pfd[2];
    if (pipe2(pfd, O_CLOEXEC) < 0) {
        fpLog(LOG_ERR, "%s Could not open \"%s\"", __func__, cmd);
        return -1;
    }
    // The tool gets /dev/null as input, the pipe as output, our standard error,
    // and no other descriptor.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, pfd[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid;
    int rc = posix_spawnp(&pid, cmd, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(pfd[1]);
    if (rc != 0) {
        close(pfd[0]);
        fpLog(LOG_ERR, "%s Could not open \"%s\"", __func__, cmd);
        return -1;
    }

    // First line, at most 99 characters; the rest is drained so the tool can finish.
    char line[100];
    size_t have = 0;
    bool eol = false;
    char chunk[256];
    for (;;) {
        ssize_t n = read(pfd[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && !eol; i++) {
            if (chunk[i] == '\n')
                eol = true;
            else if (have < sizeof(line) - 1)
                line[have++] = chunk[i];
        }
    }
    line[have] = '\0';
    close(pfd[0]);

    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fpLog(LOG_ERR, "%s cmd %s, get %s ERROR: %s", __func__, cmd, var, strerror(errno));
            return -1;
        }
    }
    int ret = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (ret != 0) {
        fpLog(LOG_ERR, "%s cmd %s Ret=%d, no %s found", __func__, cmd, ret, var);
        return -1;
    }
    if (have == 0 && !eol) {
        fpLog(LOG_ERR, "%s no %s returned from cmd %s", __func__, var, cmd);
        return -1;
    }
    // Only a plain decimal number is taken; white space around it (a blank
    // or a carriage return left by whoever set the variable) is no part of it.
    char *end;
    errno = 0;
    long v = strtol(line, &end, 10);
    while (end != line && isspace(static_cast<unsigned char>(*end)))
        end++;
    if (errno == 0 && (end == line || *end != '\0' || v < INT_MIN || v > INT_MAX))
        errno = EINVAL;
    if (errno != 0) {
        int err = errno;
        fpLog(LOG_ERR, "%s cmd %s, get %s Ret=%d, ERROR=%s, STDOUT=\"%s\"", __func__, cmd, var, ret,
              strerror(err), line);
        return -1;
    }
    return static_cast<int>(v);
}

// ---- diagnostics -----------------------------------------------------------------

void dumpData(const char *pData, int iLen, const char *cpTitle)
{
    fprintf(stderr, "%s  Len=%d", cpTitle, iLen);
    char printable[17];
    int col = 0;
    for (int i = 0; i < iLen; i++) {
        col = i % 16;
        if (col == 0)
            fprintf(stderr, "\n  %04x : ", i);
        unsigned char c = static_cast<unsigned char>(pData[i]);
        fprintf(stderr, "%02x ", c);
        printable[col] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
        printable[col + 1] = '\0';
        if (col == 15)
            fprintf(stderr, " %s", printable);
    }
    if (iLen > 0 && col != 15) {
        for (int k = col + 1; k < 16; k++)
            fputs("   ", stderr);
        fprintf(stderr, " %s\n\n", printable);
    } else {
        fputs("\n\n", stderr);
    }
}

void fpEnsureStdDescriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open() returns the lowest free descriptor, which is this one.
        int n = open("/dev/null", O_RDWR);
        if (n >= 0 && n != fd)
            close(n);
    }
}
