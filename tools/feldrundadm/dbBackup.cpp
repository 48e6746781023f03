#include "dbBackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include "comcConfig.h"
#include "dbSync.h"
#include "dbSession.h"
#include "environment.h"
#include "localCommand.h"
#include "rootFolder.h"

namespace {

constexpr const char* kCounterFile = "counter_file";
// Taken (flock) while a run reads or moves the counter: two runs never take
// one slot.
constexpr const char* kLockFile = ".backup.lock";
// The counter holds a slot number; more is never read.
constexpr size_t kCounterLimit = 64;

// True for a name "wexldb_*.sql.<slot>".
bool isSlotDump(const std::string& name, int slot)
{
    const std::string prefix = "wexldb_";
    const std::string suffix = ".sql." + std::to_string(slot);
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The names in the open folder `dirFd` (without "." and "..").
std::vector<std::string> folderNames(int dirFd)
{
    std::vector<std::string> names;
    const int own = dup(dirFd);
    if (own < 0) return names;
    DIR* dir = fdopendir(own);
    if (dir == nullptr) {
        close(own);
        return names;
    }
    rewinddir(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// The backup lock: held from construction until the object goes.
class BackupLock {
public:
    explicit BackupLock(const RootFolder& folder)
    {
        m_fd = openat(folder.fd(), kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st;
        if (m_fd < 0) {
            m_why = folder.path() + "/" + kLockFile + ": " + std::strerror(errno);
        } else if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            m_why = folder.path() + "/" + kLockFile + " is no regular file of root's";
        } else {
            while (flock(m_fd, LOCK_EX) != 0)
                if (errno != EINTR) {
                    m_why = folder.path() + "/" + kLockFile + ": " + std::strerror(errno);
                    break;
                }
            if (m_why.empty()) return;
        }
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    ~BackupLock()
    {
        if (m_fd >= 0) close(m_fd);  // releases the lock
    }
    BackupLock(const BackupLock&) = delete;
    BackupLock& operator=(const BackupLock&) = delete;
    bool ok() const { return m_fd >= 0; }
    const std::string& why() const { return m_why; }

private:
    int m_fd = -1;
    std::string m_why;
};

// The counter's text; "" when there is none. A counter that is no regular
// file is not read (and is replaced when the counter moves).
std::string readCounter(const RootFolder& folder)
{
    std::string text, why;
    if (readSmallFile(folder.fd(), kCounterFile, kCounterLimit, text, why) || why == "missing") return text;
    std::cerr << folder.path() << "/" << kCounterFile << " is " << why << ": not read, and replaced\n";
    return std::string();
}

bool writeCounter(const RootFolder& folder, const std::string& text)
{
    return replaceFileIn(folder.fd(), kCounterFile, text);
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
    const RootFolder folder(kBackupFolder, RootFolder::Missing::Make);
    if (!folder.ok()) {
        std::cerr << folder.why() << "\nNothing was backed up\n";
        return 1;
    }
    // The slot is taken under the lock and the counter moved at once, so a
    // run beside this one takes the next slot; a failed dump puts the
    // counter back unless a later run moved it meanwhile.
    std::string counterBefore;
    int slot = 0;
    {
        const BackupLock lock(folder);
        if (!lock.ok()) {
            std::cerr << "The backup lock cannot be taken: " << lock.why() << "\nNothing was backed up\n";
            return 1;
        }
        counterBefore = readCounter(folder);
        slot = nextBackupSlot(counterBefore);
        if (!writeCounter(folder, std::to_string(slot))) {
            std::cerr << "The backup counter cannot be written in " << folder.path() << ": " << std::strerror(errno)
                      << "\nNothing was backed up\n";
            return 1;
        }
    }
    const auto giveSlotBack = [&] {
        const BackupLock lock(folder);
        if (!lock.ok() || readCounter(folder) != std::to_string(slot)) return;
        if (counterBefore.empty()) unlinkat(folder.fd(), kCounterFile, 0);
        else writeCounter(folder, counterBefore);
    };
    const std::string name = backupFileName(slot);
    const std::string target = folder.path() + "/" + name;

    std::string temporary;
    const int dump = createTemporaryIn(folder.fd(), ".wexldb-", temporary);
    if (dump < 0) {
        std::cerr << "Cannot make a temporary file in " << folder.path() << ": " << std::strerror(errno) << "\n";
        giveSlotBack();
        return 1;
    }
    int status = -1;
    {
        ClientOptionFile login(folder.path(), wexldb::kAdministrationUser, config.adminPassword(),
                               wexldb::kDatabaseHost);
        status = runWithFiles({"mariadb-dump", login.argument(), "wexl"}, -1, dump);
    }
    if (fsync(dump) != 0 && status == 0) status = -1;
    if (close(dump) != 0 && status == 0) status = -1;
    if (status != 0) {
        unlinkat(folder.fd(), temporary.c_str(), 0);
        giveSlotBack();
        std::cerr << "Database backup failed (mariadb-dump status " << status << "); "
                  << "the backups were left as they were\n";
        return 1;
    }
    // The slot holds one file: its older dump goes, whatever its date.
    for (const std::string& old : folderNames(folder.fd()))
        if (isSlotDump(old, slot) && old != name) unlinkat(folder.fd(), old.c_str(), 0);
    if (renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0) {
        std::cerr << "Database backup could not be stored as " << target << ": " << std::strerror(errno) << "\n";
        unlinkat(folder.fd(), temporary.c_str(), 0);
        return 1;
    }
    std::cout << "Database was backed up to file: " << target << "\n";
    return 0;
}

int DBRestore(COMCConfig& config, std::istream& in)
{
    const RootFolder folder(kBackupFolder, RootFolder::Missing::Fail);
    if (folder.missing()) {
        std::cout << "Database backup directory doesn't exists" << std::endl;
        return 1;
    }
    if (!folder.ok()) {
        std::cerr << folder.why() << "\nNothing was restored\n";
        return 1;
    }
    // Only what the tool itself writes is loaded: regular files of root's,
    // mode 0600.
    std::vector<std::string> names = folderNames(folder.fd());
    std::sort(names.begin(), names.end());
    std::vector<std::string> files;
    std::string notOffered;
    for (const std::string& name : names) {
        if (name == kCounterFile || name[0] == '.') continue;
        std::string why;
        const int fd = openFileIn(folder.fd(), name, true, why);
        if (fd < 0) {
            notOffered += "  " + name + ": not offered (" + why + ")\n";
            continue;
        }
        close(fd);
        files.push_back(name);
    }
    if (!notOffered.empty())
        std::cout << "\nOnly regular files of root's with mode 0600 are restored; left out:\n" << notOffered;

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
    // Checked again on the descriptor the client reads: the file may have
    // changed since the menu was shown.
    std::string why;
    const int input = openFileIn(folder.fd(), name, true, why);
    if (input < 0) {
        std::cerr << "Database restore from " << name << " refused: it is " << why
                  << " (only regular files of root's with mode 0600 are restored)\n";
        return 1;
    }
    std::cout << "Restoring database file " << name << ", Please wait ..." << std::endl;
    int status = -1;
    {
        ClientOptionFile login(folder.path(), wexldb::kAdministrationUser, config.adminPassword(),
                               wexldb::kDatabaseHost);
        // --sandbox: the client runs no shell line (\!, system) and reads or
        // writes no file while it loads.
        status = runWithFiles({"mariadb", login.argument(), "--sandbox", "wexl"}, input, -1);
    }
    close(input);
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
