#include "ntpConf.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "comcConfig.h"

extern char** environ;

namespace {

constexpr const char* kNtpsecConf = "/etc/ntpsec/ntp.conf";
constexpr const char* kNtpConf = "/etc/ntp.conf";
constexpr const char* kServiceProgram = "/usr/sbin/service";
constexpr const char* kLocalClock = "127.127.1.0";
constexpr const char* kNoSource = "0.0.0.0";

std::vector<std::string> tokens(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::string block(const char* kind, const std::string& address)
{
    return std::string("#") + kind + "_SOURCE " + address + "\n" + "restrict " + address +
           " noquery nopeer notrap nomodify\n" + "server " + address + " maxpoll 12 version 3 prefer\n" + "#END_" +
           kind + "_SOURCE " + address + "\n";
}

bool readFile(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    content = text.str();
    return !in.bad();
}

// `content` written beside `path` with `mode`, synced and renamed over it.
bool replaceFile(const std::string& path, const std::string& content, mode_t mode)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0;
    size_t written = 0;
    while (ok && written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n <= 0) ok = false;
        else written += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

// Runs the service program for `unit` and waits: its exit status, -1 when it
// did not run or ended by a signal.
int restartService(const std::string& unit)
{
    std::vector<std::string> words = {kServiceProgram, unit, "restart"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, kServiceProgram, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

NtpRewrite rewriteNtpConf(const std::string& old, const std::string& primary, const std::string& secondary)
{
    NtpRewrite result{std::string(), false, false};
    if (primary == kNoSource && secondary == kNoSource) {
        result.text = old;
        return result;
    }
    std::istringstream in(old);
    std::string line;
    // While inside a block: the end marker that closes it and whether it is kept.
    std::string closing;
    bool keeping = false;
    while (std::getline(in, line)) {
        const std::vector<std::string> words = tokens(line);
        const std::string first = words.empty() ? std::string() : words[0];
        if (!closing.empty()) {
            if (keeping) result.text += line + "\n";
            if (first == closing) closing.clear();
            continue;
        }
        if (first == "server") {
            bool localClock = false;
            for (const std::string& word : words) localClock = localClock || word == kLocalClock;
            if (!localClock) continue;
            result.text += line + "\n";
        } else if (first == "#PRIMARY_SOURCE" || first == "#SECONDARY_SOURCE") {
            const bool isPrimary = first == "#PRIMARY_SOURCE";
            const std::string& source = isPrimary ? primary : secondary;
            bool& found = isPrimary ? result.primaryFound : result.secondaryFound;
            // The marker names exactly one address: 10.0.0.10's block is not 10.0.0.1's.
            keeping = !found && source != kNoSource && words.size() == 2 && words[1] == source;
            if (keeping) found = true;
            closing = isPrimary ? "#END_PRIMARY_SOURCE" : "#END_SECONDARY_SOURCE";
            if (keeping) result.text += line + "\n";
        } else {
            result.text += line + "\n";
        }
    }
    if (!result.primaryFound && primary != kNoSource) result.text += block("PRIMARY", primary);
    if (!result.secondaryFound && secondary != kNoSource) result.text += block("SECONDARY", secondary);
    return result;
}

int NTPConf(COMCConfig& config)
{
    mysqlpp::Query query = config.primary().query(
        "SELECT sntp_ip FROM omc_server_sites,system_parameters_versions where "
        "omc_server_sites.sys_params_version=system_parameters_versions.sys_params_version and "
        "system_parameters_versions.version_type=1 order by site_id");
    mysqlpp::StoreQueryResult rows = query.store();
    if (rows.size() != 2) {
        std::cout << "The server sites table holds " << rows.size() << " sites, not two; nothing changed\n";
        return 1;
    }
    std::string sources[2];
    for (size_t i = 0; i < 2; ++i) {
        sources[i] = rows[i][0].is_null() ? std::string(kNoSource) : std::string(rows[i][0].data(), rows[i][0].length());
        // Only an address may enter the file: anything else could add directives.
        if (!COMCConfig::isIp_v4(sources[i])) {
            std::cout << "The time source of site " << (i + 1) << " is not an IPv4 address; nothing changed\n";
            return 1;
        }
    }

    struct stat st;
    const bool ntpsec = stat(kNtpsecConf, &st) == 0;
    const std::string path = ntpsec ? kNtpsecConf : kNtpConf;
    std::string old;
    if (stat(path.c_str(), &st) != 0 || !readFile(path, old)) {
        std::cout << "Error opening file " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    if (!replaceFile(path + ".save", old, st.st_mode & 07777)) {
        std::cout << "Error writing file " << path << ".save: " << std::strerror(errno) << "\n";
        return 1;
    }
    const NtpRewrite rewrite = rewriteNtpConf(old, sources[0], sources[1]);
    if (rewrite.text == old) return 0;
    if (!replaceFile(path, rewrite.text, st.st_mode & 07777)) {
        std::cout << "Error writing file " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const std::string unit = ntpsec ? "ntpsec" : "ntp";
    const int status = restartService(unit);
    if (status != 0) {
        std::cout << "The " << unit << " service did not restart (status " << status << ")\n";
        return 1;
    }
    std::cout << "The " << unit << " service was restarted.\n";
    return 0;
}

int NtpCommand::Run()
{
    return NTPConf(COMCConfig::Instance());
}
