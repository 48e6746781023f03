#include "ntpConf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "comcConfig.h"
#include "consoleInput.h"
#include "localCommand.h"

namespace {

// Debian's NTP daemon is ntpsec (the package ntp only pulls it in): its
// folder holds its configuration and its service is "ntpsec". Without that
// folder the configuration is /etc/ntp.conf of the classic ntp daemon,
// service "ntp".
constexpr const char* kNtpsecFolder = "/etc/ntpsec";
constexpr const char* kNtpsecConf = "/etc/ntpsec/ntp.conf";
constexpr const char* kNtpConf = "/etc/ntp.conf";
constexpr const char* kNtpDaemon = "/usr/sbin/ntpd";
constexpr const char* kServiceProgram = "/usr/sbin/service";
constexpr const char* kNoSource = "0.0.0.0";
// The daemon's own clock: its server line stays beside the sources.
constexpr const char* kLocalClock = "127.127.1.0";
// Beside the configuration while the daemon has not been restarted with
// the file as it is: written before the file is replaced, removed once a
// restart succeeded, so a run after a failed restart restarts again.
constexpr const char* kPendingSuffix = ".restart-pending";
// The service's output shown at most.
constexpr size_t kServiceOutputLimit = 8192;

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

// What the service program said and its exit status (-1 when it did not
// run or ended by a signal).
struct ServiceRun {
    int status = -1;
    std::string output;  // standard output and error, as written
};

// Runs "service <unit> restart" and waits for it to end.
ServiceRun restartService(const std::string& unit)
{
    ServiceRun run;
    FILE* output = std::tmpfile();
    if (output == nullptr) {
        run.output = std::string("no file for the service's output: ") + std::strerror(errno);
        return run;
    }
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    run.status = runWithFiles({kServiceProgram, unit, "restart"}, input, fileno(output), fileno(output));
    if (input >= 0) close(input);
    std::string text(kServiceOutputLimit, '\0');
    const ssize_t n = pread(fileno(output), &text[0], text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::fclose(output);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    run.output = text;
    return run;
}

// The service's lines, each indented under the tool's own line.
void showServiceOutput(const std::string& output)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) std::cout << "  " << shownText(line) << "\n";
}

}  // namespace

namespace {

// A line that makes the daemon take time from somewhere: a server, pool or
// peer, or a many-, broad- or multicast client; the local clock's server
// line is the host's own time, kept beside the sources.
bool isTimeSource(const std::vector<std::string>& words)
{
    if (words.empty()) return false;
    const std::string& first = words[0];
    if (first == "server") return !(words.size() > 1 && words[1] == kLocalClock);
    return first == "pool" || first == "peer" || first == "manycastclient" || first == "broadcastclient" ||
           first == "multicastclient";
}

}  // namespace

