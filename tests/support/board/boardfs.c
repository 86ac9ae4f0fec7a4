/*
 * boardfs: the panel's devices as a FUSE file system, for tests and demos.
 *
 * It serves, under its mount point:
 *   dev/spidev3.0 dev/spidev3.1 dev/spidev4.0   spidev nodes: mode, word size and speed
 *                                               requests, and SPI_IOC_MESSAGE transfers whose
 *                                               transmit buffers are read from the caller
 *   dev/input/event1..event4                    evdev nodes: scripted events (select/poll
 *                                               wakes up), EVIOCGKEY answers a scripted key state
 *   sys/class/leds/pca963x:{grn,red}:{c2,t2,t1,c1}/{brightness,trigger}
 *   sys/class/gpio/{export,unexport,gpioN/{direction,value}}
 *   ctl                                         script commands, one per line (see ctl_line)
 * and appends everything the program under test does to a log, one line per action:
 *   spi 3.0 open | spi 3.0 close | spi 3.0 mode 0 | spi 3.0 bits 8 | spi 3.0 speed 2500000
 *   spi 3.0 tx <hex> [rx=.. speed=.. delay=.. bits=.. cs_change=..]   (one line per transfer)
 *   led pca963x:grn:c2 brightness <text> @<monotonic seconds> | gpio export 254
 *   gpio 254 direction low | gpio 254 value 1 | gpio unexport 254 | mark <text>
 *   evdev event4 overflow (the reader's ring was full: SYN_DROPPED queued)
 * The devices are bound onto /dev and /sys/class of a private mount namespace by board-ns,
 * so the program under test opens its real paths and issues its real ioctls.
 */
#define FUSE_USE_VERSION 35
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/input.h>
#include <linux/spi/spidev.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

/* What a path stands for: resolve() maps each path to a kind, and bfs_open() packs that kind into
   the file handle so later calls can dispatch on it without parsing the path again. K_NONE means
   no such entry and K_DIR means any directory. */
enum kind {
    K_NONE,
    K_DIR,
    K_CTL,
    K_SPI,
    K_EVDEV,
    K_LED_BRT,
    K_LED_TRIG,
    K_GPIO_EXPORT,
    K_GPIO_UNEXPORT,
    K_GPIO_DIR,
    K_GPIO_VALUE,
};

struct node {
    enum kind kind;
    /* For K_SPI this indexes spis, for K_EVDEV evdevs (1..4), for LED kinds leds, and for GPIO
       kinds gpios; the other kinds leave it 0. */
    int idx; /* device, LED or GPIO number */
};

#define NSPI 3
static struct spidev {
    const char *name; /* "3.0" */
    /* Set and cleared by the ctl commands unplug and plug, and checked only at open. */
    int absent;       /* open fails with ENOENT */
    /* Set by the ctl command fail and cleared by ok; spi_message() then refuses whole messages
       before logging any transfer. */
    int fail;         /* transfers fail with EIO */
} spis[NSPI] = {{"3.0", 0, 0}, {"3.1", 0, 0}, {"4.0", 0, 0}};

#define NEVDEV  5 /* event0 unused; event1..3 encoders, event4 buttons */
/* The kernel gives each reader of an evdev device a ring of
 * roundup_pow_of_two(max(8 * events per packet, 64)) events, where a packet is
 * estimated as one SYN, one event per relative axis and 7 for keys: 64 for the
 * button device, 128 for an encoder. */
#define EVQ_BUTTONS 64
#define EVQ_ENCODER 128
/* Bytes in the largest ring; every device's buffer is this size, and cap limits how much of it a
   device uses. */
#define EVQ_MAX     (EVQ_ENCODER * sizeof(struct input_event))
static struct evdev {
    /* Pending bytes form a FIFO: ev_push() appends whole events, the ctl command bytes appends raw
       bytes, and bfs_read() takes from the front and shifts the rest down. */
    unsigned char q[EVQ_MAX];
    size_t qlen;
    size_t cap; /* ring size in events */
    /* Handle from the last poll call, kept until ev_wake() notifies it, or until bfs_poll()
       replaces it. */
    struct fuse_pollhandle *ph;
    /* Unlike spis[].absent, this also makes an already open descriptor fail its reads and report
       POLLERR|POLLHUP. */
    int absent;
    /* Key state bitmap answered by EVIOCGKEY: key code k is bit k%8 of byte k/8, with KEY_MAX/8+1
       = 96 bytes. */
    unsigned char keys[KEY_MAX / 8 + 1];
} evdevs[NEVDEV];

#define NLED 8
static const char *led_names[NLED] = {
    "pca963x:grn:c2", "pca963x:red:c2", "pca963x:grn:t2", "pca963x:red:t2",
    "pca963x:grn:t1", "pca963x:red:t1", "pca963x:grn:c1", "pca963x:red:c1",
};
static struct led {
    int brightness;
    /* Holds the last written text, escaped as it is logged and cut to 31 characters; main() starts
       every LED at "none". */
    char trigger[32];
} leds[NLED];

