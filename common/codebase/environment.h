#pragma once
// The few settings that the environment may move, for tests and local runs:
//   FELDRUND_ROOT        prefix put before every absolute file path of the system
//   FELDRUND_FOREGROUND  "1": do not daemonise, and copy log lines to standard error
// The database port follows libmariadb's MYSQL_TCP_PORT when the configured port is 0.
#include <string>

// The system's absolute path `path` under the root prefix (unchanged without one).
std::string feldrundPath(const std::string& path);

// True when FELDRUND_FOREGROUND is set to a value other than "" or "0".
bool runInForeground();
