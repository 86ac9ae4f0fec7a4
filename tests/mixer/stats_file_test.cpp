// Replacing the statistics report in a shared folder: atomically, never
// through a planted name, and never half-written.
#include "alsa.h"
#include "file_replace.h"
#include "imcfg.h"
#include "imstats.h"
#include "scratch_dir.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/timex.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

std::string read_fd(int fd)
{
    std::string s;
    char b[4096];
    ssize_t n;
    while ((n = read(fd, b, sizeof b)) > 0)
        s.append(b, static_cast<size_t>(n));
    return s;
}

std::string read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    std::string s = read_fd(fd);
    close(fd);
    return s;
}

void write_file(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class FileReplace : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    int replace(const std::string &text)
    {
        return file_replace(path.c_str(), tmp.c_str(), text.data(), text.size(), 0444);
    }
    ScratchDir scratch{"file_replace_test"};
    const std::string dir = scratch.path(), path = scratch / "mixd.stat",
                      tmp = scratch / "~mixd.stat", victim = scratch / "victim";
};

TEST_F(FileReplace, ANewFileTakesTheNameAndAnOpenReaderKeepsTheOld)
{
    ASSERT_EQ(replace("first report\n"), 0);
    struct stat st1;
    ASSERT_EQ(lstat(path.c_str(), &st1), 0);
    EXPECT_TRUE(S_ISREG(st1.st_mode));
    EXPECT_EQ(st1.st_mode & 0777, 0444u & ~static_cast<unsigned>(umask(umask(0))));
    int old = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);

    ASSERT_EQ(replace("second, longer report\n"), 0);
    struct stat st2;
    ASSERT_EQ(lstat(path.c_str(), &st2), 0);
    EXPECT_NE(st1.st_ino, st2.st_ino);
    EXPECT_EQ(read_file(path), "second, longer report\n");
    EXPECT_EQ(read_fd(old), "first report\n");
    close(old);
    EXPECT_FALSE(exists(tmp));
}

