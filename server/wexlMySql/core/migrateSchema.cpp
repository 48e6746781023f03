// feldrund-migrate --socket PATH [--check]: brings the database wexl to the
// schema of this build, as MariaDB's root through the unix socket PATH. One
// line per change applied on standard output. With --check it changes
// nothing and prints the database's version ("none" before the first
// installation) and this build's, e.g. "2.2.0 2.3.0".
// Exit status: 0 done (or nothing to do), 3 the database is newer than this
// build (nothing written), 1 usage, 2 failure (what was applied before it
// stays recorded).
#include <cstdio>
#include <string>

#include <mysql++/mysql++.h>

#include "schemaVersion.h"

int main(int argc, char** argv)
{
    std::string socket;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc) socket = argv[++i];
        else if (arg == "--check") check = true;
        else {
            std::fprintf(stderr, "usage: %s --socket PATH [--check]\n", argv[0]);
            return 1;
        }
    }
    if (socket.empty()) {
        std::fprintf(stderr, "usage: %s --socket PATH [--check]\n", argv[0]);
        return 1;
    }
    try {
        mysqlpp::Connection connection(true);
        mysqlpp::SetCharsetNameOption* charset = new mysqlpp::SetCharsetNameOption("utf8mb4");
        connection.set_option(charset);
        connection.connect(nullptr, socket.c_str(), "root", "");
        // Each host of a pair migrates its own database with its own release.
        connection.query("SET SESSION sql_log_bin=0").execute();
        connection.query("SET SESSION sql_mode='NO_ENGINE_SUBSTITUTION'").execute();
        const std::string stored = schemaversion::stored(connection);
        if (!stored.empty() && schemaversion::compare(stored, schemaversion::kCurrent) > 0) {
            std::fprintf(stderr,
                         "the database holds schema %s, newer than this release's %s: it was updated by a later "
                         "release; nothing was written\n",
                         stored.c_str(), schemaversion::kCurrent);
            return 3;
        }
        if (check) {
            std::printf("%s %s\n", stored.empty() ? "none" : stored.c_str(), schemaversion::kCurrent);
            return 0;
        }
        for (const std::string& line : schemaversion::migrate(connection)) std::printf("%s\n", line.c_str());
        return 0;
    } catch (const mysqlpp::Exception& e) {
        std::fprintf(stderr, "the schema could not be brought to %s: %s\n", schemaversion::kCurrent, e.what());
        return 2;
    }
}
