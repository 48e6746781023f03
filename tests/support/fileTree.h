#pragma once
// Files and folders as the file tests write and compare them.
#include <sys/types.h>

#include <map>
#include <string>

namespace testfs {

// The whole content of a file, "" when it cannot be read.
std::string content(const std::string& path);

// The last `count` lines of `text`.
std::string lastLines(const std::string& text, size_t count);

// The KEY=value lines of a settings file such as the run command's secrets.
std::map<std::string, std::string> keyValues(const std::string& text);

// Creates the folder and its parents (0755).
void makeDirs(const std::string& path);

// Writes a file with `data`, creating its folders.
void writeFile(const std::string& path, const std::string& data);

// Every folder ("d") and regular file ("f" + content) below `root` by
// relative path, other entries as "l"; `withoutLinks` leaves those out.
std::map<std::string, std::string> treeOf(const std::string& root, bool withoutLinks);

// Gives `path` and everything below it to `uid` (group the same number).
void chownTree(const std::string& path, uid_t uid);

}  // namespace testfs