#define NGPIO 1024
static struct gpio {
    /* Nonzero while gpioN exists; resolve() refuses gpioN paths otherwise, so they answer ENOENT. */
    int exported;
    /* 1 for output. Only outputs accept value writes, while gpioin sets value whichever way the
       pin points. */
    int out;
    int value;
} gpios[NGPIO];

/* Opened in append mode by main(); logline() is its only writer. */
static FILE *logf_;

/* Monotonic time (the clock panelui times its blinking on) for the log. */
static double mono_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    /* Example: 12 s and 500000000 ns give 12.5. */
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

static void logline(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(logf_, fmt, ap);
    va_end(ap);
    fputc('\n', logf_);
    /* Flushed on every line, so the log file is complete up to the last action while the file
       system still runs. */
    fflush(logf_);
}

/* Log text written to a sysfs file as it came, with \n for line feeds. */
static void text_escape(const char *buf, size_t len, char *out, size_t outlen)
{
    size_t o = 0;
    /* The bound o + 5 < outlen leaves room for the longest escape, four characters such as \x1b,
       plus the terminating NUL. Input that does not fit is dropped silently. */
    for (size_t i = 0; i < len && o + 5 < outlen; i++) {
        unsigned char c = (unsigned char)buf[i];
        if (c == '\n')
            o += (size_t)snprintf(out + o, outlen - o, "\\n");
        else if (c < 0x20 || c >= 0x7f || c == '\\')
            o += (size_t)snprintf(out + o, outlen - o, "\\x%02x", c);
        else
            out[o++] = (char)c;
    }
    out[o] = '\0';
}

static int led_index(const char *name, size_t len)
{
    /* Lengths must be equal, so a prefix such as pca963x:grn:c does not match pca963x:grn:c2. */
    for (int i = 0; i < NLED; i++)
        if (strlen(led_names[i]) == len && memcmp(led_names[i], name, len) == 0)
            return i;
    return -1;
}

static struct node resolve(const char *path)
{
    struct node n = {K_NONE, 0};
    /* Only these fixed directories and the per-LED and per-GPIO directories resolve to K_DIR. */
    if (!strcmp(path, "/") || !strcmp(path, "/dev") || !strcmp(path, "/dev/input") ||
        !strcmp(path, "/sys") || !strcmp(path, "/sys/class") || !strcmp(path, "/sys/class/leds") ||
        !strcmp(path, "/sys/class/gpio")) {
        n.kind = K_DIR;
        return n;
    }
    if (!strcmp(path, "/ctl")) {
        n.kind = K_CTL;
        return n;
    }
    /* Anything after "/dev/spidev" must equal a device name exactly; an unknown suffix stays
       K_NONE and reads as ENOENT. */
    if (!strncmp(path, "/dev/spidev", 11)) {
        for (int i = 0; i < NSPI; i++)
            if (!strcmp(path + 11, spis[i].name)) {
                n.kind = K_SPI;
                n.idx = i;
            }
        return n;
    }
    if (!strncmp(path, "/dev/input/event", 16)) {
        /* Only single-digit names are accepted: event1 through event4. event0, event10 and event5
           all stay K_NONE. */
        int e = path[16] - '0';
        if (e >= 1 && e < NEVDEV && path[17] == '\0') {
            n.kind = K_EVDEV;
            n.idx = e;
        }
        return n;
    }
    if (!strncmp(path, "/sys/class/leds/", 16)) {
        const char *name = path + 16;
        const char *slash = strchr(name, '/');
        /* With no slash the whole remainder is the LED name, which makes the path the LED's
           directory. */
        int i = led_index(name, slash ? (size_t)(slash - name) : strlen(name));
        if (i < 0)
            return n;
        n.idx = i;
        if (!slash)
            n.kind = K_DIR;
        else if (!strcmp(slash, "/brightness"))
            n.kind = K_LED_BRT;
        else if (!strcmp(slash, "/trigger"))
            n.kind = K_LED_TRIG;
        return n;
    }
    if (!strcmp(path, "/sys/class/gpio/export")) {
        n.kind = K_GPIO_EXPORT;
        return n;
    }
    if (!strcmp(path, "/sys/class/gpio/unexport")) {
        n.kind = K_GPIO_UNEXPORT;
        return n;
    }
    if (!strncmp(path, "/sys/class/gpio/gpio", 20)) {
        char *end;
        long g = strtol(path + 20, &end, 10);
        /* Unexported or out-of-range numbers resolve to nothing, so gpioN appears only between
           export and unexport. */
        if (end == path + 20 || g < 0 || g >= NGPIO || !gpios[g].exported)
            return n;
        n.idx = (int)g;
        if (*end == '\0')
            n.kind = K_DIR;
        else if (!strcmp(end, "/direction"))
            n.kind = K_GPIO_DIR;
        else if (!strcmp(end, "/value"))
            n.kind = K_GPIO_VALUE;
    }
    return n;
}

