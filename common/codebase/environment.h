#pragma once
// The few settings that the environment may move, for tests and local runs:
//   FELDRUND_ROOT        prefix put before every absolute file path of the system
//   FELDRUND_FOREGROUND  "1": do not daemonise, and copy log lines to standard error
//   FELDRUND_LOGIN_TIMEOUT, FELDRUND_MAX_CONNECTIONS, FELDRUND_MAX_CONNECTIONS_PER_ADDRESS
//                        the connection limits (whole numbers, read by environmentNumber)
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
