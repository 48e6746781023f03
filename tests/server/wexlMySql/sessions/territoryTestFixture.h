#pragma once
// Database tests of the territory tables: each test starts and ends with the
// territory, card and removed-id tables empty (the seeded state row stays).
#include <string>

#include "sqlTestFixture.h"

class TerritoryTest : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        clearTerritory();
    }
    void TearDown() override
    {
        clearTerritory();
        SqlTest::TearDown();
    }

    // Children before parents, so that no foreign key refuses a delete.
    void clearTerritory()
    {
        clear({"wexl_card", "psap", "county", "region", "organization", "removed_psap", "removed_county",
               "removed_region", "removed_organization"});
        // Deleting rows keeps the auto-increment counters; start them afresh.
        for (const char* t : {"psap", "county", "region", "organization"})
            exec(std::string("alter table ") + t + " auto_increment = 1");
    }

    // The MySQL error number of a statement run on the application account's
    // own session (the one the system uses), 0 when it succeeds.
    unsigned int errorOf(const std::string& sql)
    {
        try {
            mysqlpp::Query query = db_.connection().query(sql);
            query.store();
            return 0;
        } catch (const mysqlpp::BadQuery&) {
            return db_.connection().errnum();
        }
    }
};
