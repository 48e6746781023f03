#pragma once
// The few settings that the environment may move, for tests and local runs:
//   FELDRUND_ROOT        prefix put before every absolute file path of the system
//   FELDRUND_FOREGROUND  "1": do not daemonise, and copy log lines to standard error
//   FELDRUND_LOGIN_TIMEOUT, FELDRUND_MAX_CONNECTIONS, FELDRUND_MAX_CONNECTIONS_PER_ADDRESS
//                        the connection limits (whole numbers, read by environmentNumber)
//   FELDRUND_MIN_FREE_MB the free space (MiB) below which the database's and the
//                        log's file systems are reported as nearly full
// The database port follows libmariadb's MYSQL_TCP_PORT when the configured port is 0.
#include <string>

// The system's absolute path `path` under the root prefix (unchanged without one).
std::string feldrundPath(const std::string& path);

// True when FELDRUND_FOREGROUND is set to a value other than "" or "0".
bool runInForeground();

// The whole number in environment variable `name` when it lies in
// [minimum, maximum]; `fallback` when the variable is unset or empty, and
// also when it holds anything else (then `*refused` is set, when given).
long environmentNumber(const char* name, long fallback, long minimum, long maximum, bool* refused = nullptr);
// The free space, in bytes, below which the supervisor reports a file system of
// the database or the log as nearly full: FELDRUND_MIN_FREE_MB mebibytes, or
// kDefaultMinimumFreeMegabytes when unset or not a whole number.
constexpr unsigned long long kDefaultMinimumFreeMegabytes = 1024;
unsigned long long minimumFreeBytes();
