#include "fake_evdev.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

struct KeyState {
    ino_t inode = 0;
    bool fail = false;
    unsigned char bits[KEY_MAX / 8 + 1] = {};
} g_state;

} // namespace

// Replaces the C library's ioctl() in the test program: EVIOCGKEY on the fake
// device answers from g_state, everything else goes to the kernel.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    struct stat st;
    if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) == _IOC_NR(EVIOCGKEY(0)) &&
        fstat(fd, &st) == 0 && st.st_ino == g_state.inode) {
        if (g_state.fail) {
            errno = ENOTTY;
            return -1;
        }
        size_t n = std::min<size_t>(_IOC_SIZE(request), sizeof g_state.bits);
        memcpy(arg, g_state.bits, n);
        return static_cast<int>(n);
    }
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

FakeEvdev::FakeEvdev() : dir_("fake_evdev"), path_(dir_ / "event")
{
    if (dir_.path().empty() || mkfifo(path_.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo");
    struct stat st;
    stat(path_.c_str(), &st);
    g_state = KeyState{};
    g_state.inode = st.st_ino;
}

FakeEvdev::~FakeEvdev()
{
    unplug();
}

void FakeEvdev::connect()
{
    writer_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer_ < 0)
        throw std::runtime_error("no reader on the fake device");
}

void FakeEvdev::setKeys(std::initializer_list<int> codes, bool failRequest)
{
    memset(g_state.bits, 0, sizeof g_state.bits);
    for (int c : codes)
        g_state.bits[c / 8] |= static_cast<unsigned char>(1u << (c % 8));
    g_state.fail = failRequest;
}

void FakeEvdev::sendBytes(const void *data, size_t size)
{
    if (write(writer_, data, size) != static_cast<ssize_t>(size))
        throw std::runtime_error("short write to the fake device");
}

void FakeEvdev::send(const std::vector<input_event> &events)
{
    sendBytes(events.data(), events.size() * sizeof(input_event));
}

void FakeEvdev::unplug()
{
    if (writer_ >= 0)
        close(writer_);
    writer_ = -1;
}
