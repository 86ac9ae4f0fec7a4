// The reader of the command stream on standard input: a state machine over a
// fixed 2048-byte buffer that splits what arrives into lines and hands each
// complete line (its line feed replaced by NUL) to a sink.
#pragma once

constexpr int IBFP_INBUF_SIZE = 2048;
// An incomplete line that fills more than this much of the buffer is dropped.
constexpr int IBFP_MAX_PENDING = 1536;

struct ibfp_inCtrl {
    int iState;
    int iErrCt;
    char *pRead;  // start of the first unprocessed line
    char *pIn;    // end of the data read so far
    char *pDelim; // last line delimiter found, or null
    char *pBuf;   // start of the buffer
    // Set while the rest of a dropped overlong line is still arriving: it is
    // skipped up to its line feed instead of running as a line of its own.
    bool bDiscarding;
};

class IInputSink
{
  public:
    virtual void onLine(char *line, int len) = 0;
    // True once a command asked to switch to the front-panel test mode.
    virtual bool switchRequested() = 0;

  protected:
    ~IInputSink() = default;
};

enum {
    READ_WAIT = 0,      // wait for the next select pass
    READ_END = -1,      // input ended or failed: shut down
    READ_TESTMODE = -2, // switch to the front-panel test mode
};

void readInputInit(ibfp_inCtrl *ctrl, char *buf);

// Runs the reader on descriptor fd until it has to wait for the next select
// pass; returns READ_WAIT, READ_END or READ_TESTMODE.
int readInput(ibfp_inCtrl *ctrl, int fd, IInputSink &sink);
