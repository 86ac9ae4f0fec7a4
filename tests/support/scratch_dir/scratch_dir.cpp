#include "scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <vector>

namespace
{

int removeEntry(const char *path, const struct stat *, int, FTW *)
{
    remove(path);
    return 0;
}

} // namespace

ScratchDir::ScratchDir(const char *prefix)
{
    std::string name = std::string("/tmp/") + prefix + ".XXXXXX";
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    if (mkdtemp(tmpl.data()) != nullptr)
        path_ = tmpl.data();
}

ScratchDir::~ScratchDir()
{
    // Depth first, so each folder is empty when its turn comes.
    if (!path_.empty())
        nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}
