#pragma once
// The command line of a module: -c <conf file>, -u <user name>, -p <password>,
// -h help, -v version and build time, -n version. Help, version and errors end
// the process (help with 0, the others with -1).

// Room of the caller's buffers, terminating NUL included. A longer argument is
// refused like a wrong option.
constexpr unsigned int ARG_CONF_FILE_LEN = 4096;
constexpr unsigned int ARG_USER_NAME_LEN = 64;
constexpr unsigned int ARG_PASSWORD_LEN = 64;

// Copies the option arguments into the buffers; returns the index after the
// options (the argument count). The password is never written anywhere else.
int ParseArgs(int argc, char** argv, char* confFile, char* userName, char* password, const char* version);