static int bfs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    (void)fi;
    struct node n = resolve(path);
    memset(st, 0, sizeof(*st));
    /* Entries are owned by the user running the server; with default_permissions the kernel checks
       these owners and modes. */
    st->st_uid = getuid();
    st->st_gid = getgid();
    switch (n.kind) {
    case K_NONE:
        return -ENOENT;
    case K_DIR:
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    case K_GPIO_EXPORT:
    case K_GPIO_UNEXPORT:
        /* Write-only, as in sysfs: bfs_read() refuses these with EACCES anyway. */
        st->st_mode = S_IFREG | 0200;
        break;
    case K_SPI:
    case K_EVDEV:
    case K_CTL:
        st->st_mode = S_IFREG | 0666;
        break;
    default:
        st->st_mode = S_IFREG | 0644;
        /* A nominal size, as sysfs reports for attributes; reads return only the actual text. */
        st->st_size = 4096;
        break;
    }
    st->st_nlink = 1;
    return 0;
}

static int bfs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off,
                       struct fuse_file_info *fi, enum fuse_readdir_flags flags)
{
    (void)off;
    (void)fi;
    (void)flags;
    struct node n = resolve(path);
    /* Directory contents are decided by path below; resolve() is used only to reject
       non-directories. */
    if (n.kind != K_DIR)
        return -ENOTDIR;
    /* The offset is ignored and every entry is filled with offset 0, so a whole directory is
       listed in one call. */
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    char name[64];
    if (!strcmp(path, "/")) {
        fill(buf, "dev", NULL, 0, 0);
        fill(buf, "sys", NULL, 0, 0);
        fill(buf, "ctl", NULL, 0, 0);
    } else if (!strcmp(path, "/dev")) {
        fill(buf, "input", NULL, 0, 0);
        for (int i = 0; i < NSPI; i++) {
            snprintf(name, sizeof(name), "spidev%s", spis[i].name);
            fill(buf, name, NULL, 0, 0);
        }
    } else if (!strcmp(path, "/dev/input")) {
        for (int e = 1; e < NEVDEV; e++) {
            snprintf(name, sizeof(name), "event%d", e);
            fill(buf, name, NULL, 0, 0);
        }
    } else if (!strcmp(path, "/sys")) {
        fill(buf, "class", NULL, 0, 0);
    } else if (!strcmp(path, "/sys/class")) {
        fill(buf, "leds", NULL, 0, 0);
        fill(buf, "gpio", NULL, 0, 0);
    } else if (!strcmp(path, "/sys/class/leds")) {
        for (int i = 0; i < NLED; i++)
            fill(buf, led_names[i], NULL, 0, 0);
    } else if (!strcmp(path, "/sys/class/gpio")) {
        fill(buf, "export", NULL, 0, 0);
        fill(buf, "unexport", NULL, 0, 0);
        /* Lists only exported pins, matching what resolve() will accept. */
        for (int g = 0; g < NGPIO; g++)
            if (gpios[g].exported) {
                snprintf(name, sizeof(name), "gpio%d", g);
                fill(buf, name, NULL, 0, 0);
            }
    } else if (!strncmp(path, "/sys/class/leds/", 16)) {
        fill(buf, "brightness", NULL, 0, 0);
        fill(buf, "trigger", NULL, 0, 0);
    } else {
        fill(buf, "direction", NULL, 0, 0);
        fill(buf, "value", NULL, 0, 0);
    }
    return 0;
}

static int bfs_open(const char *path, struct fuse_file_info *fi)
{
    struct node n = resolve(path);
    if (n.kind == K_NONE)
        return -ENOENT;
    if (n.kind == K_DIR)
        return -EISDIR;
    if (n.kind == K_SPI) {
        /* An unplugged device is refused only at open; descriptors opened before stay bound to it
           through fh. */
        if (spis[n.idx].absent)
            return -ENOENT;
        logline("spi %s open", spis[n.idx].name);
        fi->nonseekable = 1;
    }
    if (n.kind == K_EVDEV) {
        if (evdevs[n.idx].absent)
            return -ENOENT;
        fi->nonseekable = 1;
    }
    /* Direct I/O bypasses the page cache, so every read reaches bfs_read() and short evdev reads
       come back as they are. */
    fi->direct_io = 1;
    /* Kind in the upper 32 bits and index in the lower: K_SPI (3) with index 1 gives
       0x0000000300000001, which fh_node() splits back. */
    fi->fh = (uint64_t)n.kind << 32 | (uint32_t)n.idx;
    return 0;
}

static int bfs_release(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    if ((enum kind)(fi->fh >> 32) == K_SPI)
        logline("spi %s close", spis[(int)(uint32_t)fi->fh].name);
    return 0;
}

