// A table of device operations for unit tests: it stands for the panel's
// devices by path, records every open, close, transfer, request and write the
// drivers make (with the bytes), and answers reads and key-state requests from
// what the test queued. Installed for its lifetime.
#pragma once
#include "fp_devops.h"
#include "input_events.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <linux/input.h>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// One operation as the device saw it. arg: the open flags, the SPI clock of a
// set-up, the cs_change of a transfer, the buffer size of a key-state request.
struct DevCall {
    std::string op; // open, close, spi_setup, spi, keys, write, rewind, sysfs
    std::string dev;
    std::vector<uint8_t> bytes;
    long arg = 0;
    bool operator==(const DevCall &) const = default;
    // The bytes as text: what a sysfs or value-file write carried.
    std::string text() const { return {bytes.begin(), bytes.end()}; }
};
std::ostream &operator<<(std::ostream &os, const DevCall &c);

class RecordingDevops
{
  public:
    RecordingDevops();
    ~RecordingDevops();
    RecordingDevops(const RecordingDevops &) = delete;
    RecordingDevops &operator=(const RecordingDevops &) = delete;

    // Opens of dev fail (ENOENT) while it is absent.
    void setAbsent(const std::string &dev, bool absent = true);
    // After `after` more successful operations op on dev, the next `times` fail (EIO).
    void failNext(const std::string &op, const std::string &dev, int times = 1, int after = 0);
    // Queues what one read of dev returns.
    void queueEvents(const std::string &dev, const std::vector<input_event> &events);
    // Queues the bytes one read of dev returns (a sysfs attribute's text).
    void queueText(const std::string &dev, const std::string &text);
    // Keys that the key-state request of dev reports as down.
    void setKeys(const std::string &dev, std::initializer_list<int> codes);

    // The calls of one op (all ops with an empty op) on dev (any with an empty dev).
    std::vector<DevCall> calls(const std::string &op = "", const std::string &dev = "") const;
    void clear() { log_.clear(); }
    // Transfers that set more of spi_ioc_transfer than the bytes, length and
    // cs_change (receive buffer, speed, delay, word size).
    int unexpectedTransferFields() const { return unexpectedFields_; }
    // Descriptors opened and not closed.
    std::set<std::string> openDevices() const;

  private:
    struct Table {
        fp_devops ops;
        RecordingDevops *self;
    };
    static RecordingDevops *of(fp_devops *ops);
    bool failing(const std::string &op, const std::string &dev);
    std::string devOf(int fd) const;

    static int open(fp_devops *ops, const char *path, int flags);
    static void close(fp_devops *ops, int fd);
    static ssize_t read(fp_devops *ops, int fd, void *buf, size_t len);
    static ssize_t write(fp_devops *ops, int fd, const void *buf, size_t len);
    static int rewind(fp_devops *ops, int fd);
    static int spiSetup(fp_devops *ops, int fd, uint8_t mode, uint8_t bits, uint32_t speed_hz);
    static int spiMessage(fp_devops *ops, int fd, const spi_ioc_transfer *xfer);
    static int keyState(fp_devops *ops, int fd, unsigned char *bits, size_t len);
    static int sysfsWrite(fp_devops *ops, const char *path, const char *text);

    Table table_;
    fp_devops *previous_;
    std::vector<DevCall> log_;
    std::set<std::string> absent_;
    struct Failure {
        int after, times;
    };
    std::map<std::pair<std::string, std::string>, Failure> failures_;
    std::map<std::string, std::deque<std::vector<input_event>>> reads_;
    std::map<std::string, std::deque<std::string>> texts_;
    std::map<std::string, std::vector<unsigned char>> keys_;
    std::map<int, std::string> fds_;
    int nextFd_ = 100;
    int unexpectedFields_ = 0;
};
