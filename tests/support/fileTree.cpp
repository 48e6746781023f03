/*
 * Reads, writes, lists and re-owns files on disk. A listing is one map that a recursive walk
 * fills, taking each file's bytes through the same reader the callers use. Failed system calls are
 * mostly not reported, so a folder that cannot be opened simply adds no entries below it.
 */
#include "fileTree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "childProcess.h"

namespace testfs {

std::string content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string lastLines(const std::string& text, size_t count)
{
    size_t at = text.size();
    // Runs count + 1 times because the first step only lands on the newline ending the text:
    // "a\nb\n" with count 1 goes 4, 3, 1 and returns "b\n".
    for (size_t n = 0; n <= count && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
    return at == std::string::npos || at >= text.size() ? text : text.substr(at + 1);
}

std::map<std::string, std::string> keyValues(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        // Splits at the first '=', so "A=b=c" gives A the value "b=c"; a repeated key keeps its
        // last value.
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

void makeDirs(const std::string& path)
{
    // For "/a/b" this makes "/a", then "/a/b". Folders that exist already just make mkdir fail,
    // which is ignored.
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void writeFile(const std::string& path, const std::string& data)
{
    makeDirs(path.substr(0, path.rfind('/')));
    std::ofstream(path, std::ios::binary) << data;
}

namespace {

void tree(const std::string& root, const std::string& relative, std::map<std::string, std::string>& out)
{
    const std::string dir = relative.empty() ? root : root + "/" + relative;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    for (const std::string& name : names) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link to a folder is never descended into and cannot
        // cause a loop.
        lstat((root + "/" + rel).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out[rel] = "d";
            tree(root, rel, out);
        } else if (S_ISREG(st.st_mode)) {
            out[rel] = "f" + content(root + "/" + rel);
        } else {
            out[rel] = "l";
        }
    }
}

}  // namespace

std::map<std::string, std::string> treeOf(const std::string& root, bool withoutLinks)
{
    std::map<std::string, std::string> out;
    tree(root, "", out);
    // File values start with "f", so a file containing just "l" is not mistaken for a link.
    if (withoutLinks)
        for (auto it = out.begin(); it != out.end();) it = it->second == "l" ? out.erase(it) : std::next(it);
    return out;
}

void chownTree(const std::string& path, uid_t uid)
{
    testproc::runToEnd({"chown", "-R", std::to_string(uid) + ":" + std::to_string(uid), path}, "/dev/null");
}

}  // namespace testfs
