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
#include "consoleInput.h"

extern char** environ;

namespace {

constexpr const char* kNtpsecConf = "/etc/ntpsec/ntp.conf";
constexpr const char* kNtpConf = "/etc/ntp.conf";
constexpr const char* kServiceProgram = "/usr/sbin/service";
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

// `content` written beside `path` with the mode and owner of `like`, synced
// and renamed over it. "" when done, else the reason.
std::string replaceFile(const std::string& path, const std::string& content, const struct stat& like)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) return std::strerror(errno);
    int error = 0;
    if (fchmod(fd, like.st_mode & 07777) != 0 || fchown(fd, like.st_uid, like.st_gid) != 0) error = errno;
    size_t written = 0;
    while (error == 0 && written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        else written += static_cast<size_t>(n);
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return std::strerror(error);
    }
    return std::string();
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
    NtpRewrite result{std::string(), false, false, std::string()};
    const std::string wanted[2] = {primary == kNoSource ? std::string() : block("PRIMARY", primary),
                                   secondary == kNoSource ? std::string() : block("SECONDARY", secondary)};
    std::istringstream in(old);
    std::string line;
    // While inside a block: which one, the end marker that closes it, its text
    // so far and the line it began on.
    int kind = -1;
    std::string closing, blockText;
    size_t lineNumber = 0, blockStart = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::vector<std::string> words = tokens(line);
        const std::string first = words.empty() ? std::string() : words[0];
        if (kind >= 0) {
            blockText += line + "\n";
            if (first != closing) continue;
            // Kept only when it is exactly the block this run would write.
            bool& found = kind == 0 ? result.primaryFound : result.secondaryFound;
            if (!found && blockText == wanted[kind]) {
                found = true;
                result.text += blockText;
            }
            kind = -1;
            continue;
        }
        if (first == "#PRIMARY_SOURCE" || first == "#SECONDARY_SOURCE") {
            kind = first == "#PRIMARY_SOURCE" ? 0 : 1;
            closing = kind == 0 ? "#END_PRIMARY_SOURCE" : "#END_SECONDARY_SOURCE";
            blockText = line + "\n";
            blockStart = lineNumber;
        } else {
            result.text += line + "\n";
        }
    }
    if (kind >= 0) {
        result.fault = "the block begun on line " + std::to_string(blockStart) + " has no " + closing + " line";
        result.text = old;
        result.primaryFound = result.secondaryFound = false;
        return result;
    }
    if (!result.primaryFound) result.text += wanted[0];
    if (!result.secondaryFound) result.text += wanted[1];
    // Lines are copied with their end: a last line without one is no change.
    if (result.text == old + "\n") result.text = old;
    return result;
}

int NTPConf(COMCConfig& config)
{
    mysqlpp::Query query = config.primary().query(
        "SELECT site_id, sntp_ip FROM omc_server_sites,system_parameters_versions where "
        "omc_server_sites.sys_params_version=system_parameters_versions.sys_params_version and "
        "system_parameters_versions.version_type=1 order by site_id");
    mysqlpp::StoreQueryResult rows = query.store();
    if (rows.size() != 2) {
        std::string sites;
        for (const mysqlpp::Row& row : rows) sites += (sites.empty() ? " (" : ", ") + std::string(row[0].c_str());
        std::cout << "The active system-parameters version holds " << rows.size() << " server sites"
                  << (sites.empty() ? "" : sites + ")") << ", not two (2000 and 2001); nothing changed\n";
        return 1;
    }
    std::string sources[2], siteIds[2];
    for (size_t i = 0; i < 2; ++i) {
        siteIds[i] = rows[i][0].c_str();
        sources[i] = rows[i][1].is_null() ? std::string(kNoSource) : std::string(rows[i][1].data(), rows[i][1].length());
        // Only an address may enter the file: anything else could add directives.
        if (!COMCConfig::isIp_v4(sources[i])) {
            std::cout << "The time source of server site " << siteIds[i] << " is not " << kIpv4Rule << ": "
                      << shownText(sources[i]) << "; nothing changed\n";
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
    const NtpRewrite rewrite = rewriteNtpConf(old, sources[0], sources[1]);
    if (!rewrite.fault.empty()) {
        std::cout << "Cannot rewrite " << path << ": " << rewrite.fault << "; nothing changed\n";
        return 1;
    }
    std::string why = replaceFile(path + ".save", old, st);
    if (!why.empty()) {
        std::cout << "Error writing file " << path << ".save: " << why << "; nothing changed\n";
        return 1;
    }
    const std::string unit = ntpsec ? "ntpsec" : "ntp";
    const bool none = sources[0] == kNoSource && sources[1] == kNoSource;
    if (rewrite.text == old) {
        if (none)
            std::cout << "No time source is set (server sites " << siteIds[0] << " and " << siteIds[1]
                      << ": 0.0.0.0) and " << path << " holds no block of this tool; nothing changed\n";
        else
            std::cout << path << " already names the time sources; nothing changed, " << unit << " not restarted\n";
        return 0;
    }
    why = replaceFile(path, rewrite.text, st);
    if (!why.empty()) {
        std::cout << "Error writing file " << path << ": " << why << "\n";
        return 1;
    }
    for (size_t i = 0; i < 2; ++i)
        std::cout << "Time source of server site " << siteIds[i] << ": "
                  << (sources[i] == kNoSource ? std::string("none") : sources[i]) << "\n";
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
