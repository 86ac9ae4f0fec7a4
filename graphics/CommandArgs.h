// Argument readers shared by the command handlers: each reads one kind of
// argument with the interpreter's scanners and, when it is missing or
// malformed, answers with the command's message and returns false (null).
#pragma once

#include "GraphicsCommandProcessor.h"

#include <cstring>
#include <initializer_list>

namespace TesselGraphics
{

// The display argument; "display not found" when there is none.
inline VirtualDisplay *readDisplayArg(const GraphicsCommandProcessor &gp, const char *&p)
{
    VirtualDisplay *d = gp.getDisplay(p, nullptr);
    if (d == nullptr)
        gp.error("display not found");
    return d;
}

struct IntArg {
    const char *name;
    long *value;
};

// Integers in order; the first one missing is reported as "expected int <name>!".
inline bool readIntArgs(const GraphicsCommandProcessor &gp, const char *&p,
                        std::initializer_list<IntArg> args)
{
    for (const IntArg &a : args)
        if (!GraphicsCommandProcessor::getInt(p, *a.value)) {
            gp.error("expected int %s!", a.name);
            return false;
        }
    return true;
}

// A string argument; "expected string name!" when there is none.
inline bool readNameArg(const GraphicsCommandProcessor &gp, const char *&p, SimpleString &name)
{
    if (GraphicsCommandProcessor::getString(p, name))
        return true;
    gp.error("expected string name!");
    return false;
}

// True when s holds a NUL byte: as a file name it would end there for the
// file system, and the rest (a suffix the loader appended) would be lost.
inline bool holdsNul(const SimpleString &s)
{
    return strlen(s.c_str()) != s.GetLength();
}

// A string argument that names a file (the loaders open it as it is or with a
// suffix); one holding a NUL is malformed. "expected string <what>!" when it
// is missing or malformed.
inline bool readFileNameArg(const GraphicsCommandProcessor &gp, const char *&p, SimpleString &name,
                            const char *what)
{
    if (GraphicsCommandProcessor::getString(p, name) && !holdsNul(name))
        return true;
    gp.error("expected string %s!", what);
    return false;
}

} // namespace TesselGraphics
