#include "mixd_paths.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *mixd_conf_name(const char *conf, int *len)
{
    const char *slash = strrchr(conf, '/');
    const char *name = slash ? slash + 1 : conf;
    const char *dot = strrchr(name, '.');
    *len = static_cast<int>(dot ? dot - name : static_cast<ptrdiff_t>(strlen(name)));
    return name;
}

void mixd_conf_path(char *buf, size_t size, const char *prefix, const char *conf,
                    const char *suffix)
{
    int len;
    const char *name = mixd_conf_name(conf, &len);
    snprintf(buf, size, "%s%.*s%s", prefix, len, name, suffix);
}

static int pid_text(char *buf, size_t size, pid_t pid)
{
    return snprintf(buf, size, "%d\n", static_cast<int>(pid));
}

int pidfile_write(const char *path, pid_t pid, pidfile_id *id)
{
    id->valid = 0;
    // No O_TRUNC yet: the file is checked before anything in it changes.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() ||
        ftruncate(fd, 0) < 0) {
        close(fd);
        return -1;
    }
    char text[24];
    int n = pid_text(text, sizeof text, pid);
    bool ok = write(fd, text, static_cast<size_t>(n)) == n;
    if (close(fd) < 0 || !ok)
        return -1;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    id->pid = pid;
    id->valid = 1;
    return 0;
}

int pidfile_remove(const char *path, const pidfile_id *id)
{
    if (!id->valid)
        return -1;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The same inode number may have been handed to a newer file, so the
    // contents must be ours as well.
    struct stat st;
    char want[24], have[24];
    int n = pid_text(want, sizeof want, id->pid);
    bool ours = fstat(fd, &st) == 0 && st.st_dev == id->dev && st.st_ino == id->ino &&
                read(fd, have, sizeof have) == n && memcmp(have, want, static_cast<size_t>(n)) == 0;
    close(fd);
    return ours ? unlink(path) : -1;
}
