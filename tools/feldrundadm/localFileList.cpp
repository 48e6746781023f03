/*
 * Walks a local folder tree depth first and appends its folders and regular files to two lists.
 * local_file_listing opens the top folder, and listFolder calls itself for each subfolder within
 * the depth, adding to the same lists. A failure at any level stops the whole walk with -1, and
 * the entries found until then stay in the lists.
 */
#include "localFileList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

int LocalFileList::local_file_listing(const std::string& path, int depth)
{
    const int dir = open(path.c_str(), kFolderFlags);
    if (dir < 0) {
        printf("Cannot open directory %s\n", path.c_str());
        return -1;
    }
    return listFolder(dir, path, depth);
}

int LocalFileList::listFolder(int dirFd, const std::string& path, int depth)
{
    // On success the stream owns dirFd and closedir closes it; only when fdopendir fails must it
    // be closed by hand.
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        printf("Cannot open directory %s\n", path.c_str());
        return -1;
    }
    int result = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                printf("Cannot read directory %s\n", path.c_str());
                result = -1;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = path + "/" + name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems do not report the type: ask for it.
            struct stat st;
            if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                printf("Cannot read %s\n", child.c_str());
                result = -1;
                break;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            // Added before its contents, so a parent precedes its children in m_dirs.
            m_dirs.push_back(child);
            // Depth 2 lists path and its direct subfolders: those are entered with 1, which stops
            // further descent. A negative depth is passed on unchanged.
            if (depth < 0 || depth > 1) {
                // Opened below this folder's descriptor: a folder replaced by
                // a link since it was read is not followed.
                const int sub = openat(dirFd, name.c_str(), kFolderFlags);
                if (sub < 0) {
                    printf("Cannot open directory %s\n", child.c_str());
                    result = -1;
                    break;
                }
                if (listFolder(sub, child, depth < 0 ? depth : depth - 1) != 0) {
                    result = -1;
                    break;
                }
            }
        } else if (type == DT_REG) {
            m_files.push_back(child);
        }
    }
    closedir(dir);
    return result;
}

void LocalFileList::print_list(const std::list<std::string>& list)
{
    for (const std::string& entry : list) std::cout << entry << "\n";
}