NtpRewrite rewriteNtpConf(const std::string& old, const std::string& primary, const std::string& secondary)
{
    NtpRewrite result{std::string(), false, false, std::string(), {}};
    const std::string wanted[2] = {primary == kNoSource ? std::string() : block("PRIMARY", primary),
                                   secondary == kNoSource ? std::string() : block("SECONDARY", secondary)};
    // With a source configured the host follows it alone, as the peer and
    // the gateways do; without any, the file's own sources stay its time.
    const bool sourcesOnly = primary != kNoSource || secondary != kNoSource;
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
            } else {
                // A stale block goes whole; its sources are named like the others.
                std::istringstream lines(blockText);
                std::string inside;
                while (std::getline(lines, inside))
                    if (isTimeSource(tokens(inside))) result.dropped.push_back(inside);
            }
            kind = -1;
            continue;
        }
        if (first == "#PRIMARY_SOURCE" || first == "#SECONDARY_SOURCE") {
            kind = first == "#PRIMARY_SOURCE" ? 0 : 1;
            closing = kind == 0 ? "#END_PRIMARY_SOURCE" : "#END_SECONDARY_SOURCE";
            blockText = line + "\n";
            blockStart = lineNumber;
        } else if (sourcesOnly && isTimeSource(words)) {
            result.dropped.push_back(line);
        } else {
            result.text += line + "\n";
        }
    }
    if (kind >= 0) {
        result.fault = "the block begun on line " + std::to_string(blockStart) + " has no " + closing + " line";
        result.text = old;
        result.primaryFound = result.secondaryFound = false;
        result.dropped.clear();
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
    const bool ntpsec = stat(kNtpsecFolder, &st) == 0 && S_ISDIR(st.st_mode);
    const std::string path = ntpsec ? kNtpsecConf : kNtpConf;
    const std::string unit = ntpsec ? "ntpsec" : "ntp";
    const std::string pending = path + kPendingSuffix;
    // A missing file is an empty one: the tool's blocks make it, root's and
    // readable by all as the daemon's configuration is.
    std::string old;
    bool existed = true;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            std::cout << "Error opening file " << path << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        existed = false;
        st = {};
        st.st_mode = S_IFREG | 0644;
        st.st_uid = geteuid();
        st.st_gid = getegid();
    } else if (!S_ISREG(st.st_mode)) {
        std::cout << "Error opening file " << path << ": not a regular file\n";
        return 1;
    } else if (!readFile(path, old)) {
        std::cout << "Error opening file " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const NtpRewrite rewrite = rewriteNtpConf(old, sources[0], sources[1]);
    if (!rewrite.fault.empty()) {
        std::cout << "Cannot rewrite " << path << ": " << rewrite.fault << "; nothing changed\n";
        return 1;
    }
    const std::string saved = existed ? old : "# " + path + " did not exist before this run of feldrundadm ntp\n";
    std::string why = replaceFile(path + ".save", saved, st);
    if (!why.empty()) {
        std::cout << "Error writing file " << path << ".save: " << why << "; nothing changed\n";
        return 1;
    }
    const auto listSources = [&] {
        for (size_t i = 0; i < 2; ++i)
            std::cout << "Time source of server site " << siteIds[i] << ": "
                      << (sources[i] == kNoSource ? std::string("none") : sources[i]) << "\n";
    };
    const bool none = sources[0] == kNoSource && sources[1] == kNoSource;
    const bool restartPending = access(pending.c_str(), F_OK) == 0;
    if (rewrite.text == old && !restartPending) {
        if (none)
            std::cout << "No time source is set (server sites " << siteIds[0] << " and " << siteIds[1]
                      << ": 0.0.0.0) and " << path << (existed ? " holds no block of this tool" : " does not exist")
                      << "; nothing changed\n";
        else
            std::cout << path << " already names the time sources; nothing changed, " << unit << " not restarted\n";
        listSources();
        return 0;
    }
    if (rewrite.text != old) {
        why = replaceFile(pending, unit + " has not been restarted since feldrundadm ntp rewrote " + path + "\n", st);
        if (!why.empty()) {
            std::cout << "Error writing file " << pending << ": " << why << "; nothing changed\n";
            return 1;
        }
        why = replaceFile(path, rewrite.text, st);
        if (!why.empty()) {
            std::cout << "Error writing file " << path << ": " << why << "\n";
            return 1;
        }
        std::cout << (existed ? "Rewrote " : "Created ") << path << " (the file before this run: " << path
                  << ".save)\n";
        for (const std::string& line : rewrite.dropped)
            std::cout << "Left out, not a configured time source (" << path << ".save keeps it): "
                      << shownText(line) << "\n";
    } else {
        std::cout << path << " already names the time sources, but " << unit
                  << " was not restarted with it (its last restart failed): restarting it now\n";
    }
    listSources();
    std::cout << "Restarting " << unit << ": " << kServiceProgram << " " << unit << " restart" << std::endl;
    const ServiceRun run = restartService(unit);
    showServiceOutput(run.output);
    if (run.status != 0) {
        std::cout << "The " << unit << " service did not restart ("
                  << (run.status < 0 ? std::string("the service program did not run or was killed")
                                     : "status " + std::to_string(run.status))
                  << "): it does not use " << path << " yet; the next run of ntp restarts it again\n";
        if (access(kNtpDaemon, X_OK) != 0)
            std::cout << "No NTP daemon is installed here (" << kNtpDaemon
                      << " is missing): on Debian it is the package ntpsec, whose configuration is "
                      << kNtpsecConf << "; install it and run ntp again\n";
        return 1;
    }
    unlink(pending.c_str());
    std::cout << "The " << unit << " service was restarted.\n";
    return 0;
}

int NtpCommand::Run()
{
    return NTPConf(COMCConfig::Instance());
}
