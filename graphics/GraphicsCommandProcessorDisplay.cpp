// Display management commands: info, vdisp, vdispd, copy, flush, set, quit.
#include "CommandArgs.h"
#include "GraphicsCommandProcessor.h"

#include <memory>
#include <new>

namespace TesselGraphics
{

bool GraphicsCommandProcessor::process_info(const char *args)
{
    const char *p = args;
    if (isEnd(p)) {
        VirtualDisplay *d0 = m_displayCount > 0 ? m_disp[0] : nullptr;
        printLine("OnDisplayInfo1(%u,%u,%u)\n", m_displayCount, d0 ? unsigned(d0->width()) : 0u,
                  d0 ? unsigned(d0->height()) : 0u);
        return true;
    }
    long n = 0;
    VirtualDisplay *d = getDisplay(p, &n);
    printLine("OnDisplayInfo2(%u,%u,%u)\n", static_cast<unsigned>(n), d ? unsigned(d->width()) : 0u,
              d ? unsigned(d->height()) : 0u);
    return true;
}

bool GraphicsCommandProcessor::process_vdisp(const char *args)
{
    const char *p = args;
    long n = 0;
    bool haveNumber = getInt(p, n);
    // A physical number counts as taken even when its slot is empty: the map
    // entry could never be reached under it.
    if (haveNumber && n >= 0 &&
        (static_cast<unsigned long>(n) < m_displayCount || displayByNumber(n) != nullptr)) {
        error("display %ld already exists, not created", n);
        return true;
    }
    long w = 0, h = 0;
    if (!readIntArgs(*this, p, {{"w", &w}, {"h", &h}}))
        return true;
    if (!VirtualDisplay::isAcceptableSize(w, h)) {
        error("display %ld, bad size", n);
        return true;
    }
    // No lookup can reach a negative number, and a second vdisp under it would
    // lose the first display.
    if (n < 0) {
        error("display %ld, bad number, not created", n);
        return true;
    }
    std::unique_ptr<VirtualDisplay> d(new (std::nothrow) VirtualDisplay(w, h, nullptr));
    char key[24];
    snprintf(key, sizeof key, "%ld", n);
    if (d == nullptr || !d->isValid() || !m_vdispMap.Set(key, d.get())) {
        error("display %ld, out of memory, not created", n);
        return true;
    }
    d.release(); // the map owns it now
    return true;
}

bool GraphicsCommandProcessor::process_vdispd(const char *args)
{
    const char *p = args;
    SimpleString id;
    if (!getString(p, id)) {
        error("expected string dispId!");
        return true;
    }
    VirtualDisplay *d = nullptr;
    if (m_vdispMap.Remove(id, &d))
        delete d;
    return true;
}

bool GraphicsCommandProcessor::process_copy(const char *args)
{
    const char *p = args;
    VirtualDisplay *dst = getDisplay(p, nullptr);
    VirtualDisplay *src = dst ? getDisplay(p, nullptr) : nullptr;
    if (dst == nullptr || src == nullptr) {
        error("display not found");
        return true;
    }
    long v[6] = {};
    bool have[6];
    for (int i = 0; i < 6; ++i)
        have[i] = getInt(p, v[i]);
    if (!have[0]) {
        dst->copy(*src);
        return true;
    }
    for (int i = 1; i < 6; ++i) {
        if (!have[i]) {
            error("copy, bad parameters");
            return true;
        }
    }
    // getInt keeps values within 32 bits, so they fit the positions and sizes.
    dst->copy(Position(int32_t(v[0]), int32_t(v[1])), *src, Position(int32_t(v[2]), int32_t(v[3])),
              Size(int32_t(v[4]), int32_t(v[5])));
    return true;
}

bool GraphicsCommandProcessor::process_flush(const char *args)
{
    const char *p = args;
    VirtualDisplay *d = getDisplay(p, nullptr);
    if (d == nullptr) {
        error("display not found");
        return true;
    }
    long force = 0;
    d->flush(getInt(p, force) && force != 0);
    return true;
}

bool GraphicsCommandProcessor::process_set(const char *args)
{
    const char *p = args;
    long n = 0, s = 0;
    if (!readIntArgs(*this, p, {{"n", &n}, {"s", &s}}))
        return true;
    if (m_hw)
        m_hw->SetIndicator(static_cast<unsigned>(n), static_cast<unsigned>(s));
    return true;
}

bool GraphicsCommandProcessor::process_quit(const char *)
{
    return false;
}

} // namespace TesselGraphics