static struct node fh_node(struct fuse_file_info *fi)
{
    /* Inverse of the packing in bfs_open(); valid only for handles that came from it. */
    struct node n = {(enum kind)(fi->fh >> 32), (int)(uint32_t)fi->fh};
    return n;
}

static int read_text(const char *text, char *buf, size_t size, off_t off)
{
    /* Example: text "255\n" with off 2 and size 10 copies "5\n" and returns 2; an off of 4 or more
       returns 0, which is end of file. */
    size_t len = strlen(text);
    if ((size_t)off >= len)
        return 0;
    if (size > len - (size_t)off)
        size = len - (size_t)off;
    memcpy(buf, text + off, size);
    return (int)size;
}

static int bfs_read(const char *path, char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    (void)path;
    struct node n = fh_node(fi);
    char text[64];
    switch (n.kind) {
    case K_EVDEV: {
        struct evdev *d = &evdevs[n.idx];
        if (d->absent)
            return -ENODEV; /* unplugged while open, as evdev answers */
        /* An empty queue answers EAGAIN at once, whether or not the reader opened nonblocking, so
           callers wait through poll. */
        if (d->qlen == 0)
            return -EAGAIN;
        /* Any byte count is served, even one that splits an event, which lets the ctl command
           bytes produce partial events. */
        size_t take = size < d->qlen ? size : d->qlen;
        memcpy(buf, d->q, take);
        memmove(d->q, d->q + take, d->qlen - take);
        d->qlen -= take;
        return (int)take;
    }
    case K_LED_BRT:
        snprintf(text, sizeof(text), "%d\n", leds[n.idx].brightness);
        return read_text(text, buf, size, off);
    case K_LED_TRIG:
        snprintf(text, sizeof(text), "%s\n", leds[n.idx].trigger);
        return read_text(text, buf, size, off);
    case K_GPIO_DIR:
        return read_text(gpios[n.idx].out ? "out\n" : "in\n", buf, size, off);
    case K_GPIO_VALUE:
        snprintf(text, sizeof(text), "%d\n", gpios[n.idx].value);
        return read_text(text, buf, size, off);
    case K_GPIO_EXPORT:
    case K_GPIO_UNEXPORT:
        return -EACCES;
    default:
        return 0;
    }
}

static void hex(const unsigned char *p, size_t len, char *out)
{
    /* out must hold 2*len+1 characters; {0x0a, 0xff} becomes "0aff". */
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < len; i++) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    out[2 * len] = '\0';
}

/* Sysfs-style number: decimal with an optional trailing line feed. */
static int parse_number(const char *buf, size_t size, long *v)
{
    char tmp[32];
    /* Writes of 32 bytes or more are rejected, as are empty ones, so tmp always has room for the
       NUL. */
    if (size == 0 || size >= sizeof(tmp))
        return -1;
    memcpy(tmp, buf, size);
    tmp[size] = '\0';
    if (tmp[size - 1] == '\n')
        tmp[size - 1] = '\0';
    char *end;
    errno = 0;
    *v = strtol(tmp, &end, 10);
    /* Rejects empty or trailing text and values out of long range: "42\n" gives 42, while "4 2"
       and "42x" fail. */
    return (end == tmp || *end != '\0' || errno) ? -1 : 0;
}

static int word_is(const char *buf, size_t size, const char *w)
{
    size_t l = strlen(w);
    /* One trailing line feed is allowed: "out" and "out\n" match "out", while "outx" and "ou" do
       not. */
    return (size == l || (size == l + 1 && buf[l] == '\n')) && !memcmp(buf, w, l);
}

static void ev_push(int dev, int type, int code, int value, long sec, long usec)
{
    struct evdev *d = &evdevs[dev];
    struct input_event ev;
    memset(&ev, 0, sizeof(ev));
    /* A negative sec means no time was given, and then the event carries the current wall-clock
       time. */
    if (sec < 0) {
        struct timeval now;
        gettimeofday(&now, NULL);
        sec = now.tv_sec;
        usec = now.tv_usec;
    }
    ev.input_event_sec = sec;
    ev.input_event_usec = usec;
    ev.type = (unsigned short)type;
    ev.code = (unsigned short)code;
    ev.value = value;
    /* The check fires when the ring already holds cap-1 events. With cap 64, the queue is then
       reset to SYN_DROPPED plus the new event, so it holds two events afterwards. */
    if (d->qlen + sizeof(ev) >= d->cap * sizeof(ev)) {
        /* A full ring, as evdev handles it: every unread event is dropped and
           the reader finds SYN_DROPPED (with this event's time) and this event. */
        struct input_event dropped = ev;
        dropped.type = EV_SYN;
        dropped.code = SYN_DROPPED;
        dropped.value = 0;
        memcpy(d->q, &dropped, sizeof(dropped));
        d->qlen = sizeof(dropped);
        logline("evdev event%d overflow", dev);
    }
    memcpy(d->q + d->qlen, &ev, sizeof(ev));
    d->qlen += sizeof(ev);
    /* Key state follows press (1) and release (0) only; autorepeat (2) and out-of-range codes
       leave the bitmap as it was. */
    if (type == EV_KEY && code >= 0 && code <= KEY_MAX && (value == 0 || value == 1)) {
        if (value)
            d->keys[code / 8] |= (unsigned char)(1u << (code % 8));
        else
            d->keys[code / 8] &= (unsigned char)~(1u << (code % 8));
    }
}

