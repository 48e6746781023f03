// The transaction methods on a session that is closed or that the server has
// dropped: each ends with Cerror 2006 or 2013, so that the owner reopens its
// session, or with its own neutral result when it reports failures itself. None
// may crash or let a MySQL++ exception through.
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "Cerror.h"
#include "ClientData.h"
#include "msgDevice.h"
#include "msgSystemParams.h"
#include "msgTerritory.h"
#include "msgUser.h"
#include "usersTestFixture.h"

namespace {

// Closed is ended by the client through closeConnection, while Killed is ended by the server, so
// the client object learns of the loss only when it next talks to the server.
enum class Loss { Closed, Killed };
void PrintTo(Loss loss, std::ostream* os) { *os << (loss == Loss::Closed ? "closed" : "killed"); }

// Calls one method with messages that would pass its checks; returns what the
// method returns (or writes into the result byte, for a method that reports so).
using Call = std::function<long(SqlFunctiond&, ClientData&)>;

// One row of kMethods. The test builds its name from `name`, so each must be unique and hold only
// letters, digits and underscores, as GoogleTest requires.
struct MethodCase {
    const char* name;
    Call call;
    // Picks the branch of the test. When it is true, `neutral` is not looked at, and the rows
    // simply carry 0 there.
    bool throwsCerror;  // else: returns `neutral`
    long neutral;
    friend void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }
};

// Multi-byte fields are set in network byte order. std::string::copy adds no terminator, so the
// copy stops one byte short of the field and the zero from the initialization ends the name.
AddModifyTerrConfigMsg territoryMsg()
{
    AddModifyTerrConfigMsg m{};
    m.terr.item.terrID = htons(7);
    m.terr.item.belongs2terrID = htons(1);
    std::string("Lost").copy(m.terr.item.terrName, sizeof(m.terr.item.terrName) - 1);
    return m;
}

// Builds a user who belongs to exactly one group: totalGroups must agree with the number of filled
// entries in groups. The caller picks the message id, which is 0 for the insert row and 5 for the
// modify and password rows.
AddModifyUserConfigMsg userMsg(uint8_t msgId)
{
    AddModifyUserConfigMsg m{};
    m.header.MsgID = msgId;
    std::string("Lost").copy(m.user.userName, sizeof(m.user.userName) - 1);
    std::string("Lost1234").copy(m.user.passwd, sizeof(m.user.passwd) - 1);
    m.user.totalGroups = htonl(1);
    m.user.groups[0].groupNum = htonl(1);
    return m;
}

// Each lambda builds its own message, so the closed and the killed run of a row start from the
// same input even if the method writes into the message. A new method needs only a new row here.
const MethodCase kMethods[] = {
    {"setActiveVersion",
     [](SqlFunctiond& db, ClientData&) {
         return db.setActiveVersion("system_parameters_versions", "sys_params_version", "version_type", 1);
     },
     true, 0},
    {"setActiveVersionSystemSites", [](SqlFunctiond& db, ClientData&) { return db.setActiveVersionSystemSites(1); },
     false, -2},
    {"insertSystemParametersIntoTheDataBase",
     [](SqlFunctiond& db, ClientData& client) {
         WEXLOmcSystemParamsDetailsMsg_Ver4Sub0 m{};
         return db.insertSystemParametersIntoTheDataBase(m, client);
     },
     true, 0},
    {"RemoveSysParamsFromDB",
     [](SqlFunctiond& db, ClientData&) {
         char name[20];
         return db.RemoveSysParamsFromDB(1, name);
     },
     false, -2},
    {"checkServerIPAndkeepActiveState",
     [](SqlFunctiond& db, ClientData&) {
         return db.checkServerIPAndkeepActiveState(htonl(0x7F000001), htonl(1000), 1);
     },
     true, 0},
    {"insertOrganizationIntoTheDB",
     [](SqlFunctiond& db, ClientData&) {
         AddModifyTerrConfigMsg m = territoryMsg();
         return db.insertOrganizationIntoTheDB(m, 1);
     },
     true, 0},
    {"insertCountyIntoTheDB",
     [](SqlFunctiond& db, ClientData&) {
         AddModifyTerrConfigMsg m = territoryMsg();
         return db.insertCountyIntoTheDB(m, 1);
     },
     true, 0},
    {"insertPSAPIntoTheDB",
     [](SqlFunctiond& db, ClientData&) {
         AddModifyTerrConfigMsg m = territoryMsg();
         return db.insertPSAPIntoTheDB(m, 1);
     },
     true, 0},
    {"insertRegionIntoTheDB",
     [](SqlFunctiond& db, ClientData&) {
         AddRegionDataMsg m{};
         m.region.belongs2terrID = htons(1);
         return db.insertRegionIntoTheDB(m, 1);
     },
     true, 0},
    {"updateCountiesRegion", [](SqlFunctiond& db, ClientData&) { return db.updateCountiesRegion(7, 1, 1); }, true, 0},
    {"deletePSAPFromTheDB",
     [](SqlFunctiond& db, ClientData&) {
         AddModifyTerrConfigMsg m = territoryMsg();
         return db.deletePSAPFromTheDB(m);
     },
     true, 0},
    {"deleteCountyFromTheDB",
     [](SqlFunctiond& db, ClientData&) {
         AddModifyTerrConfigMsg m = territoryMsg();
         return db.deleteCountyFromTheDB(m);
     },
     true, 0},
    {"deleteRegionFromTheDB",
     [](SqlFunctiond& db, ClientData&) {
         AddModifyTerrConfigMsg m = territoryMsg();
         return db.deleteRegionFromTheDB(m);
     },
     true, 0},
    {"deleteOrganizationFromTheDB",
     [](SqlFunctiond& db, ClientData&) {
         AddModifyTerrConfigMsg m = territoryMsg();
         return db.deleteOrganizationFromTheDB(m);
     },
     true, 0},
    {"insertUserToDB",
     [](SqlFunctiond& db, ClientData& client) {
         AddModifyUserConfigMsg m = userMsg(0);
         db.insertUserToDB(client, m);
         // The outcome comes back in the message and not as a return value, so the field is read
         // after the call and handed on for the comparison with -2.
         return static_cast<long>(m.result);
     },
     false, -2},
    {"ModifyUserToDB",
     [](SqlFunctiond& db, ClientData& client) {
         AddModifyUserConfigMsg m = userMsg(5);
         return db.ModifyUserToDB(client, m, 3);
     },
     true, 0},
    {"UpdateUserPassword",
     [](SqlFunctiond& db, ClientData& client) {
         AddModifyUserConfigMsg m = userMsg(5);
         return static_cast<long>(db.UpdateUserPassword(client, m, 3));
     },
     false, -2},
    {"deleteUserFromDB",
     [](SqlFunctiond& db, ClientData&) {
         RemoveUserConfigMsg m{};
         std::string("Lost").copy(m.userName, sizeof(m.userName) - 1);
         return db.deleteUserFromDB(m);
     },
     true, 0},
    {"setInstallationPassword",
     [](SqlFunctiond& db, ClientData&) { return db.setInstallationPassword("admin", "Lost1234"); }, true, 0},
    {"AddModifyDeviceLgclConfToDB",
     [](SqlFunctiond& db, ClientData&) {
         sOneResourceShortLgclDescr record{};
         record.resId = htons(1);
         return db.AddModifyDeviceLgclConfToDB(&record, 1);
     },
     false, -2},
};

