#pragma once
// A database object of the system on the throwaway MariaDB, beside a plain
// connection for setting tables up and reading them back.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "testDatabase.h"

// The value of a field of a packed structure, for assertions: gtest binds its
// arguments to references, and a reference to a misaligned member is undefined.
template <typename T>
T fieldValue(T value)
{
    return value;
}

class SqlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testdb::connectAsRoot(raw_);
        testdb::resetDatabase(raw_);
        db_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        savedLevel_ = _log_level;
        savedSwitches_ = traceSwitches();
    }
    void TearDown() override
    {
        set_log_level(savedLevel_);
        setTraceSwitches(savedSwitches_);
    }

    void exec(const std::string& sql) { raw_.query(sql).exec(); }
    std::string scalar(const std::string& sql)
    {
        mysqlpp::Query q = raw_.query(sql);
        mysqlpp::StoreQueryResult rows = q.store();
        if (rows.empty()) return "<no row>";
        if (rows[0][0].is_null()) return "<null>";
        return std::string(rows[0][0].data(), rows[0][0].length());
    }
    long number(const std::string& sql) { return std::stol(scalar(sql)); }
    void clear(std::initializer_list<const char*> tables)
    {
        for (const char* t : tables) exec(std::string("delete from ") + t);
    }

    CCommonData common_;
    SqlFunctiond db_{&common_};
    mysqlpp::Connection raw_{true};

private:
    int savedLevel_ = 8;
    TraceSwitchTable savedSwitches_{};
};