static void ev_wake(int dev)
{
    struct evdev *d = &evdevs[dev];
    /* Notifies only when there is something to see. Each handle is used once; the next poll call
       registers a new one. */
    if (d->ph && (d->qlen || d->absent)) {
        fuse_notify_poll(d->ph);
        fuse_pollhandle_destroy(d->ph);
        d->ph = NULL;
    }
}

static int device_by_name(const char *name, int *is_spi)
{
    if (!strncmp(name, "spidev", 6)) {
        *is_spi = 1;
        for (int i = 0; i < NSPI; i++)
            if (!strcmp(name + 6, spis[i].name))
                return i;
        return -1;
    }
    *is_spi = 0;
    /* Accepts event1 through event4 and nothing longer; the caller gets *is_spi=0 for both success
       and failure here. */
    if (!strncmp(name, "event", 5) && name[5] >= '1' && name[5] < '0' + NEVDEV && !name[6])
        return name[5] - '0';
    return -1;
}

/*
 * One script command. Events of one write to ctl are queued together, so the
 * program reads them in one read; an EV_SYN report closes each device's batch.
 *   key CODE VALUE [SEC USEC]       key event on event4 (the button device)
 *   rel N STEPS [SEC USEC]          relative movement on eventN (an encoder)
 *   ev N TYPE CODE VALUE [SEC USEC] any event on eventN
 *   bytes N HEX                     raw bytes queued on eventN (partial events)
 *   keystate CODE 0|1               key state reported by EVIOCGKEY, no event
 *   gpioin N 0|1                    level of an input GPIO
 *   unplug NAME | plug NAME         spidevX.Y or eventN: opening fails with ENOENT / works;
 *                                   an open eventN then reads ENODEV, as after a real unplug
 *   fail NAME | ok NAME             transfers on spidevX.Y fail with EIO / work
 *   mark TEXT                       a line "mark TEXT" in the log
 */
static int ctl_line(char *line, int *touched)
{
    char word[16], name[32];
    /* s=-1 and u=0 stay the defaults when the optional SEC USEC are left out, so ev_push() stamps
       the current time. */
    long a, b, c, d, s = -1, u = 0;
    int n;
    if (sscanf(line, "%15s%n", word, &n) != 1)
        return 0;
    char *rest = line + n;
    if (!strcmp(word, "key")) {
        /* Key events always go to event4, and the code is not range-checked here; ev_push() still
           queues codes outside the bitmap. */
        if (sscanf(rest, "%ld %ld %ld %ld", &a, &b, &s, &u) < 2)
            return -EINVAL;
        ev_push(4, EV_KEY, (int)a, (int)b, s, u);
        touched[4] = 1;
    } else if (!strcmp(word, "rel")) {
        if (sscanf(rest, "%ld %ld %ld %ld", &a, &b, &s, &u) < 2 || a < 1 || a >= NEVDEV)
            return -EINVAL;
        ev_push((int)a, EV_REL, REL_X, (int)b, s, u);
        /* 1 asks ctl_write() to close the device's batch with EV_SYN SYN_REPORT and then wake its
           poll. */
        touched[a] = 1;
    } else if (!strcmp(word, "ev")) {
        if (sscanf(rest, "%ld %ld %ld %ld %ld %ld", &a, &b, &c, &d, &s, &u) < 4 || a < 1 ||
            a >= NEVDEV)
            return -EINVAL;
        ev_push((int)a, (int)b, (int)c, (int)d, s, u);
        touched[a] = 1;
    } else if (!strcmp(word, "bytes")) {
        char hexs[512];
        if (sscanf(rest, "%ld %511s", &a, hexs) != 2 || a < 1 || a >= NEVDEV)
            return -EINVAL;
        struct evdev *e = &evdevs[a];
        /* Reads two hex digits per byte and stops at an odd last digit, at the end of the string,
           or when the ring's cap is reached. */
        for (size_t i = 0; hexs[i] && hexs[i + 1] && e->qlen < e->cap * sizeof(struct input_event);
             i += 2) {
            unsigned v;
            if (sscanf(hexs + i, "%2x", &v) != 1)
                return -EINVAL;
            /* Bytes go straight into the queue and bypass ev_push(), so they neither trigger the
               overflow handling nor change the key state. */
            e->q[e->qlen++] = (unsigned char)v;
        }
        touched[a] = 2; /* raw: no EV_SYN */
    } else if (!strcmp(word, "keystate")) {
        /* Changes only what EVIOCGKEY reports: no event is queued, and no device is marked
           touched. */
        if (sscanf(rest, "%ld %ld", &a, &b) != 2 || a < 0 || a > KEY_MAX)
            return -EINVAL;
        if (b)
            evdevs[4].keys[a / 8] |= (unsigned char)(1u << (a % 8));
        else
            evdevs[4].keys[a / 8] &= (unsigned char)~(1u << (a % 8));
    } else if (!strcmp(word, "gpioin")) {
        if (sscanf(rest, "%ld %ld", &a, &b) != 2 || a < 0 || a >= NGPIO)
            return -EINVAL;
        /* Any nonzero level is stored as 1. */
        gpios[a].value = b != 0;
    } else if (!strcmp(word, "unplug") || !strcmp(word, "plug") || !strcmp(word, "fail") ||
               !strcmp(word, "ok")) {
        int is_spi;
        if (sscanf(rest, "%31s", name) != 1)
            return -EINVAL;
        int i = device_by_name(name, &is_spi);
        if (i < 0)
            return -EINVAL;
        /* unplug and fail turn the flag on; plug and ok turn it off. */
        int on = !strcmp(word, "unplug") || !strcmp(word, "fail");
        if (!strcmp(word, "fail") || !strcmp(word, "ok")) {
            /* fail and ok apply only to spidev names; an eventN name is refused. */
            if (!is_spi)
                return -EINVAL;
            spis[i].fail = on;
        } else if (is_spi) {
            spis[i].absent = on;
        } else {
            evdevs[i].absent = on;
            touched[i] = 2; /* an open descriptor now reads ENODEV: wake its poll */
        }
    } else if (!strcmp(word, "mark")) {
        /* Only spaces are skipped; the rest of the line, tabs included, goes to the log unchanged. */
        while (*rest == ' ')
            rest++;
        logline("mark %s", rest);
    } else {
        return -EINVAL;
    }
    return 0;
}

