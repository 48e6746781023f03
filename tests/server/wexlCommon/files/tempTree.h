#pragma once
// A temporary folder for file tests, made the FELDRUND_ROOT prefix while it
// lives; everything below it is removed at the end (links not followed).
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

class TempTree {
public:
    TempTree()
    {
        char pattern[] = "/tmp/feldrund-files-XXXXXX";
        if (mkdtemp(pattern) != nullptr) root_ = pattern;
        setenv("FELDRUND_ROOT", root_.c_str(), 1);
    }
    ~TempTree()
    {
        unsetenv("FELDRUND_ROOT");
        if (!root_.empty())
            nftw(root_.c_str(), [](const char* p, const struct stat*, int type, struct FTW*) {
                if (type == FTW_DP) rmdir(p);
                else unlink(p);
                return 0;
            }, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    // Absolute path of `relative` below the root.
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    // Creates the folder and its parents.
    void dir(const std::string& relative) const
    {
        std::string p = path(relative);
        for (size_t i = root_.size() + 1; i <= p.size(); ++i)
            if (i == p.size() || p[i] == '/') mkdir(p.substr(0, i).c_str(), 0755);
    }
    // Writes a file (and its folders) with the given content.
    void file(const std::string& relative, const std::string& content = "x") const
    {
        const size_t slash = relative.rfind('/');
        if (slash != std::string::npos) dir(relative.substr(0, slash));
        std::ofstream(path(relative), std::ios::binary) << content;
    }
    bool exists(const std::string& relative) const
    {
        struct stat st;
        return lstat(path(relative).c_str(), &st) == 0;
    }

private:
    std::string root_;
};
