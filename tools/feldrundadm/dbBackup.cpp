#include "dbBackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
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
#include "schemaVersion.h"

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

// What a dump of mariadb-dump ends with once it is whole.
constexpr const char* kDumpCompleted = "-- Dump completed";
// The database as it was before the last restore began: loaded back when that
// restore fails, and offered by the menu like any dump.
constexpr const char* kRestoreSafetyDump = "wexldb_before_restore.sql";
// The peer's database before db_synch (which every restore ends with)
// replaced it, kept in the peer's backup folder.
const std::string kSyncSafetyDump = std::string(kSafetyDump).substr(std::string(kSafetyDump).rfind('/') + 1);
// The safety dumps a restore rewrites, in the menu's order after the backups.
const std::array<std::string, 2> kRestoreSafetyDumps = {kRestoreSafetyDump, kSyncSafetyDump};

// The last line of the open file `fd` that is not blank ("" for none), read
// without moving its offset.
std::string lastLineOf(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size == 0) return std::string();
    const off_t size = st.st_size;
    const off_t from = size > 4096 ? size - 4096 : 0;
    std::string tail(static_cast<size_t>(size - from), '\0');
    const ssize_t n = pread(fd, &tail[0], tail.size(), from);
    if (n <= 0) return std::string();
    tail.resize(static_cast<size_t>(n));
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ')) tail.pop_back();
    const size_t start = tail.rfind('\n');
    return start == std::string::npos ? (from == 0 ? tail : std::string()) : tail.substr(start + 1);
}

bool dumpComplete(int fd)
{
    return lastLineOf(fd).rfind(kDumpCompleted, 0) == 0;
}

// What a client's error output says of its failure. The client echoes a
// failing statement (between lines of dashes) before its own "ERROR ... at
// line N: ..." message, and a dump's statement may be megabytes long: the
// message is taken from the output's end, from its last "ERROR" line on (the
// message may run over several lines), else its last line that is not blank.
std::string failingLine(int errors)
{
    struct stat st;
    const off_t size = fstat(errors, &st) == 0 ? st.st_size : 0;
    const off_t from = size > 16384 ? size - 16384 : 0;
    std::string text(static_cast<size_t>(size - from), '\0');
    const ssize_t n = text.empty() ? 0 : pread(errors, &text[0], text.size(), from);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t error = text.rfind("\nERROR");
    if (error != std::string::npos) return text.substr(error + 1);
    if (from == 0 && text.rfind("ERROR", 0) == 0) return text;
    const size_t start = text.rfind('\n');
    const std::string last = start == std::string::npos ? text : text.substr(start + 1);
    return last.empty() ? "no message from the client" : last;
}

// A client run of a restore: its status and, on a failure, the line that
// says why.
struct ClientRun {
    int status = -1;
    std::string why;
};

// Runs a MariaDB client program as the administration account, its errors
// kept (in an unnamed file of the root-only folder) for the message.
ClientRun runClient(const RootFolder& folder, COMCConfig& config, std::vector<std::string> argv, int input,
                    int output)
{
    ClientRun run;
    std::string name;
    const int errors = createTemporaryIn(folder.fd(), ".client-errors-", name);
    if (errors < 0) {
        run.why = "cannot make a file for the client's messages in " + folder.path() + ": " + std::strerror(errno);
        return run;
    }
    unlinkat(folder.fd(), name.c_str(), 0);
    {
        ClientOptionFile login(folder.path(), wexldb::kAdministrationUser, config.adminPassword(),
                               wexldb::kDatabaseHost);
        argv.insert(argv.begin() + 1, login.argument());
        run.status = runWithFiles(argv, input, output, errors);
    }
    if (run.status != 0) run.why = failingLine(errors);
    close(errors);
    return run;
}

// Loads the dump open at `input` (from its start) into wexl. --sandbox: the
// client runs no shell line (\!, system) and reads or writes no file.
ClientRun loadDump(const RootFolder& folder, COMCConfig& config, int input)
{
    if (lseek(input, 0, SEEK_SET) != 0) {
        ClientRun run;
        run.why = std::string("cannot read the dump from its start: ") + std::strerror(errno);
        return run;
    }
    return runClient(folder, config, {"mariadb", "--sandbox", "wexl"}, input, -1);
}