static int ctl_write(const char *buf, size_t size)
{
    int touched[NEVDEV] = {0};
    /* A NUL-terminated copy, since FUSE write buffers are not terminated and strtok_r writes into
       its input. */
    char *copy = strndup(buf, size);
    if (!copy)
        return -ENOMEM;
    int rc = 0;
    char *save = NULL;
    /* Processing stops at the first failing line, but earlier lines have already taken effect. */
    for (char *line = strtok_r(copy, "\n", &save); line && rc == 0;
         line = strtok_r(NULL, "\n", &save))
        rc = ctl_line(line, touched);
    free(copy);
    /* Runs even after an error, so events queued before the failing line still get their
       SYN_REPORT and wake. Example: "key 28 1\nrel 2 -1\n" leaves event4 with KEY and SYN, and
       event2 with REL and SYN, and wakes both. */
    for (int e = 1; e < NEVDEV; e++) {
        if (touched[e] == 1)
            ev_push(e, EV_SYN, SYN_REPORT, 0, -1, 0);
        if (touched[e])
            ev_wake(e);
    }
    /* A failing line makes the whole write fail with that error; otherwise every byte counts as
       written. */
    return rc ? rc : (int)size;
}

static int bfs_write(const char *path, const char *buf, size_t size, off_t off,
                     struct fuse_file_info *fi)
{
    (void)path;
    (void)off; /* sysfs attributes take every write whole, wherever the offset is */
    struct node n = fh_node(fi);
    char text[256];
    long v;
    switch (n.kind) {
    case K_CTL:
        return ctl_write(buf, size);
    case K_SPI: {
        char *h = malloc(2 * size + 1);
        if (!h)
            return -ENOMEM;
        hex((const unsigned char *)buf, size, h);
        /* A plain write() on a spidev node is logged as "spi 3.0 write <hex>", separate from ioctl
           transfers. */
        logline("spi %s write %s", spis[n.idx].name, h);
        free(h);
        return (int)size;
    }
    case K_EVDEV:
        /* Writes to evdev nodes are accepted and discarded. */
        return (int)size;
    case K_LED_BRT:
        text_escape(buf, size, text, sizeof(text));
        /* Logging comes before validation, so rejected writes appear in the log too. */
        logline("led %s brightness %s @%.6f", led_names[n.idx], text, mono_now());
        if (parse_number(buf, size, &v) < 0 || v < 0)
            return -EINVAL;
        /* Values above 255 are clamped: "300\n" stores 255. Negative and non-numeric text is
           refused with EINVAL. */
        leds[n.idx].brightness = v > 255 ? 255 : (int)v;
        return (int)size;
    case K_LED_TRIG:
        text_escape(buf, size, text, sizeof(text));
        logline("led %s trigger %s @%.6f", led_names[n.idx], text, mono_now());
        snprintf(leds[n.idx].trigger, sizeof(leds[n.idx].trigger), "%.31s", text);
        return (int)size;
    case K_GPIO_EXPORT:
    case K_GPIO_UNEXPORT: {
        int exp = n.kind == K_GPIO_EXPORT;
        text_escape(buf, size, text, sizeof(text));
        logline("gpio %s %s", exp ? "export" : "unexport", text);
        if (parse_number(buf, size, &v) < 0 || v < 0 || v >= NGPIO)
            return -EINVAL;
        /* A second export of the same pin answers EBUSY, and unexporting a pin that is not
           exported answers EINVAL. */
        if (exp && gpios[v].exported)
            return -EBUSY;
        if (!exp && !gpios[v].exported)
            return -EINVAL;
        gpios[v].exported = exp;
        /* A new export always starts as an input; value keeps whatever it held before. */
        if (exp)
            gpios[v].out = 0;
        return (int)size;
    }
    case K_GPIO_DIR:
        text_escape(buf, size, text, sizeof(text));
        logline("gpio %d direction %s", n.idx, text);
        if (word_is(buf, size, "in")) {
            gpios[n.idx].out = 0;
        } else if (word_is(buf, size, "out") || word_is(buf, size, "low")) {
            gpios[n.idx].out = 1;
            gpios[n.idx].value = 0;
        } else if (word_is(buf, size, "high")) {
            gpios[n.idx].out = 1;
            gpios[n.idx].value = 1;
        } else {
            return -EINVAL;
        }
        return (int)size;
    case K_GPIO_VALUE:
        text_escape(buf, size, text, sizeof(text));
        logline("gpio %d value %s", n.idx, text);
        /* Value writes to an input are refused with EPERM, after the attempt has been logged. */
        if (!gpios[n.idx].out)
            return -EPERM;
        if (parse_number(buf, size, &v) < 0)
            return -EINVAL;
        gpios[n.idx].value = v != 0;
        return (int)size;
    default:
        return -EINVAL;
    }
}

