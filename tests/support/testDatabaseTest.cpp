// The reset every database test starts from undoes what a test that died
// mid-way (a crash, a sanitizer's stop) left on the shared server.
#include <gtest/gtest.h>

#include <string>

#include "testDatabase.h"

namespace {

// The first column of the first row as text. A query without rows gives "<no row>", so the
// comparison fails with a readable message instead of reading a row that is not there.
std::string value(mysqlpp::Connection& c, const std::string& sql)
{
    mysqlpp::StoreQueryResult rows = c.query(sql).store();
    return rows.empty() ? "<no row>" : std::string(rows[0][0].data(), rows[0][0].length());
}

TEST(ResetDatabase, MakesTheServerWritableAndPutsRenamedTablesBack)
{
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    admin.query("use wexl").exec();
    admin.query("rename table sms_credits to sms_credits_away").exec();
    admin.query("set global read_only = 1").exec();

    testdb::resetDatabase(admin);

    EXPECT_EQ(value(admin, "select @@global.read_only"), "0");
    // The pattern matches both names, so equality proves that sms_credits is back and that
    // sms_credits_away is gone.
    EXPECT_EQ(value(admin, "select group_concat(table_name) from information_schema.tables where "
                           "table_schema = 'wexl' and table_name like 'sms\\_credits%'"),
              "sms_credits");
    // Tried as the application account, because read_only does not bind accounts with certain
    // privileges.
    mysqlpp::Connection application(true);
    testdb::connect(application);
    EXPECT_NO_THROW(application.query("insert into process_debug_priority (process_id, priority) values (1, 1)").exec())
        << "the application account writes again";
    // The second reset has to remove the row just inserted.
    testdb::resetDatabase(admin);
    EXPECT_EQ(value(admin, "select count(*) from process_debug_priority"), "0");
}

}  // namespace