// Dumps wexl into the safety dump (a new file renamed over the last one).
// The descriptor of the whole dump, open for reading; -1 with `why`.
int takeSafetyDump(const RootFolder& folder, COMCConfig& config, std::string& why)
{
    std::string temporary;
    const int dump = createTemporaryIn(folder.fd(), ".wexldb-", temporary);
    if (dump < 0) {
        why = "cannot make a file in " + folder.path() + ": " + std::strerror(errno);
        return -1;
    }
    const ClientRun run = runClient(folder, config, {"mariadb-dump", "wexl"}, -1, dump);
    if (run.status != 0) why = "mariadb-dump failed (status " + std::to_string(run.status) + "): " + run.why;
    else if (fsync(dump) != 0) why = std::string("cannot write the dump: ") + std::strerror(errno);
    else if (!dumpComplete(dump)) why = "the dump has no completion line";
    else if (renameat(folder.fd(), temporary.c_str(), folder.fd(), kRestoreSafetyDump) != 0)
        why = std::string("cannot store the dump as ") + kRestoreSafetyDump + ": " + std::strerror(errno);
    else return dump;
    close(dump);
    unlinkat(folder.fd(), temporary.c_str(), 0);
    return -1;
}

struct VaultRow {
    std::string name;
    unsigned type = 0;
    std::string stored;  // the stored form, as it is
};

std::vector<VaultRow> readVaultRows(mysqlpp::Connection& db)
{
    std::vector<VaultRow> rows;
    for (const mysqlpp::Row& row : db.query("SELECT user_name, user_type, user_password FROM vault").store())
        rows.push_back(VaultRow{std::string(row[0].data(), row[0].length()), static_cast<unsigned>(row[1]),
                                std::string(row[2].data(), row[2].length())});
    return rows;
}

// The rows exactly as `rows`, in one transaction.
void writeVaultRows(mysqlpp::Connection& db, const std::vector<VaultRow>& rows)
{
    mysqlpp::Transaction transaction(db);
    db.query("DELETE FROM vault").execute();
    for (const VaultRow& row : rows) {
        mysqlpp::Query query = db.query();
        query << "INSERT INTO vault (user_name, user_type, user_password) VALUES (" << mysqlpp::quote << row.name
              << "," << row.type << ",_binary" << mysqlpp::quote << row.stored << ")";
        query.execute();
    }
    transaction.commit();
}

// A dump the menu offers, with the time it was written.
struct Offered {
    std::string name;
    time_t written = 0;
};

std::string localTime(time_t when)
{
    std::tm local{};
    char text[32] = "?";
    if (localtime_r(&when, &local) != nullptr) std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local);
    return text;
}

