// The standard-input line reader, fed through a pipe in the chunks a
// controller might write.
#include "fp_input.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace
{

struct Sink : IInputSink {
    std::vector<std::string> lines;
    std::string switchAfter; // a line that requests the test mode
    bool requested = false;
    void onLine(char *line, int len) override
    {
        EXPECT_EQ(static_cast<int>(strlen(line)) + 1, len);
        lines.emplace_back(line);
        if (!switchAfter.empty() && lines.back() == switchAfter)
            requested = true;
    }
    bool switchRequested() override { return requested; }
};

class Reader : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(fds), 0);
        readInputInit(&ctrl, buf);
    }
    void TearDown() override
    {
        close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
    }
    // Writes one chunk and runs the reader once, as one select pass would.
    int feed(const std::string &chunk)
    {
        EXPECT_EQ(write(fds[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        return readInput(&ctrl, fds[0], sink);
    }
    int fds[2];
    char buf[IBFP_INBUF_SIZE];
    ibfp_inCtrl ctrl;
    Sink sink;
};

} // namespace

TEST_F(Reader, LinesAcrossAndWithinReads)
{
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"g: info\n"}, {"g: info"}},
        {{"g: in", "fo\n"}, {"g: info"}},
        {{"a\nb\n\nc\n"}, {"a", "b", "", "c"}},
        {{"a\nb", "c\nd", "\n"}, {"a", "bc", "d"}},
        {{"x\r\n"}, {"x\r"}}, // a carriage return stays part of the line
    };
    for (const Case &c : cases) {
        Reader::TearDown();
        Reader::SetUp();
        sink.lines.clear();
        for (const std::string &chunk : c.chunks)
            ASSERT_EQ(feed(chunk), READ_WAIT);
        EXPECT_EQ(sink.lines, c.lines);
    }
}

TEST_F(Reader, IncompleteLineIsMovedToTheFrontWhenLinesBeforeItFillTheBuffer)
{
    std::string first(1000, 'a'), partial(700, 'b');
    ASSERT_EQ(feed(first + "\n" + partial), READ_WAIT);
    EXPECT_EQ(ctrl.pRead, ctrl.pBuf);
    ASSERT_EQ(feed(std::string(900, 'c') + "\n"), READ_WAIT);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], first);
    EXPECT_EQ(sink.lines[1], partial + std::string(900, 'c'));
}

TEST_F(Reader, LineOfUpToTheLimitIsKeptWhileItsEndIsOnTheWay)
{
    std::string line(IBFP_MAX_PENDING, 'k');
    ASSERT_EQ(feed(line), READ_WAIT);
    ASSERT_EQ(feed("\n"), READ_WAIT);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], line);
}

TEST_F(Reader, OverlongLineIsDroppedUpToItsLineFeed)
{
    // The tail of a dropped line must not run as a command of its own, however
    // it arrives.
    const std::string head(IBFP_MAX_PENDING + 1, 'x');
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{head, "a: set 403 0\n", "g: info\n"}, {"g: info"}},
        {{head, "yyyy", "a: set 403 0", "\ng: info\n"}, {"g: info"}},
        {{std::string(IBFP_INBUF_SIZE, 'z'), "a: set 403 0\n", "g: info\n"}, {"g: info"}},
        // A long line whose end arrives in the same read is a line like any other.
        {{head + "a: set 403 0\ng: info\n"}, {head + "a: set 403 0", "g: info"}},
    };
    for (const Case &c : cases) {
        Reader::TearDown();
        Reader::SetUp();
        sink.lines.clear();
        for (const std::string &chunk : c.chunks) {
            // A chunk larger than the buffer takes more than one pass.
            ssize_t n = write(fds[1], chunk.data(), chunk.size());
            ASSERT_EQ(n, static_cast<ssize_t>(chunk.size()));
            size_t pending = chunk.size();
            do {
                ASSERT_EQ(readInput(&ctrl, fds[0], sink), READ_WAIT);
                pending = pending > IBFP_INBUF_SIZE ? pending - IBFP_INBUF_SIZE : 0;
            } while (pending > 0);
        }
        EXPECT_EQ(sink.lines, c.lines);
    }
}

TEST_F(Reader, FourthEmptyReadEndsTheInput)
{
    ASSERT_EQ(feed("g: info\n"), READ_WAIT);
    close(fds[1]);
    fds[1] = -1;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(readInput(&ctrl, fds[0], sink), READ_WAIT) << i;
    EXPECT_EQ(readInput(&ctrl, fds[0], sink), READ_END);
}

TEST_F(Reader, DataResetsTheEmptyReadCount)
{
    close(fds[1]);
    fds[1] = -1;
    ASSERT_EQ(readInput(&ctrl, fds[0], sink), READ_WAIT);
    EXPECT_EQ(ctrl.iErrCt, 1);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(dup2(p[0], fds[0]), fds[0]);
    close(p[0]);
    ASSERT_EQ(write(p[1], "a\n", 2), 2);
    ASSERT_EQ(readInput(&ctrl, fds[0], sink), READ_WAIT);
    EXPECT_EQ(ctrl.iErrCt, 0);
    close(p[1]);
}

TEST_F(Reader, SwitchToTestModeAfterTheLinesOfTheSameRead)
{
    sink.switchAfter = "a: set 200 0";
    EXPECT_EQ(feed("g: one\na: set 200 0\ng: two\n"), READ_TESTMODE);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"g: one", "a: set 200 0", "g: two"}));
}
