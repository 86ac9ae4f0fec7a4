#include "recording_devops.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/spi/spidev.h>

std::ostream &operator<<(std::ostream &os, const DevCall &c)
{
    os << "{" << c.op << " " << c.dev << " arg=" << c.arg << " [";
    for (size_t i = 0; i < c.bytes.size(); ++i)
        os << (i ? " " : "") << std::hex << int(c.bytes[i]) << std::dec;
    return os << "]}";
}

RecordingDevops::RecordingDevops()
    : table_{{open, close, read, write, rewind, spiSetup, spiMessage, keyState, sysfsWrite}, this},
      previous_(fpDevopsInstall(&table_.ops))
{
}

RecordingDevops::~RecordingDevops()
{
    fpDevopsInstall(previous_);
}

RecordingDevops *RecordingDevops::of(fp_devops *ops)
{
    return reinterpret_cast<Table *>(ops)->self;
}

void RecordingDevops::setAbsent(const std::string &dev, bool absent)
{
    if (absent)
        absent_.insert(dev);
    else
        absent_.erase(dev);
}

void RecordingDevops::failNext(const std::string &op, const std::string &dev, int times, int after)
{
    failures_[{op, dev}] = {after, times};
}

void RecordingDevops::queueEvents(const std::string &dev, const std::vector<input_event> &events)
{
    reads_[dev].push_back(events);
}

void RecordingDevops::queueText(const std::string &dev, const std::string &text)
{
    texts_[dev].push_back(text);
}

void RecordingDevops::setKeys(const std::string &dev, std::initializer_list<int> codes)
{
    std::vector<unsigned char> &bits = keys_[dev];
    bits.assign(KEY_MAX / 8 + 1, 0);
    for (int c : codes)
        bits[c / 8] |= static_cast<unsigned char>(1u << (c % 8));
}

std::vector<DevCall> RecordingDevops::calls(const std::string &op, const std::string &dev) const
{
    std::vector<DevCall> out;
    for (const DevCall &c : log_)
        if ((op.empty() || c.op == op) && (dev.empty() || c.dev == dev))
            out.push_back(c);
    return out;
}

std::set<std::string> RecordingDevops::openDevices() const
{
    std::set<std::string> out;
    for (const auto &[fd, dev] : fds_)
        out.insert(dev);
    return out;
}

bool RecordingDevops::failing(const std::string &op, const std::string &dev)
{
    auto it = failures_.find({op, dev});
    if (it == failures_.end() || it->second.times == 0)
        return false;
    if (it->second.after > 0) {
        --it->second.after;
        return false;
    }
    --it->second.times;
    errno = EIO;
    return true;
}

std::string RecordingDevops::devOf(int fd) const
{
    auto it = fds_.find(fd);
    return it == fds_.end() ? "fd " + std::to_string(fd) + " (not open)" : it->second;
}

int RecordingDevops::open(fp_devops *ops, const char *path, int flags)
{
    RecordingDevops *r = of(ops);
    r->log_.push_back({"open", path, {}, flags});
    if (r->absent_.count(path)) {
        errno = ENOENT;
        return -1;
    }
    if (r->failing("open", path))
        return -1;
    r->fds_[r->nextFd_] = path;
    return r->nextFd_++;
}

void RecordingDevops::close(fp_devops *ops, int fd)
{
    RecordingDevops *r = of(ops);
    r->log_.push_back({"close", r->devOf(fd), {}, 0});
    r->fds_.erase(fd);
}

ssize_t RecordingDevops::read(fp_devops *ops, int fd, void *buf, size_t len)
{
    RecordingDevops *r = of(ops);
    const std::string dev = r->devOf(fd);
    if (r->failing("read", dev))
        return -1;
    auto &texts = r->texts_[dev];
    if (!texts.empty()) {
        const std::string text = texts.front();
        texts.pop_front();
        const size_t n = std::min(len, text.size());
        memcpy(buf, text.data(), n);
        return static_cast<ssize_t>(n);
    }
    auto &queue = r->reads_[dev];
    if (queue.empty()) {
        errno = EAGAIN; // non-blocking device with nothing queued
        return -1;
    }
    const std::vector<input_event> events = queue.front();
    queue.pop_front();
    const size_t n = std::min(len, events.size() * sizeof(input_event));
    memcpy(buf, events.data(), n);
    return static_cast<ssize_t>(n);
}

ssize_t RecordingDevops::write(fp_devops *ops, int fd, const void *buf, size_t len)
{
    RecordingDevops *r = of(ops);
    const auto *b = static_cast<const uint8_t *>(buf);
    r->log_.push_back({"write", r->devOf(fd), {b, b + len}, 0});
    if (r->failing("write", r->devOf(fd)))
        return -1;
    return static_cast<ssize_t>(len);
}

int RecordingDevops::rewind(fp_devops *ops, int fd)
{
    RecordingDevops *r = of(ops);
    r->log_.push_back({"rewind", r->devOf(fd), {}, 0});
    return r->failing("rewind", r->devOf(fd)) ? -1 : 0;
}

int RecordingDevops::spiSetup(fp_devops *ops, int fd, uint8_t mode, uint8_t bits, uint32_t speed_hz)
{
    RecordingDevops *r = of(ops);
    r->log_.push_back({"spi_setup", r->devOf(fd), {mode, bits}, static_cast<long>(speed_hz)});
    return r->failing("spi_setup", r->devOf(fd)) ? -1 : 0;
}

int RecordingDevops::spiMessage(fp_devops *ops, int fd, const spi_ioc_transfer *xfer)
{
    RecordingDevops *r = of(ops);
    const auto *b = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(xfer->tx_buf));
    r->log_.push_back({"spi", r->devOf(fd), {b, b + xfer->len}, xfer->cs_change});
    if (xfer->rx_buf != 0 || xfer->speed_hz != 0 || xfer->delay_usecs != 0 ||
        xfer->bits_per_word != 0)
        ++r->unexpectedFields_;
    if (r->failing("spi", r->devOf(fd)))
        return -1;
    return static_cast<int>(xfer->len);
}

int RecordingDevops::keyState(fp_devops *ops, int fd, unsigned char *bits, size_t len)
{
    RecordingDevops *r = of(ops);
    const std::string dev = r->devOf(fd);
    r->log_.push_back({"keys", dev, {}, static_cast<long>(len)});
    if (r->failing("keys", dev))
        return -1;
    std::vector<unsigned char> &state = r->keys_[dev];
    state.resize(KEY_MAX / 8 + 1);
    const size_t n = std::min(len, state.size());
    memcpy(bits, state.data(), n);
    return static_cast<int>(n);
}

int RecordingDevops::sysfsWrite(fp_devops *ops, const char *path, const char *text)
{
    RecordingDevops *r = of(ops);
    r->log_.push_back({"sysfs", path, {text, text + strlen(text)}, 0});
    if (r->absent_.count(path)) {
        errno = ENOENT;
        return -1;
    }
    return r->failing("sysfs", path) ? -1 : 0;
}
