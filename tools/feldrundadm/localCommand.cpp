/*
 * Runs local programs by fork and exec and keeps a MariaDB login in a private file for them. Both
 * runProgram forms end in runWithFiles, which does the fork and the wait, so the caller blocks
 * until the program ends. A ClientOptionFile must outlive the program that is given its
 * argument(), since its destructor deletes the file.
 */
#include "localCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cmdValidator.h"

int runProgram(const std::vector<std::string>& argv, const std::string& inputPath)
{
    return runProgram(argv, inputPath, -1);
}

int runWithFiles(const std::vector<std::string>& argv, int input, int output, int errors)
{
    if (argv.empty()) return -1;
    std::vector<char*> args;
    // The pointers borrow from argv, which must stay unchanged until the child has called execvp;
    // the closing null marks the end of the list for it.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The copy dup2 makes has no close-on-exec flag, so it survives execvp although runProgram
        // opened the original with O_CLOEXEC. _exit leaves without flushing stdio buffers copied
        // from the parent.
        if (input >= 0 && dup2(input, 0) < 0) _exit(127);
        if (output >= 0 && dup2(output, 1) < 0) _exit(127);
        if (errors >= 0 && dup2(errors, 2) < 0) _exit(127);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runProgram(const std::vector<std::string>& argv, const std::string& inputPath, int output)
{
    if (argv.empty()) return -1;
    int input = -1;
    if (!inputPath.empty() && (input = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC)) < 0) return -1;
    const int status = runWithFiles(argv, input, output);
    if (input >= 0) close(input);
    return status;
}

std::string clientOptionText(const std::string& user, const std::string& password, const std::string& host)
{
    // Quoted, so '#' and blanks stay in the value; inside, the parser reads
    // "\\" as one backslash.
    std::string quoted;
    for (char c : password) {
        if (c == '\\') quoted += '\\';
        quoted += c;
    }
    std::string text = "[client]\nuser=" + user + "\npassword=\"" + quoted + "\"\n";
    if (!host.empty()) text += "host=" + host + "\n";
    return text;
}

ClientOptionFile::ClientOptionFile(const std::string& folder, const std::string& user, const std::string& password,
                                   const std::string& host)
{
    std::string pattern = folder + "/.client-XXXXXX";
    // mkstemp puts the real name into pattern, so m_path is taken from it afterwards.
    const int fd = mkstemp(&pattern[0]);  // 0600
    if (fd < 0) throw ToolFailure("cannot write a client option file in " + folder + ": " + std::strerror(errno));
    m_path = pattern;
    std::string text = clientOptionText(user, password, host);
    size_t done = 0;
    int error = 0;
    while (error == 0 && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : ENOSPC;
        else done += static_cast<size_t>(n);
    }
    std::fill(text.begin(), text.end(), '\0');
    if (close(fd) != 0 && error == 0) error = errno;
    // An object whose constructor throws gets no destructor call, so the partial file is removed
    // here.
    if (error != 0) {
        unlink(m_path.c_str());
        throw ToolFailure("cannot write the client option file " + m_path + ": " + std::strerror(error));
    }
}

ClientOptionFile::~ClientOptionFile()
{
    if (!m_path.empty()) unlink(m_path.c_str());
}