// The armhf emulator of the unit tests runs neither threads nor child
// processes: a child that only exits dies of a signal there.
bool child_processes_run()
{
    pid_t p = fork();
    if (p == 0)
        _exit(0);
    int status = -1;
    return p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A reader polling the file while it is replaced again and again, with texts
// of very different lengths, sees one of them whole every time. The reader
// is a child process; it reads until the parent closes the stop pipe, then
// sends back its counts.
TEST_F(FileReplace, AReaderNeverSeesAPartialFile)
{
    if (!child_processes_run())
        GTEST_SKIP() << "child processes do not run here";
    const std::string big(60000, 'a'), small = "small\n";
    ASSERT_EQ(replace(small), 0);
    int stop[2], result[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(result), 0);
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        close(stop[1]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        int counts[2] = {0, 0}; // reads, torn
        char c;
        while (read(stop[0], &c, 1) < 0 && errno == EAGAIN) {
            std::string s = read_file(path);
            counts[0]++;
            counts[1] += s != big && s != small;
        }
        _exit(write(result[1], counts, sizeof counts) == sizeof counts ? 0 : 1);
    }
    close(stop[0]);
    close(result[1]);
    for (int i = 0; i < 400; i++)
        EXPECT_EQ(replace(i % 2 ? small : big), 0);
    close(stop[1]);
    int counts[2] = {0, -1}, status = 0;
    EXPECT_EQ(read(result[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
    close(result[0]);
    EXPECT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_GT(counts[0], 0);
    EXPECT_EQ(counts[1], 0) << "of " << counts[0] << " reads";
}

// Whatever someone placed at either name: the report is written, the
// victim behind it is untouched, and nothing is left at the temporary name.
TEST_F(FileReplace, PlantedNamesAreNeitherFollowedNorReused)
{
    struct Case {
        const char *what;
        bool at_tmp, hard;
    } cases[] = {{"symbolic link at the temporary name", true, false},
                 {"hard link at the temporary name", true, true},
                 {"symbolic link at the report name", false, false},
                 {"hard link at the report name", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path.c_str());
        unlink(tmp.c_str());
        write_file(victim, "precious\n");
        const std::string &at = c.at_tmp ? tmp : path;
        ASSERT_EQ(c.hard ? link(victim.c_str(), at.c_str()) : symlink(victim.c_str(), at.c_str()),
                  0);
        ASSERT_EQ(replace("report\n"), 0);
        EXPECT_EQ(read_file(victim), "precious\n");
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(read_file(path), "report\n");
        EXPECT_FALSE(exists(tmp));
    }
    // A dangling link must not create its target either.
    std::string nowhere = dir + "/nowhere";
    ASSERT_EQ(symlink(nowhere.c_str(), tmp.c_str()), 0);
    ASSERT_EQ(replace("again\n"), 0);
    EXPECT_FALSE(exists(nowhere));
    EXPECT_EQ(read_file(path), "again\n");
}

TEST_F(FileReplace, ATemporaryNameThatCannotBeClearedKeepsTheOldReport)
{
    ASSERT_EQ(replace("old\n"), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    EXPECT_EQ(replace("new\n"), -1);
    EXPECT_EQ(read_file(path), "old\n");
    rmdir(tmp.c_str());
}

// The file size limit makes the write fail outright (limit 0) or stop short.
TEST_F(FileReplace, AWriteErrorKeepsTheOldReport)
{
    ASSERT_EQ(replace("old report\n"), 0);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    sighandler_t saved_handler = signal(SIGXFSZ, SIG_IGN);
    const std::string text(100, 'x');
    for (rlim_t limit : {rlim_t(0), rlim_t(10)}) {
        SCOPED_TRACE(limit);
        struct rlimit small = {limit, saved.rlim_max};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
            signal(SIGXFSZ, saved_handler);
            GTEST_SKIP() << "cannot lower the file size limit";
        }
        int r = replace(text);
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(read_file(path), "old report\n");
        EXPECT_FALSE(exists(tmp));
    }
    signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(replace(text), 0);
    EXPECT_EQ(read_file(path), text);
}

// The daemon's report from its own tables: the status gathered around them
// (scheduling of the mixing thread, TAI offset, ALSA counters) and the file
// named after the configuration, here redirected to a private folder.
class StatsPrint : public FileReplace
{
  protected:
    void SetUp() override
    {
        FileReplace::SetUp();
        snprintf(pretty_stats_file, sizeof pretty_stats_file, "%s", path.c_str());
        snprintf(pretty_stats_file_tmp, sizeof pretty_stats_file_tmp, "%s", tmp.c_str());
        memset(rtp_dsts, 0, sizeof rtp_dsts);
        memset(mix_gain, 0, sizeof mix_gain);
        for (mixout &o : mixouts)
            o = {MIXOUT_MODE_NONE, "", 0.0f};
        rtp_srcs = nullptr;
        srcs_used = 3;
        alsa_cap_samples = 96000;
        alsa_ply_rewrite = 12;
        imstats.mix_run_pid = getpid();
        imstats.clk_id = CLOCK_TAI;
    }
    void TearDown() override
    {
        pretty_stats_file[0] = pretty_stats_file_tmp[0] = '\0';
        FileReplace::TearDown();
    }
    static void print() { mixd_stats_print(rtp_dsts, rtp_srcs, 42, mix_gain, mixouts); }
};

TEST_F(StatsPrint, PublishesTheTablesWithTheProcessStatus)
{
    rtp_dst &d = rtp_dsts[3];
    strcpy(d.src, "127.0.0.1:5004");
    d.ep[0].sa_bind.sin_family = AF_INET;
    d.ep[0].sa_bind.sin_addr.s_addr = inet_addr("127.0.0.1");
    d.ep[0].run = 1;
    d.ep[0].rx_count = 77;
    d.stats_audio_sample = 0.1f;
    mix_gain[1][3] = 1.0f;
    mixouts[1] = {3, "out", 0.0f};
    print();
    std::string r = read_file(path);

    int policy = sched_getscheduler(0);
    const char *names[] = {"OTHER (normal)", "FIFO (real-time)", "RR (real-time)"};
    char want[200];
    snprintf(want, sizeof want, "DSP scheduling policy %26s     : %d %s\n",
             ("(pid " + std::to_string(getpid()) + ")").c_str(), policy,
             policy >= 0 && policy <= 2 ? names[policy] : "???");
    EXPECT_NE(r.find(want), std::string::npos) << r;
    struct timex tx = {};
    adjtimex(&tx);
    EXPECT_NE(r.find("Media clock: TAI. TAI offset [seconds from UTC]      : " +
                     std::to_string(tx.tai) + "\n"),
              std::string::npos);
    EXPECT_EQ(r.find("System time re-synchronizations                      :       42\n"), 0u);
    EXPECT_NE(r.find("\n03 6      0         77      0      0      0      0      0          0 "
                     "       127.0.0.1:5004 -+--------------\n"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\n# Outputs (3)\n"), std::string::npos);
    EXPECT_NE(r.find("\n01 0 out\n"), std::string::npos);
    EXPECT_NE(r.find("\nALSA Capture : samples 96000 "), std::string::npos);
    EXPECT_NE(r.find("\nALSA Playback: overruns 0 rewrites 12\n"), std::string::npos);
    EXPECT_FALSE(exists(tmp));

    imstats.clk_id = 3; // a hardware clock
    print();
    EXPECT_EQ(read_file(path).find("Media clock"), std::string::npos);
}

TEST_F(StatsPrint, NoReportWithoutAName)
{
    pretty_stats_file[0] = '\0';
    print();
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(tmp));
}

} // namespace
