// The files of a graphics test in a ScratchDir (tests/support/scratch_dir):
// written by name, found by name, removed with the folder when the test is
// done. With `enter` the folder is also the working directory until then,
// for the loaders that take names relative to it (shapes, fonts).
#pragma once

#include "scratch_dir.h"

#include <climits>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

class ScratchFiles
{
  public:
    explicit ScratchFiles(const char *prefix) : dir_(prefix)
    {
        if (dir_.path().empty())
            throw std::runtime_error("no scratch folder under /tmp");
    }
    ~ScratchFiles()
    {
        if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0)
            perror(oldCwd_.c_str());
    }
    ScratchFiles(const ScratchFiles &) = delete;
    ScratchFiles &operator=(const ScratchFiles &) = delete;

    const std::string &path() const { return dir_.path(); }
    // The path of NAME in the folder.
    std::string file(const std::string &name) const { return dir_ / name; }
    // Writes bytes to NAME in the folder; returns its path.
    std::string write(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(file(name), std::ios::binary) << bytes;
        return file(name);
    }
    // Makes the folder the working directory until the end of this object.
    void enter()
    {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr || chdir(path().c_str()) != 0)
            throw std::runtime_error("cannot enter the scratch folder");
        oldCwd_ = cwd;
    }

  private:
    ScratchDir dir_;
    std::string oldCwd_;
};
