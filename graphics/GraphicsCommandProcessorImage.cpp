// Image and shape commands: shape, shaped, bmp, bmpa, bmpt, bmpdraw, bmpdel,
// and the shape and bitmap caches they fill. File names come from the
// controller; the loaders open regular files only and never block.
#include "CommandArgs.h"
#include "GrBmp.h"
#include "GrShape.h"
#include "GraphicsCommandProcessor.h"

#include <memory>
#include <new>

namespace TesselGraphics
{

bool GraphicsCommandProcessor::process_shape(const char *args)
{
    const char *p = args;
    VirtualDisplay *d = readDisplayArg(*this, p);
    if (d == nullptr)
        return true;
    SimpleString name;
    if (!readFileNameArg(*this, p, name, "name"))
        return true;
    if (name.IsEmpty()) { // could never be cached (nor drawn again)
        error("expected string name!");
        return true;
    }
    long x = 0, y = 0;
    Pixel fg, bg;
    // Position and colour are optional: without all three the shape is only loaded.
    const bool draw = getInt(p, x) && getInt(p, y) && getColor(p, fg);
    const bool haveBg = draw && getColor(p, bg);

    Shape *shape = nullptr;
    if (!m_shapeDict.Find(name, shape) || shape == nullptr) {
        SimpleString file(name);
        file.Append(".shp");
        std::unique_ptr<Shape> loaded(new (std::nothrow) Shape());
        if (loaded == nullptr || !loaded->loadFromFile(file) ||
            !m_shapeDict.Set(name, loaded.get())) {
            error("shape %s not found", name.c_str());
            return true;
        }
        shape = loaded.release(); // the cache owns it now
    }
    if (!draw)
        return true;
    shape->setFg(fg);
    if (haveBg)
        shape->setBg(bg);
    d->drawAt(Position(int32_t(x), int32_t(y)), *shape);
    return true;
}

bool GraphicsCommandProcessor::process_shaped(const char *args)
{
    const char *p = args;
    SimpleString name;
    if (!readNameArg(*this, p, name))
        return true;
    Shape *shape = nullptr;
    if (!m_shapeDict.Remove(name, &shape)) {
        error("shaped, '%s' not found", name.c_str());
        return true;
    }
    delete shape;
    return true;
}

// The common part of bmp, bmpa and bmpt: load into the cached bitmap of that
// file name (or a new one); a failed load destroys it and drops its entry.
bool GraphicsCommandProcessor::loadBitmap(const char *args, const char *word, BitmapMode mode)
{
    const char *p = args;
    SimpleString file;
    if (!readFileNameArg(*this, p, file, "name"))
        return true;
    Pixel key;
    if (mode == BitmapMode::ColorKey && !getColor(p, key)) {
        error("expected color bg!");
        return true;
    }
    Bmp *bmp = nullptr;
    const bool cached = m_bmpDict.Find(file, bmp) && bmp != nullptr;
    std::unique_ptr<Bmp> owned; // a new bitmap until the cache takes it
    if (!cached) {
        owned.reset(new (std::nothrow) Bmp());
        bmp = owned.get();
    }
    bool ok = bmp != nullptr;
    if (ok && mode == BitmapMode::ColorKey)
        ok = bmp->loadFromFileWithTransparentColor(file, key);
    else if (ok)
        ok = bmp->loadFromFile(file, mode == BitmapMode::Alpha);
    if (ok && !cached)
        ok = m_bmpDict.Set(file, bmp);
    if (!ok) {
        if (cached && m_bmpDict.Remove(file))
            owned.reset(bmp); // out of the cache: destroyed here
        error("%s, '%s' could not be loaded", word, file.c_str());
        return true;
    }
    owned.release(); // the cache owns it now
    return true;
}

bool GraphicsCommandProcessor::process_bmp(const char *args)
{
    return loadBitmap(args, "bmp", BitmapMode::Opaque);
}

bool GraphicsCommandProcessor::process_bmpa(const char *args)
{
    return loadBitmap(args, "bmpa", BitmapMode::Alpha);
}

bool GraphicsCommandProcessor::process_bmpt(const char *args)
{
    return loadBitmap(args, "bmpt", BitmapMode::ColorKey);
}

bool GraphicsCommandProcessor::process_bmpdraw(const char *args)
{
    const char *p = args;
    SimpleString file;
    long x = 0, y = 0;
    VirtualDisplay *d = readDisplayArg(*this, p);
    if (d == nullptr || !readNameArg(*this, p, file) ||
        !readIntArgs(*this, p, {{"x", &x}, {"y", &y}}))
        return true;
    Bmp *bmp = nullptr;
    if (!m_bmpDict.Find(file, bmp) || bmp == nullptr) {
        error("bmpdraw, '%s' has not been loaded", file.c_str());
        return true;
    }
    d->drawAt(Position(int32_t(x), int32_t(y)), *bmp);
    return true;
}

bool GraphicsCommandProcessor::process_bmpdel(const char *args)
{
    const char *p = args;
    SimpleString file;
    if (!readNameArg(*this, p, file))
        return true;
    Bmp *bmp = nullptr;
    if (!m_bmpDict.Remove(file, &bmp)) {
        error("bmpdel, '%s' has not been found in cache", file.c_str());
        return true;
    }
    delete bmp;
    return true;
}

void GraphicsCommandProcessor::releaseImageCaches()
{
    m_shapeDict.DeleteContents();
    m_bmpDict.DeleteContents();
}

} // namespace TesselGraphics
