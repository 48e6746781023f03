#pragma once
// The folders and regular files below a local folder, in the order found.
// Symbolic links and other special files are not listed and not followed:
// every folder is opened below its parent's descriptor without following a
// link (the top folder too, at its last name).
#include <list>
#include <string>

class LocalFileList {
public:
    // Appends what lies below `path` to the two lists: 0, or -1 when a folder
    // of the tree cannot be opened or read (the lists are then incomplete and
    // must not be taken for the tree). `depth` -1: no limit; 0 or 1: `path`
    // only; n: n levels.
    int local_file_listing(const std::string& path, int depth);

    const std::list<std::string>& get_dir_list() const { return m_dirs; }
    const std::list<std::string>& get_file_list() const { return m_files; }
    void flush_dir_list() { m_dirs.clear(); }
    void flush_file_list() { m_files.clear(); }
    void set_base_dir(const std::string& text) { m_dirs.push_back(text); }
    static void set_list(std::list<std::string>& list, const std::string& text) { list.push_back(text); }
    static void print_list(const std::list<std::string>& list);

private:
    // Lists the open folder `dirFd` (named `path`), which it closes.
    int listFolder(int dirFd, const std::string& path, int depth);

    std::list<std::string> m_dirs;
    std::list<std::string> m_files;
};