// The fixture supplies db_, exec and number. The parameter pairs a method with a way of losing the
// session, so each test starts with a fresh object and loses its session once.
class SessionLoss : public UsersTest, public ::testing::WithParamInterface<std::tuple<MethodCase, Loss>> {
protected:
    // Leaves db_ without a usable session. After a kill it polls the process list up to 250 times
    // at 20 ms, about 5 seconds, because KILL only marks the session and the server ends it a
    // little later.
    void loseSession(Loss loss)
    {
        if (loss == Loss::Closed) {
            db_.closeConnection();
            return;
        }
        // connection_id() names the session that asks, so it has to be sent through db_ itself.
        // The text is copied into a string because the result set is a temporary that is gone
        // after this statement.
        const std::string id = db_.connection().query("select connection_id()").store()[0][0].c_str();
        // exec and number must work on a session other than the one of db_, or the polling below
        // would die with it.
        exec("kill " + id);
        // The server drops the session at its next check; wait until it is gone.
        for (int i = 0; i < 250 && number("select count(*) from information_schema.processlist where id=" + id) > 0;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

TEST_P(SessionLoss, EndsInGoneAwayOrItsOwnResult)
{
    const MethodCase& method = std::get<0>(GetParam());
    loseSession(std::get<1>(GetParam()));
    ClientData client;
    // Only the lambdas that name their ClientData parameter pass it on: the system parameters
    // insert and the three calls that add or change a user.
    client.ACPMsgVer.version = 4;

    if (method.throwsCerror) {
        try {
            method.call(db_, client);
            ADD_FAILURE() << "no error";
        } catch (const Cerror& e) {
            // 2006 (server has gone away) and 2013 (lost connection during query) are both
            // accepted, since the number depends on whether the client notices the loss when
            // sending or when waiting for the reply.
            EXPECT_TRUE(e.getCode() == 2006 || e.getCode() == 2013) << e.getCode() << " " << e.getText();
        }
    } else {
        // Nothing is caught here, so an exception of whatever type fails the test just as a wrong
        // value does.
        EXPECT_EQ(method.call(db_, client), method.neutral);
    }

    // What the owner does after 2006: reopen, and the object works again.
    db_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    // Shows that the failed call left nothing in the object that stops a new session from opening.
    EXPECT_TRUE(db_.checkConnection());
}

// Crosses every row with both kinds of loss, so the 20 methods give 40 tests.
INSTANTIATE_TEST_SUITE_P(Methods, SessionLoss,
                         ::testing::Combine(::testing::ValuesIn(kMethods),
                                            ::testing::Values(Loss::Closed, Loss::Killed)),
                         [](const ::testing::TestParamInfo<SessionLoss::ParamType>& info) {
                             // The row name and the kind of loss are joined, for example
                             // insertUserToDB_killed, so a failure names both.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Loss::Closed ? "_closed" : "_killed");
                         });

}  // namespace
