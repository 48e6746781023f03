#include "dbBackup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <vector>

#include "comcConfig.h"
#include "dbSync.h"
#include "dbSession.h"
#include "environment.h"
#include "localCommand.h"

namespace {

constexpr const char* kCounterFile = "counter_file";

// Makes `path` and its parents; the last one gets `mode`.
bool makeFolder(const std::string& path, mode_t mode)
{
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    return chmod(path.c_str(), mode) == 0;
}

// True for a name "wexldb_*.sql.<slot>".
bool isSlotDump(const std::string& name, int slot)
{
    const std::string prefix = "wexldb_";
    const std::string suffix = ".sql." + std::to_string(slot);
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

bool writeCounter(const std::string& path, int slot)
{
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << slot;
        if (!out.flush()) return false;
    }
    chmod(temporary.c_str(), 0600);
    return rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

std::string backupFolder()
{
    return feldrundPath(kBackupFolder);
}

int nextBackupSlot(const std::string& counterText)
{
    const std::string line = counterText.substr(0, std::min(counterText.find('\n'), size_t(19)));
    errno = 0;
    const long value = std::strtol(line.c_str(), nullptr, 10);
    if (errno != 0 || value < 0 || value > kBackupSlots - 1) return 1;
    return static_cast<int>(value) + 1;
}

std::string backupFileName(int slot)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) throw ToolFailure(std::string("localtime: ") + std::strerror(errno));
    char date[200];
    if (std::strftime(date, sizeof(date), "%b_%d_%Y", &local) == 0) throw ToolFailure("strftime returned 0");
    return std::string("wexldb_") + date + ".sql." + std::to_string(slot);
}

int DBBackup(COMCConfig& config)
{
    const std::string folder = backupFolder();
    if (!makeFolder(folder, 0700)) {
        std::cerr << "Cannot make the backup folder " << folder << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const std::string counterPath = folder + "/" + kCounterFile;
    std::string counterText;
    {
        std::ifstream in(counterPath);
        std::getline(in, counterText);
    }
    const int slot = nextBackupSlot(counterText);
    const std::string name = backupFileName(slot);
    const std::string target = folder + "/" + name;
    const std::string temporary = folder + "/.wexldb.dump.tmp";

    int status = -1;
    {
        ClientOptionFile login(folder, wexldb::kAdministrationUser, config.adminPassword(), wexldb::kDatabaseHost);
        status = runProgram({"mariadb-dump", login.argument(), "wexl"}, std::string(), temporary);
    }
    if (status != 0) {
        unlink(temporary.c_str());
        std::cerr << "Database backup failed (mariadb-dump status " << status << "); "
                  << "the backups were left as they were\n";
        return 1;
    }
    // The slot holds one file: its older dump goes, whatever its date.
    for (const std::string& old : folderNames(folder))
        if (isSlotDump(old, slot) && old != name) unlink((folder + "/" + old).c_str());
    if (rename(temporary.c_str(), target.c_str()) != 0 || !writeCounter(counterPath, slot)) {
        std::cerr << "Database backup could not be stored as " << target << ": " << std::strerror(errno) << "\n";
        unlink(temporary.c_str());
        return 1;
    }
    std::cout << "Database was backed up to file: " << target << "\n";
    return 0;
}

int DBRestore(COMCConfig& config, std::istream& in)
{
    const std::string folder = backupFolder();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        std::cout << "Database backup directory doesn't exists" << std::endl;
        return 1;
    }
    closedir(dir);
    std::vector<std::string> files;
    for (const std::string& name : folderNames(folder))
        if (name != "." && name != ".." && name != kCounterFile && name[0] != '.' && isRegularFile(folder + "/" + name))
            files.push_back(name);
    std::sort(files.begin(), files.end());

    std::cout << "\nPlease select one of the database backup files to restore:\n";
    for (size_t i = 0; i < files.size(); ++i) std::cout << i + 1 << ". " << files[i] << "\n";
    size_t choice = 0;
    while (choice == 0) {
        std::cout << "\nEnter the backup file number which you want to restore (1-" << files.size() << ",q):"
                  << std::endl;
        std::string word;
        if (!(in >> word)) {
            std::cerr << "No choice was read; nothing was restored\n";
            return 1;
        }
        if (word == "q") return 0;
        char* end = nullptr;
        const unsigned long value = std::strtoul(word.c_str(), &end, 10);
        if (*end == '\0' && value >= 1 && value <= files.size()) choice = value;
    }
    const std::string& name = files[choice - 1];
    std::cout << "Restoring database file " << name << ", Please wait ..." << std::endl;
    int status = -1;
    {
        ClientOptionFile login(folder, wexldb::kAdministrationUser, config.adminPassword(), wexldb::kDatabaseHost);
        status = runProgram({"mariadb", login.argument(), "wexl"}, folder + "/" + name);
    }
    if (status != 0) {
        std::cerr << "Database restore from " << name << " failed (mariadb status " << status << ")\n";
        return 1;
    }
    if (syncDB(config) != 0) {
        std::cerr << "The database was restored, but the peer server was not synchronised\n";
        return 1;
    }
    std::cout << "The Database has been restored" << std::endl;
    return 0;
}

int BackupDb::Run()
{
    return DBBackup(COMCConfig::Instance());
}

int DbRestore::Run()
{
    return DBRestore(COMCConfig::Instance(), std::cin);
}
