// The daemon while the passwords of its database accounts change under it,
// as feldrundadm db_pass_update changes them (the account in MariaDB and the
// vault with it): it takes the new ones at its next connect, without a
// restart, and says so without the passwords.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "aesHelpers.h"
#include "clientMessages.h"
#include "daemonRun.h"
#include "msgLogin.h"
#include "vaultFile.h"

namespace {

using namespace daemonrun;

const char* const kNewAdminPassword = "New-admin-pw3";
const char* const kNewWexlPassword = "New-wexl-pw1";

class DaemonPasswords : public DaemonRun {
protected:
    void SetUp() override
    {
        DaemonRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The vault holds at most 15 characters.
        testdb::setAccountPassword(testdb::settings().socket, "wexladmin", adminPassword());
        changed_ = true;
        // The daemon has no key material file: stored passwords are under the built-in one.
        ASSERT_TRUE(common_.secrets.useMaterial(kBuiltInKeyMaterial));
        exec("delete from user_info where user_id = 660");
        exec("delete from user where user_id = 660");
        mysqlpp::Query q = raw_.query();
        q << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
             "last_password_update_time) values (660, 'boss', _binary"
          << mysqlpp::quote << db_.storedPasswordForm("Right1!", 7) << ", 1, 7, now(), now())";
        q.exec();
        exec("set foreign_key_checks=0");
        exec("insert into user_info (user_id, psap_id, organization_id) values (660,0,0)");
        exec("set foreign_key_checks=1");
    }
    void TearDown() override
    {
        // The accounts get the harness's passwords back whatever failed.
        if (changed_) {
            testdb::setAccountPassword(testdb::settings().socket, "wexladmin", testdb::settings().adminPassword);
            testdb::setAccountPassword(testdb::settings().socket, "wexl", testdb::settings().wexlPassword);
        }
        if (!IsSkipped()) {
            exec("delete from user_info where user_id = 660");
            exec("delete from user where user_id = 660");
            exec("set global read_only = 0");
        }
        DaemonRun::TearDown();
    }
    static std::string adminPassword() { return testdb::settings().adminPassword.substr(0, 15); }

    // The result byte of the reply to an ACP login; 1 when none came.
    static int acpLogin(protoclient::Connection& c)
    {
        if (!c.sendFrame(protoclient::login(MSG_PEER_ACP, "boss", "Right1!"))) return 1;
        protoclient::Bytes reply;
        while (c.readFrame(reply, 10000) == protoclient::ReadResult::Frame)
            if (reply.size() > protoclient::kLoginResultAt && reply[0] == 12 && reply[1] == 0)
                return static_cast<int8_t>(reply[protoclient::kLoginResultAt]);
        return 1;
    }
    // The result of an administrator's mode change (18/0) to `mode`; 1 when no reply came.
    static int changeMode(protoclient::Connection& c, uint8_t mode)
    {
        WEXLOMCSiteModeMsg m{};
        m.header.groupID = MSG_GROUP_SWITCH;
        m.header.MsgID = 0;
        m.header.msgSrc = MSG_PEER_ACP;
        m.header.msgDest = MSG_PEER_SERVER;
        m.siteMode = mode;
        if (!c.sendFrame(protoclient::bytesOf(m))) return 1;
        protoclient::Bytes reply;
        while (c.readFrame(reply, 10000) == protoclient::ReadResult::Frame)
            if (reply.size() >= sizeof(WEXLOMCSiteModeMsg) && reply[0] == MSG_GROUP_SWITCH && reply[1] == 0)
                return static_cast<int8_t>(reply[offsetof(WEXLOMCSiteModeMsg, result)]);
        return 1;
    }
    std::string readOnly() { return value("select @@global.read_only"); }
    std::string value(const std::string& sql) { return raw_.query(sql).store()[0][0].c_str(); }
    // Ends every database session of the application account but this test's own.
    void killServerSessions()
    {
        const std::string own = value("select connection_id()");
        const std::string mine = db_.connection().query("select connection_id()").store()[0][0].c_str();
        for (const mysqlpp::Row& row :
             raw_.query("select id from information_schema.processlist where user='wexl' and id <> " + mine).store())
            exec("kill " + std::string(row[0].c_str()));
        (void)own;
    }
    // The vault file of the daemon's file root, as the tool writes it.
    bool writeDaemonVaultFile(const std::string& password)
    {
        const char* before = std::getenv("FELDRUND_ROOT");
        const std::string saved = before != nullptr ? before : "";
        setenv("FELDRUND_ROOT", root_.c_str(), 1);
        const bool written = writeVaultFile(common_.secrets, password);
        if (before != nullptr) setenv("FELDRUND_ROOT", saved.c_str(), 1);
        else unsetenv("FELDRUND_ROOT");
        return written;
    }