// After a restore that failed or was refused: the safety dump (open as
// `safety`, closed here) loaded back, and what came of it said.
void loadSafetyBack(const RootFolder& folder, COMCConfig& config, int safety, const std::string& safetyPath,
                    const char* how)
{
    const ClientRun back = loadDump(folder, config, safety);
    close(safety);
    if (back.status == 0) {
        std::cerr << "The database was loaded back from the safety dump " << safetyPath
                  << ": it is as it was before the restore\n";
    } else {
        std::cerr << "Loading the safety dump " << safetyPath << " back failed too: " << back.why
                  << "\nThe database is as the " << how << " restore left it; load that dump again when the cause "
                  << "is mended (db_restore offers it)\n";
    }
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
    std::string writeError;
    if (status == 0 && fsync(dump) != 0) writeError = std::strerror(errno);
    if (close(dump) != 0 && writeError.empty()) writeError = std::strerror(errno);
    if (status != 0 || !writeError.empty()) {
        unlinkat(folder.fd(), temporary.c_str(), 0);
        giveSlotBack();
        if (status != 0) std::cerr << "Database backup failed (mariadb-dump status " << status << "); ";
        else std::cerr << "Database backup failed: the dump cannot be written in " << folder.path() << ": " << writeError << "; ";
        std::cerr << "the backups were left as they were\n";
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
    // mode 0600. Newest first.
    std::vector<std::string> names = folderNames(folder.fd());
    std::sort(names.begin(), names.end());
    std::vector<Offered> files;
    std::string notOffered;
    for (const std::string& name : names) {
        if (name == kCounterFile || name[0] == '.') continue;
        std::string why;
        const int fd = openFileIn(folder.fd(), name, true, why);
        if (fd < 0) {
            notOffered += "  " + name + ": not offered (" + why + ")\n";
            continue;
        }
        struct stat st;
        files.push_back(Offered{name, fstat(fd, &st) == 0 ? st.st_mtime : 0});
        close(fd);
    }
    // The safety dumps that restores rewrite come after the backups, in a
    // fixed order: a restore never moves the backups' numbers, so the same
    // number chosen again is the same backup.
    const auto safetyRank = [](const std::string& name) -> size_t {
        for (size_t i = 0; i < kRestoreSafetyDumps.size(); ++i)
            if (name == kRestoreSafetyDumps[i]) return i + 1;
        return 0;
    };
    std::stable_sort(files.begin(), files.end(), [&](const Offered& a, const Offered& b) {
        const size_t ra = safetyRank(a.name), rb = safetyRank(b.name);
        if (ra != rb) return ra < rb;
        return a.written != b.written ? a.written > b.written : a.name > b.name;
    });
    if (!notOffered.empty())
        std::cout << "\nOnly regular files of root's with mode 0600 are restored; left out:\n" << notOffered;

    std::cout << "\nPlease select one of the database backup files to restore:\n";
    for (size_t i = 0; i < files.size(); ++i) {
        if (safetyRank(files[i].name) != 0 && (i == 0 || safetyRank(files[i - 1].name) == 0))
            std::cout << "Safety dumps, replaced by every restore (" << kRestoreSafetyDump
                      << ": this database before the last db_restore here; " << kSyncSafetyDump
                      << ": this database before the last db_synch or db_restore from the peer):\n";
        std::cout << i + 1 << ". " << files[i].name << "  (" << localTime(files[i].written) << ")\n";
    }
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
        errno = 0;
        const unsigned long value = std::strtoul(word.c_str(), &end, 10);
        if (errno == 0 && *end == '\0' && std::isdigit(static_cast<unsigned char>(word[0])) && value >= 1 &&
            value <= files.size())
            choice = value;
        else if (files.empty())
            std::cout << "\"" << word << "\" is no choice: there is no backup file to restore, only q ends\n";
        else
            std::cout << "\"" << word << "\" is no choice: enter a number from 1 to " << files.size()
                      << ", or q to end\n";
    }
    const std::string& name = files[choice - 1].name;
    // Checked again on the descriptor the client reads: the file may have
    // changed since the menu was shown.
    std::string why;
    const int input = openFileIn(folder.fd(), name, true, why);
    if (input < 0) {
        std::cerr << "Database restore from " << name << " refused: it is " << why
                  << " (only regular files of root's with mode 0600 are restored)\n";
        return 1;
    }
    // Nothing is dropped for a dump that would stop half-way.
    if (!dumpComplete(input)) {
        close(input);
        std::cerr << "Database restore from " << name << " refused: the dump is incomplete (its last line is not "
                  << "mariadb-dump's \"" << kDumpCompleted << " on ...\"); the database was not changed\n";
        return 1;
    }
    const int safety = takeSafetyDump(folder, config, why);
    if (safety < 0) {
        close(input);
        std::cerr << "Database restore from " << name << " refused: the safety dump of the database as it is "
                  << "cannot be taken (" << why << "); the database was not changed\n";
        return 1;
    }
    // The vault rows hold the passwords of the database accounts and of the
    // system user, which live outside the database and which a restore does
    // not change: they are put back as they are now once the dump is in.
    std::vector<VaultRow> vault;
    try {
        vault = readVaultRows(config.primary());
    } catch (const mysqlpp::Exception& e) {
        close(input);
        close(safety);
        std::cerr << "Database restore from " << name << " refused: the vault rows cannot be read (" << e.what()
                  << "); the database was not changed\n";
        return 1;
    }
    const std::string safetyPath = folder.path() + "/" + kRestoreSafetyDump;
    std::cout << "The database as it is was saved to " << safetyPath << "\n";
    std::cout << "Restoring database file " << name << ", Please wait ..." << std::endl;
    const ClientRun restore = loadDump(folder, config, input);
    close(input);
    if (restore.status != 0) {
        std::cerr << "Database restore from " << name << " failed: " << restore.why << "\n";
        loadSafetyBack(folder, config, safety, safetyPath, "failed");
        return 1;
    }
    // A dump of a later release is no database this release may hold: the
    // database goes back to what it was, as after a failed load.
    std::string restored;
    try {
        restored = schemaversion::stored(config.primary());
    } catch (const mysqlpp::Exception&) {
        restored.clear();  // the migration below says what is wrong
    }
    if (schemaversion::compare(restored, schemaversion::kCurrent) > 0) {
        std::cerr << "Database restore from " << name << " refused: it holds schema " << restored
                  << ", newer than this release's " << schemaversion::kCurrent
                  << " (restore it with the release that wrote it)\n";
        loadSafetyBack(folder, config, safety, safetyPath, "refused");
        return 1;
    }
    close(safety);
    // A dump of an earlier release is brought to this release's schema
    // before the server or the peer uses it.
    try {
        for (const std::string& line : schemaversion::migrate(config.primary())) std::cout << line << "\n";
        writeVaultRows(config.primary(), vault);
        std::cout << "The vault rows were kept as they were before the restore: they hold the passwords the "
                     "database accounts and the system user have now\n";
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "The database was restored, but its schema could not be brought to " << schemaversion::kCurrent
                  << ": " << e.what() << "\n";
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
