// Closing a statistics period: the jitter windows over the history of 900
// seconds, and the summary logged to syslog.
#include "alsa.h"
#include "imstats.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace
{

unsigned long newest_max(const std::deque<unsigned long> &h, size_t n)
{
    n = std::min(n, h.size());
    return n ? *std::max_element(h.end() - static_cast<long>(n), h.end()) : 0;
}

TEST(JitterWindows, NewestValuesOfOneFiveAndFifteenMinutes)
{
    mixd_stats_reset_history();
    mixd_stats_period(1500000);
    EXPECT_EQ(jitt_max_1s, 1500000u);
    EXPECT_EQ(jitt_max_1min, 1500000u);
    EXPECT_EQ(jitt_max_15min, 1500000u);
    for (int i = 0; i < 59; i++)
        mixd_stats_period(1000);
    EXPECT_EQ(jitt_max_1min, 1500000u);
    mixd_stats_period(2000); // 61st: the first value leaves the minute
    EXPECT_EQ(jitt_max_1s, 2000u);
    EXPECT_EQ(jitt_max_1min, 2000u);
    EXPECT_EQ(jitt_max_5min, 1500000u);
    for (int i = 0; i < 839; i++)
        mixd_stats_period(10);
    EXPECT_EQ(jitt_max_15min, 1500000u); // 900 values
    mixd_stats_period(10);
    EXPECT_EQ(jitt_max_15min, 2000u); // wrapped: the first value is gone
    EXPECT_EQ(jitt_max_5min, 10u);
}

// Against a plain list of every value: 2000 periods wrap the history twice,
// and a large value now and then shows when a window lets it go.
TEST(JitterWindows, FollowTheNewestValuesAcrossTheWrap)
{
    mixd_stats_reset_history();
    std::deque<unsigned long> all;
    std::mt19937 rng(7);
    for (int p = 0; p < 2000; p++) {
        unsigned long v = rng() % 1000;
        if (p % 97 == 0 || p == 899 || p == 900)
            v = 1000000 + static_cast<unsigned long>(p);
        mixd_stats_period(v);
        all.push_back(v);
        ASSERT_EQ(jitt_max_1s, v) << p;
        ASSERT_EQ(jitt_max_1min, newest_max(all, 60)) << p;
        ASSERT_EQ(jitt_max_5min, newest_max(all, 300)) << p;
        ASSERT_EQ(jitt_max_15min, newest_max(all, 900)) << p;
    }
}

TEST(JitterWindows, TheLastValueBeforeTheWrapLeavesAfterNineHundredMore)
{
    mixd_stats_reset_history();
    for (int p = 0; p < 899; p++)
        mixd_stats_period(1);
    mixd_stats_period(5000000); // the last slot of the history
    for (int p = 0; p < 899; p++) {
        mixd_stats_period(2);
        ASSERT_EQ(jitt_max_15min, 5000000u) << p;
        ASSERT_EQ(jitt_max_5min, p < 299 ? 5000000u : 2u) << p;
    }
    mixd_stats_period(2);
    EXPECT_EQ(jitt_max_15min, 2u);
}

// syslog also writes to standard error with LOG_PERROR; the test reads that.
std::string logged_by(void (*run)())
{
    fflush(stderr);
    char path[] = "/tmp/stats_period_log.XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    int saved = dup(2);
    dup2(fd, 2);
    openlog("statstest", LOG_PERROR, LOG_USER);
    run();
    closelog();
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buf[4096];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    return text;
}

TEST(StatsPeriod, LogsTheSummaryAndStartsANewPeakPeriod)
{
    mixd_stats_reset_history();
    alsa_cap_samples = 480000;
    alsa_cap_err = 1;
    alsa_cap_low = 2;
    alsa_cap_xrun = 3;
    alsa_cap_reread = 4;
    alsa_cap_peak = 8388607;
    alsa_ply_or = 5;
    alsa_ply_rewrite = 6;
    std::string log = logged_by([] { mixd_stats_period(1500999); });
    EXPECT_EQ(log, "statstest: jitter (1s 1min 5min 15min) [us]: 1500 1500 1500 1500\n"
                   "statstest:          alsa cap samples 480000 err 1 lowbuf 2 xruns 3 rereads 4 "
                   "peak(S32) 8388607\n"
                   "statstest:          alsa play overruns 5 rewrite 6\n");
    EXPECT_EQ(alsa_cap_peak, 0);
    EXPECT_EQ(alsa_cap_samples, 480000u); // the counters run on
}

} // namespace
