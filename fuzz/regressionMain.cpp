// Runs every file of the given corpus directories through the fuzz entry point
// once: the regression form of a fuzz target for builds without libFuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int runFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file is passed on with size 0. The result is ignored: a bad input shows by ending
    // the process, not by a return value.
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int failures = 0;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        DIR* dir = opendir(argv[i]);
        if (dir == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", argv[i]);
            return 1;
        }
        while (dirent* entry = readdir(dir)) {
            const std::string path = std::string(argv[i]) + "/" + entry->d_name;
            struct stat info {};
            // Skips "." and "..", subdirectories and whatever stat cannot reach. Links are
            // followed, so a link to a regular file is run.
            if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            failures += runFile(path);
            ++files;
        }
        closedir(dir);
    }
    std::printf("%d corpus files run\n", files);
    // A run that found no files fails too, so an empty corpus directory cannot pass for a success.
    return failures == 0 && files > 0 ? 0 : 1;
}
