#pragma once
// Standard error captured into a file while a wire test runs (the server
// threads' critical lines go there), and a count of a text in it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace wirefixture {

class CapturedErr {
public:
    CapturedErr()
    {
        std::fflush(nullptr);
        char path[] = "/tmp/feldrund-captured-err.XXXXXX";
        file_ = mkstemp(path);
        unlink(path);
        saved_ = dup(STDERR_FILENO);
        dup2(file_, STDERR_FILENO);
    }
    ~CapturedErr()
    {
        std::fflush(nullptr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(file_);
    }
    CapturedErr(const CapturedErr&) = delete;
    CapturedErr& operator=(const CapturedErr&) = delete;
    std::string text()
    {
        std::fflush(nullptr);
        std::string all;
        char block[65536];
        off_t at = 0;
        for (ssize_t got; (got = pread(file_, block, sizeof(block), at)) > 0; at += got) all.append(block, got);
        return all;
    }

private:
    int file_ = -1;
    int saved_ = -1;
};

inline size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace wirefixture