    bool changed_ = false;
};

// The administration account changed: the logins go on, and the mode steps,
// which connect as that account, connect with the vault's new password. The
// application account changed: sessions lost afterwards come back with the
// vault file's new password, and the request that found its session lost is
// served on the new one.
TEST_F(DaemonPasswords, ChangedPasswordsAreTakenAtTheNextConnectWithoutARestart)
{
    install(testdb::settings().wexlPassword, adminPassword());
    Daemon daemon(root_, netns_);
    daemon.start();
    ASSERT_TRUE(daemon.waitListening()) << daemon.log();
    protoclient::Connection admin = daemon.connect();
    ASSERT_TRUE(admin.open());
    ASSERT_EQ(acpLogin(admin), 0) << daemon.log();

    // --- the administration account ---
    testdb::setAccountPassword(testdb::settings().socket, "wexladmin", kNewAdminPassword);
    ASSERT_EQ(db_.SetVaultPassword("wexladmin", 1, kNewAdminPassword), 0);
    protoclient::Connection second = daemon.connect();
    ASSERT_TRUE(second.open());
    EXPECT_EQ(acpLogin(second), 0) << daemon.log();
    EXPECT_EQ(changeMode(admin, 0), 0) << daemon.log();
    EXPECT_TRUE(eventually([&] { return readOnly() == "1"; })) << "standby: the database read-only" << daemon.log();
    EXPECT_EQ(changeMode(admin, 1), 0) << daemon.log();
    EXPECT_TRUE(eventually([&] { return readOnly() == "0"; })) << "active: the database writable" << daemon.log();
    EXPECT_NE(daemon.log().find("the database refused the password the server held for wexladmin: the new one in "
                                "the vault (set by feldrundadm db_pass_update) is taken from now on"),
              std::string::npos)
        << daemon.log();

    // --- the application account ---
    testdb::setAccountPassword(testdb::settings().socket, "wexl", kNewWexlPassword);
    ASSERT_TRUE(writeDaemonVaultFile(kNewWexlPassword));
    killServerSessions();
    protoclient::Connection third = daemon.connect();
    ASSERT_TRUE(third.open());
    EXPECT_EQ(acpLogin(third), 0) << daemon.log();
    EXPECT_NE(daemon.log().find("the database refused the password the server held for wexl: the new one in the "
                                "vault file (set by feldrundadm db_pass_update) is taken from now on"),
              std::string::npos)
        << daemon.log();
    // A second loss: the password it holds now is the one that works.
    killServerSessions();
    protoclient::Connection fourth = daemon.connect();
    ASSERT_TRUE(fourth.open());
    EXPECT_EQ(acpLogin(fourth), 0) << daemon.log();

    const std::string log = daemon.log();
    for (const std::string& secret : {std::string(kNewAdminPassword), std::string(kNewWexlPassword), adminPassword(),
                                      testdb::settings().wexlPassword})
        EXPECT_EQ(log.find(secret), std::string::npos) << "a password in the log";
    EXPECT_EQ(log.find("Unknown exception"), std::string::npos) << log;
}

}  // namespace
