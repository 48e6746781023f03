#pragma once
// Local programs run without a shell: an argv exec with standard input and
// output redirected to files, and the MariaDB client option file that carries
// the administration login so no password stands on a command line.
#include <string>
#include <vector>

// Runs argv[0] (looked up in PATH) with `inputPath` as standard input when it
// is not empty; standard output and error stay the tool's. The exit status;
// -1 when it could not be started, the input did not open or it died by a
// signal.
int runProgram(const std::vector<std::string>& argv, const std::string& inputPath = std::string());
// As above, with standard output the caller's open descriptor `output`
// (which stays the caller's).
int runProgram(const std::vector<std::string>& argv, const std::string& inputPath, int output);
// Runs argv[0] with the caller's open descriptors `input`, `output` and
// `errors` as standard input, output and error (-1: the tool's own); they stay
// the caller's. The exit status; -1 when it did not start or died by a signal.
int runWithFiles(const std::vector<std::string>& argv, int input, int output, int errors = -1);

// A [client] option file (mode 0600) in `folder` holding user, password and
// host; removed when the object goes.
class ClientOptionFile {
public:
    // Throws ToolFailure when the file cannot be written.
    ClientOptionFile(const std::string& folder, const std::string& user, const std::string& password,
                     const std::string& host);
    ~ClientOptionFile();
    ClientOptionFile(const ClientOptionFile&) = delete;
    ClientOptionFile& operator=(const ClientOptionFile&) = delete;

    const std::string& path() const { return m_path; }
    // "--defaults-extra-file=<path>", the first argument of a client program.
    std::string argument() const { return "--defaults-extra-file=" + m_path; }

private:
    std::string m_path;
};

// The option file's text for the login (the password quoted for the
// client's option parser).
std::string clientOptionText(const std::string& user, const std::string& password, const std::string& host);
