// A private folder under /tmp for a test's files, removed with everything in
// it when the test is done.
#pragma once

#include <string>

class ScratchDir
{
  public:
    // Makes /tmp/PREFIX.XXXXXX; path() is empty when that fails.
    explicit ScratchDir(const char *prefix);
    // Removes the folder and all below it, never following a link.
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    // The path of NAME in the folder.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};
