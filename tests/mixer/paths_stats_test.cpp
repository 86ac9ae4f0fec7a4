// Files named after the configuration: pid file safety and report paths.
#include "imstats.h"
#include "mixd_paths.h"
#include "scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

TEST(ConfPaths, NamesFollowTheConfigurationFile)
{
    struct {
        const char *conf, *pid;
    } cases[] = {
        {"/etc/mixd.conf", "/var/run/mixd.pid"}, {"/tmp/test.cfg.old", "/var/run/test.cfg.pid"},
        {"conf", "/var/run/conf.pid"},           {"./a.b/routing", "/var/run/routing.pid"},
        {"/x/.hidden", "/var/run/.pid"},
    };
    for (const auto &c : cases) {
        char buf[4096];
        mixd_conf_path(buf, sizeof buf, "/var/run/", c.conf, ".pid");
        EXPECT_STREQ(buf, c.pid) << c.conf;
    }
    char small[12];
    mixd_conf_path(small, sizeof small, "/var/run/", "/etc/mixd.conf", ".pid");
    EXPECT_STREQ(small, "/var/run/mi");

    mixd_stats_init("/etc/mixd.conf");
    EXPECT_STREQ(pretty_stats_file, "/tmp/mixd.stat");
    EXPECT_STREQ(pretty_stats_file_tmp, "/tmp/~mixd.stat");
    mixd_stats_init("routing");
    EXPECT_STREQ(pretty_stats_file, "/tmp/routing.stat");
}

class PidFile : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    static std::string read(const std::string &p)
    {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    ScratchDir scratch{"pidfile_test"};
    const std::string dir = scratch.path(), path = scratch / "mixd.pid";
};

TEST_F(PidFile, WritesThePidAndRemovesOnlyItsOwnFile)
{
    pidfile_id id;
    {
        std::ofstream(path) << "stale contents longer than a pid\n";
    }
    ASSERT_EQ(pidfile_write(path.c_str(), 4242, &id), 0);
    EXPECT_EQ(read(path), "4242\n");
    EXPECT_EQ(pidfile_remove(path.c_str(), &id), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // Replaced by another instance meanwhile: left alone.
    ASSERT_EQ(pidfile_write(path.c_str(), 1, &id), 0);
    unlink(path.c_str());
    std::ofstream(path) << "99\n";
    EXPECT_EQ(pidfile_remove(path.c_str(), &id), -1);
    EXPECT_EQ(read(path), "99\n");

    pidfile_id never{};
    EXPECT_EQ(pidfile_remove(path.c_str(), &never), -1);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

TEST_F(PidFile, RefusesPlantedLinks)
{
    std::string victim = dir + "/victim";
    std::ofstream(victim) << "precious\n";
    pidfile_id id;
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    EXPECT_EQ(pidfile_write(path.c_str(), 7, &id), -1);
    EXPECT_EQ(id.valid, 0);
    unlink(path.c_str());
    ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
    EXPECT_EQ(pidfile_write(path.c_str(), 7, &id), -1);
    EXPECT_EQ(read(victim), "precious\n");
}

} // namespace
