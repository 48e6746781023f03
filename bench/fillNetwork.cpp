// Fills database wexl of the throwaway MariaDB (scripts/test, scripts/bench:
// the FELDRUND_TEST_* variables) with the benchmark's network of full size.
#include <cstdio>
#include <exception>

#include "networkFixture.h"
#include "testDatabase.h"

int main()
{
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        const benchnet::NetworkSize size;
        benchnet::fillNetwork(admin, size);
        std::printf("wexl holds %u cards, %u resources, %u groups and %u users (password %s)\n", size.cards,
                    size.resources, size.groups, size.users, benchnet::kUserPassword);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_fill_network: %s\n", e.what());
        return 1;
    }
}