static int bfs_truncate(const char *path, off_t size, struct fuse_file_info *fi)
{
    (void)path;
    (void)size;
    (void)fi;
    /* Truncation is accepted and ignored, so writers that open with O_TRUNC, as shell redirection
       does, are not refused. */
    return 0;
}

/* Copy len bytes at address addr of the calling process. */
static int read_caller(uint64_t addr, void *dst, size_t len)
{
    char procmem[64];
    /* The ioctl data holds only the transfer descriptors. The buffers they point to live in the
       caller's memory and are read through /proc/PID/mem, which requires permission to access that
       process. */
    snprintf(procmem, sizeof(procmem), "/proc/%d/mem", (int)fuse_get_context()->pid);
    int fd = open(procmem, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t r = pread(fd, dst, len, (off_t)addr);
    close(fd);
    /* A short read or an unmapped address counts as failure. */
    return r == (ssize_t)len ? 0 : -1;
}

static int spi_message(struct spidev *s, const void *data, size_t size)
{
    const struct spi_ioc_transfer *xf = data;
    /* SPI_IOC_MESSAGE(N) encodes N times the 32-byte struct spi_ioc_transfer in its size field, so
       a size of 64 means two transfers. */
    size_t count = size / sizeof(*xf);
    int total = 0;
    if (count == 0 || size % sizeof(*xf))
        return -EINVAL;
    /* A failing device refuses the whole message with EIO, so no tx line is logged. */
    if (s->fail)
        return -EIO;
    for (size_t i = 0; i < count; i++) {
        /* One extra byte keeps the allocation non-empty for zero-length transfers. A null tx_buf
           leaves the buffer zeroed, so the log shows zero bytes for it. */
        unsigned char *tx = calloc(1, xf[i].len + 1);
        char *h = malloc(2 * (size_t)xf[i].len + 1);
        if (!tx || !h) {
            free(tx);
            free(h);
            return -ENOMEM;
        }
        if (xf[i].tx_buf && read_caller(xf[i].tx_buf, tx, xf[i].len) < 0) {
            free(tx);
            free(h);
            return -EFAULT;
        }
        hex(tx, xf[i].len, h);
        char opts[160] = "";
        /* Optional fields are logged only when at least one is set; rx buffers are noted as
           present and never written. */
        if (xf[i].rx_buf || xf[i].speed_hz || xf[i].delay_usecs || xf[i].bits_per_word ||
            xf[i].cs_change)
            snprintf(opts, sizeof(opts), " rx=%d speed=%u delay=%u bits=%u cs_change=%u",
                     xf[i].rx_buf != 0, xf[i].speed_hz, xf[i].delay_usecs, xf[i].bits_per_word,
                     xf[i].cs_change);
        logline("spi %s tx %s%s", s->name, h, opts);
        total += (int)xf[i].len;
        free(tx);
        free(h);
    }
    /* Like spidev, the result is the total byte count of all transfers. */
    return total;
}

static int bfs_ioctl(const char *path, unsigned int cmd, void *arg, struct fuse_file_info *fi,
                     unsigned int flags, void *data)
{
    (void)path;
    (void)arg;
    (void)flags;
    struct node n = fh_node(fi);
    if (n.kind == K_SPI) {
        struct spidev *s = &spis[n.idx];
        /* Matched by type, number and direction instead of an exact code, because the size field
           varies with the number of transfers. */
        if (_IOC_TYPE(cmd) == SPI_IOC_MAGIC && _IOC_NR(cmd) == 0 && _IOC_DIR(cmd) == _IOC_WRITE)
            return spi_message(s, data, _IOC_SIZE(cmd));
        switch (cmd) {
        case SPI_IOC_WR_MODE:
            /* Mode, word size and speed are only logged; they change nothing about later
               transfers. */
            logline("spi %s mode %u", s->name, *(uint8_t *)data);
            return 0;
        case SPI_IOC_WR_BITS_PER_WORD:
            logline("spi %s bits %u", s->name, *(uint8_t *)data);
            return 0;
        case SPI_IOC_WR_MAX_SPEED_HZ:
            logline("spi %s speed %u", s->name, *(uint32_t *)data);
            return 0;
        }
        return -ENOTTY;
    }
    /* EVIOCGKEY(len) carries the caller's buffer size in its size field, so all sizes are matched
       the same way. */
    if (n.kind == K_EVDEV && _IOC_TYPE(cmd) == 'E' && _IOC_NR(cmd) == _IOC_NR(EVIOCGKEY(0)) &&
        _IOC_DIR(cmd) == _IOC_READ) {
        size_t len = _IOC_SIZE(cmd);
        size_t have = sizeof(evdevs[n.idx].keys);
        /* The reply is zero-filled to len first. Example: len 64 copies the first 64 bitmap bytes
           and returns 64, and len 128 copies all 96 with the last 32 bytes left at zero. */
        memset(data, 0, len);
        memcpy(data, evdevs[n.idx].keys, len < have ? len : have);
        return (int)(len < have ? len : have);
    }
    return -ENOTTY;
}

static int bfs_poll(const char *path, struct fuse_file_info *fi, struct fuse_pollhandle *ph,
                    unsigned *reventsp)
{
    (void)path;
    struct node n = fh_node(fi);
    /* Nodes other than evdev never keep a handle and always report ready. */
    if (n.kind != K_EVDEV) {
        if (ph)
            fuse_pollhandle_destroy(ph);
        *reventsp = POLLIN | POLLOUT;
        return 0;
    }
    struct evdev *d = &evdevs[n.idx];
    if (ph) {
        /* Only the newest handle per device is kept; an older one is released without being
           notified. */
        if (d->ph)
            fuse_pollhandle_destroy(d->ph);
        d->ph = ph;
    }
    /* A removed device stays readable (and its reads fail), as with the kernel. */
    *reventsp = d->absent ? POLLIN | POLLERR | POLLHUP : d->qlen ? POLLIN : 0;
    return 0;
}

static void *bfs_init(struct fuse_conn_info *conn, struct fuse_config *cfg)
{
    (void)conn;
    /* Direct I/O with caching off means each read reaches the handlers, and zero timeouts make a
       new gpioN directory visible right after export. */
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    return NULL;
}

static const struct fuse_operations ops = {
    .getattr = bfs_getattr,
    .readdir = bfs_readdir,
    .open = bfs_open,
    .release = bfs_release,
    .read = bfs_read,
    .write = bfs_write,
    .truncate = bfs_truncate,
    .ioctl = bfs_ioctl,
    .poll = bfs_poll,
    .init = bfs_init,
};

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s MOUNTPOINT LOGFILE\n", argv[0]);
        return 2;
    }
    logf_ = fopen(argv[2], "a");
    if (!logf_) {
        perror(argv[2]);
        return 1;
    }
    /* Every LED starts with trigger "none" and brightness 0. */
    for (int i = 0; i < NLED; i++)
        strcpy(leds[i].trigger, "none");
    for (int e = 0; e < NEVDEV; e++)
        evdevs[e].cap = e == 4 ? EVQ_BUTTONS : EVQ_ENCODER;
    /* -f keeps the server in the foreground, and -s runs every handler on one thread, so the
       shared arrays are never used concurrently. default_permissions makes the kernel enforce the
       modes from bfs_getattr(). */
    char *fargv[] = {argv[0], "-f", "-s", "-o", "auto_unmount,default_permissions", argv[1], NULL};
    int rc = fuse_main(6, fargv, &ops, NULL);
    /* Poll handles still waiting when the file system stops are released here. */
    for (int e = 0; e < NEVDEV; e++)
        if (evdevs[e].ph)
            fuse_pollhandle_destroy(evdevs[e].ph);
    fclose(logf_);
    return rc;
}
