#include "fp_input.h"

#include "fp_app.h"

#include <cerrno>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace
{

enum {
    ST_RESET = 0,
    ST_READ = 1,
    ST_SPLIT = 2,
    ST_CLEAR_WAIT = 3,
    ST_CLEAR_READ = 4,
    ST_ABORT = 5,
    ST_TESTMODE = 6,
};

void resetPointers(ibfp_inCtrl *c)
{
    c->pRead = c->pIn = c->pBuf;
    c->pDelim = nullptr;
}

// Skips the rest of a dropped line; returns false when its line feed has not
// arrived yet (everything read so far is dropped).
bool skipDiscarded(ibfp_inCtrl *c)
{
    if (!c->bDiscarding)
        return true;
    char *lf = static_cast<char *>(memchr(c->pRead, '\n', c->pIn - c->pRead));
    if (!lf) {
        resetPointers(c);
        return false;
    }
    c->pRead = lf + 1;
    c->bDiscarding = false;
    return true;
}

void splitLines(ibfp_inCtrl *c, IInputSink &sink)
{
    for (;;) {
        char *lf = static_cast<char *>(memchr(c->pRead, '\n', c->pIn - c->pRead));
        if (!lf)
            return;
        c->pDelim = lf;
        *lf = '\0';
        char *line = c->pRead;
        c->pRead = lf + 1;
        sink.onLine(line, static_cast<int>(lf - line) + 1);
    }
}

} // namespace

void readInputInit(ibfp_inCtrl *ctrl, char *buf)
{
    ctrl->pBuf = buf;
    ctrl->iState = ST_RESET;
    ctrl->bDiscarding = false;
    resetPointers(ctrl);
    ctrl->iErrCt = 0;
}

int readInput(ibfp_inCtrl *c, int fd, IInputSink &sink)
{
    for (;;) {
        switch (c->iState) {
        case ST_RESET:
            resetPointers(c);
            c->iErrCt = 0;
            c->bDiscarding = false;
            c->iState = ST_READ;
            break;

        case ST_READ: {
            ssize_t n = read(fd, c->pIn, c->pBuf + IBFP_INBUF_SIZE - c->pIn);
            if (miPrint > 2)
                fpLog(LOG_INFO, "%s stdin read: iInLen=%d", __func__, static_cast<int>(n));
            if (n > 0) {
                if (miPrint > 2)
                    dumpData(c->pIn, static_cast<int>(n), "stdin data");
                c->iErrCt = 0;
                c->pIn += n;
                c->iState = ST_SPLIT;
                break;
            }
            if (n == 0) {
                c->iErrCt++;
                if (miPrint > 1)
                    fpLog(LOG_DEBUG, "%s No Data: iInLen=%d, iBufLen=%d\n", __func__, 0,
                          static_cast<int>(c->pIn - c->pBuf));
                if (c->iErrCt <= 3)
                    return READ_WAIT;
                if (miPrint > 0)
                    fpLog(LOG_INFO, "%s %d reads with no data", __func__, c->iErrCt);
                c->iState = ST_ABORT;
                break;
            }
            if (errno == EAGAIN || errno == EINTR) {
                c->iErrCt = 0;
                return READ_WAIT;
            }
            int err = errno;
            if (++c->iErrCt <= 3)
                break;
            fpLog(LOG_ERR, "%s ReadErr ErrCt=%d,ErrNo=%d,%s", __func__, c->iErrCt, err,
                  strerror(err));
            c->iState = ST_ABORT;
            break;
        }

        case ST_SPLIT:
            c->iState = ST_READ;
            if (!skipDiscarded(c))
                return READ_WAIT;
            splitLines(c, sink);
            if (sink.switchRequested()) {
                c->iState = ST_TESTMODE;
                break;
            }
            if (c->pRead == c->pIn) {
                c->iState = ST_CLEAR_WAIT;
                break;
            }
            if (c->pIn <= c->pBuf + IBFP_MAX_PENDING)
                return READ_WAIT;
            if (c->pRead > c->pBuf) {
                size_t keep = c->pIn - c->pRead;
                memmove(c->pBuf, c->pRead, keep);
                c->pRead = c->pBuf;
                c->pIn = c->pBuf + keep;
                c->pDelim = nullptr;
                return READ_WAIT;
            }
            // One incomplete line fills the buffer: drop it, and its rest
            // up to the next line feed with it.
            c->bDiscarding = true;
            c->iState = ST_CLEAR_WAIT;
            break;

        case ST_CLEAR_WAIT:
            resetPointers(c);
            c->iState = ST_READ;
            return READ_WAIT;

        case ST_CLEAR_READ:
            resetPointers(c);
            c->iState = ST_READ;
            break;

        case ST_ABORT:
            fpLog(LOG_ERR, "%s Abort FSM - ErrCt=%d", __func__, c->iErrCt);
            resetPointers(c);
            c->iState = ST_RESET;
            return READ_END;

        case ST_TESTMODE:
            fpLog(LOG_INFO, "%s Switch to Front Panel Test Mode", __func__);
            resetPointers(c);
            c->iState = ST_RESET;
            return READ_TESTMODE;

        default:
            c->iState = ST_RESET;
            break;
        }
    }
}
