#pragma once
// What the handler wire tests share: the registration they send, the
// configuration tool's card messages, frame reading that skips what a test is
// not waiting for, and a fixture whose users log in through 12/0 (the
// administration account's password is the vault's, which holds at most 15
// characters) and whose processor for direct calls is built on first use.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "aesHelpers.h"
#include "cardRegistrations.h"
#include "clientMessages.h"
#include "handlerThreadsFixture.h"
#include "liveModel.h"
#include "msgDevice.h"
#include "msgUser.h"
#include "omcMsgHandler.h"
#include "testDatabase.h"

namespace wirefixture {

using namespace handlerfixture;

constexpr int kQuietMs = 300;
// A 0-based user type of a dispatcher: only such a user logs in as a
// dispatch application, workstation GU or software-only position.
constexpr int kDispatcherType = 3;
constexpr size_t kLoginLen = protoclient::kLoginLength;

// A card of PSAP Gainesville and its registration (5/1).
using cardregs::gainesvilleCard;
using cardregs::registration;

// A card's alarm (11/14, code 37) on its radio `radio` with `comment`.
inline Bytes cardAlarm(unsigned card, unsigned radio, const std::string& comment)
{
    Bytes m(22 + comment.size() + 1, 0);
    m[0] = 11;
    m[1] = 14;
    m[3] = 1;
    handlerfixture::out(m).u16(8, 37);
    m[10] = 1;
    m[11] = 1;
    handlerfixture::out(m).u16(16, static_cast<uint16_t>(card));
    handlerfixture::out(m).u16(18, static_cast<uint16_t>(radio));
    handlerfixture::out(m).u16(20, static_cast<uint16_t>(comment.size() + 1));
    std::memcpy(m.data() + 22, comment.data(), comment.size());
    return m;
}

// A zeroed frame of `length` bytes with its header filled.
inline Bytes header(size_t length, uint8_t group, uint8_t id, uint8_t source)
{
    Bytes m = protoclient::message(group, id, source, 1);
    m.resize(length, 0);
    return m;
}

// The configuration tool's add (15/2) or change (15/1) of gateway card `card`
// in PSAP Gainesville (PSAP 100, county 10, region 1, organization 5) at
// `address`, with one radio `radio` named "res<id>" in group `group`.
inline Bytes deviceConf(uint8_t id, unsigned card, const char* address, unsigned radio, unsigned group)
{
    Bytes m = header(sizeof(AddModifyDeviceConfMsg), 15, id, 6);
    out(m).u16(13, static_cast<uint16_t>(card));
    out(m).u32(131, ntohl(inet_addr(address)));
    out(m).u16(135, 100);
    out(m).u16(137, 10);
    out(m).u16(139, 1);
    out(m).u16(141, 5);
    out(m).u8(offsetof(AddModifyDeviceConfMsg, resourcesAmount), 1);
    wire::Writer r = out(m).record(offsetof(AddModifyDeviceConfMsg, resources), sizeof(AddModifyResourcesConfig), 0);
    r.u16(offsetof(AddModifyResourcesConfig, id), static_cast<uint16_t>(radio));
    r.text(offsetof(AddModifyResourcesConfig, name), sizeof(AddModifyResourcesConfig::name),
           "res" + std::to_string(radio));
    r.u32(offsetof(AddModifyResourcesConfig, groups) + offsetof(ResourceGroupList, groupsNum), 1);
    for (size_t i = 0; i < MAX_GROUPS_PER_RESOURCE; ++i)
        r.u32(offsetof(AddModifyResourcesConfig, groups) + offsetof(ResourceGroupList, groupIds) + 4 * i,
              i == 0 ? group : 0xFFFFFFFFu);
    return m;
}

// The configuration tool's delete of card `card` (15/0).
inline Bytes cardDelete(uint16_t card)
{
    Bytes m = header(14, 15, 0, 3);
    out(m).u16(12, card);
    return m;
}

// An administrator's 13/0 (add, with `password`) or 13/1 (change) of user
// `name` of 0-based `type`, PTT priority 3, member of group `group`.
inline Bytes userConfig(uint8_t id, const std::string& name, const std::string& password, uint8_t type,
                        unsigned group)
{
    Bytes m(sizeof(AddModifyUserConfigMsg), 0);
    m[0] = 13;
    m[1] = id;
    m[2] = 6;
    m[3] = 1;
    std::memcpy(m.data() + 13, name.data(), name.size());
    std::memcpy(m.data() + 29, password.data(), password.size());
    m[13 + offsetof(WexlConfigUser, userType)] = type;
    m[13 + offsetof(WexlConfigUser, pttPriority)] = 3;
    m[175 + 3] = 1;  // one group
    out(m).u32(179, group);
    return m;
}

class WireFixture : public HandlerThreads {
protected:
    void SetUp() override
    {
        HandlerThreads::SetUp();
        ASSERT_TRUE(common_.secrets.useMaterial(testdb::kKeyMaterial));
        // A database of the test's own has its administration password (pointServer).
        if (privateDatabase_ != nullptr) return;
        const std::string shortPassword = testdb::settings().adminPassword.substr(0, 15);
        setAdminPassword(shortPassword);
        shortPassword.copy(common_.adminPassword, sizeof(common_.adminPassword) - 1);
    }
    void TearDown() override
    {
        if (spare_ >= 0) ::close(spare_);
        spare_ = -1;
        processor_.reset();
        if (privateDatabase_ == nullptr) setAdminPassword(testdb::settings().adminPassword);
        HandlerThreads::TearDown();
    }
    // Takes a descriptor below every one the test's connections get, for
    // connectOnNumber to give up when a client socket needs a number below
    // the one to be handed on. Called in SetUp, before any connection.
    void holdSpareDescriptor() { spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
    // After the connection on the server's descriptor `sock` was lost (and
    // the server closed it): a new connection from `source` that the kernel
    // hands that same number, every free number below it taken meanwhile but
    // one, which the client's own socket takes. Fails the test unless the new
    // connection has that number.
    Connection connectOnNumber(int sock, const std::string& source = "127.0.0.1")
    {
        if (spare_ >= 0) {
            ::close(spare_);
            spare_ = -1;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::vector<int> plugs;
            bool reached = false;
            for (;;) {
                const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (fd < 0) break;
                if (fd >= sock) {
                    reached = fd == sock;
                    ::close(fd);
                    break;
                }
                plugs.push_back(fd);
            }
            if (reached && !plugs.empty()) {
                ::close(plugs.back());
                plugs.pop_back();
                Connection next = connectClient(source);
                for (int fd : plugs) ::close(fd);
                const int got = serverSocketOf(next);
                if (got == sock) return next;
                next.close();
                eventually([&] { return !known(got); });
            } else {
                for (int fd : plugs) ::close(fd);
            }
            eventually([&] { return !isOpen(sock); }, 500);
        }
        ADD_FAILURE() << "the server did not hand descriptor " << sock << " to the next connection";
        return Connection();
    }
    void setAdminPassword(const std::string& password)
    {
        testdb::setAccountPassword(testdb::settings().socket, "wexladmin", password);
    }
    // The one alarm 159 of an origin held back as a guesser, with the text
    // `hold`; none when `hold` is null.
    void expectHoldAlarm(const char* hold)
    {
        const std::string holds = "from wexl_alarms where alarm_type=159 and alarm_description like 'Logins from %'";
        if (hold != nullptr) {
            ASSERT_TRUE(eventually([&] { return number("select count(*) " + holds) == 1; }));
            EXPECT_EQ(text("select alarm_description " + holds), hold);
        } else {
            EXPECT_EQ(number("select count(*) " + holds), 0);
        }
    }
    // A user with a stored password, member of `group` with privilege 1, of
    // 0-based type `type` (0: the state administrator's).
    void addUser(unsigned id, const std::string& name, const std::string& password, unsigned group, int type = 0)
    {
        mysqlpp::Query q = raw_.query();
        q << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
             "last_password_update_time) values ("
          << id << "," << mysqlpp::quote << name << ",_binary" << mysqlpp::quote
          << db_.storedPasswordForm(password.c_str(), password.size())
          << "," << type + 1 << ", 7, '2024-05-06 07:08:09', now())";
        q.exec();
        exec("set foreign_key_checks=0");
        exec("insert into user_info (user_id, psap_id, organization_id) values (" + std::to_string(id) + ",0,0)");
        exec("set foreign_key_checks=1");
        exec("insert into user_groups (user_id, group_id, user_priv, last_modify) values (" + std::to_string(id) +
             "," + std::to_string(group) + ",1,now())");
    }
    // The territory the fixture's registrations name (region 1, county 10,
    // PSAP 100 Gainesville, organization 5) and group 1, made anew.
    void addGainesville()
    {
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (100, 'Gainesville', 10)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire')");
        exec("delete from wexl_group where group_id = 1");
        exec("insert into wexl_group (group_id, group_name) values (1, 'g1')");
    }
    // Removes the users with ids first..last and what hangs on them.
    void removeUsers(unsigned first, unsigned last)
    {
        const std::string range = " where user_id between " + std::to_string(first) + " and " + std::to_string(last);
        for (const char* table : {"user_groups", "user_password", "user_info", "user"})
            exec(std::string("delete from ") + table + range);
    }
    static Bytes next(Connection& c, int ms = 5000)
    {
        Bytes m;
        if (c.readFrame(m, ms) != protoclient::ReadResult::Frame) m.clear();
        return m;
    }
    static bool quiet(Connection& c)
    {
        Bytes m;
        return c.readFrame(m, kQuietMs) == protoclient::ReadResult::Timeout;
    }
    // True when no frame of group/id comes within the quiet time.
    static bool quietOf(Connection& c, uint8_t group, uint8_t id, int ms = kQuietMs)
    {
        for (;;) {
            Bytes m;
            if (c.readFrame(m, ms) != protoclient::ReadResult::Frame) return true;
            if (m[0] == group && m[1] == id) return false;
        }
    }
    // The next frame of group (any id), skipping others.
    static Bytes nextOfGroup(Connection& c, uint8_t group)
    {
        for (;;) {
            Bytes m = next(c);
            if (m.empty() || m[0] == group) return m;
        }
    }
    // The next frame of group/id, skipping others; empty when none comes.
    static Bytes nextOf(Connection& c, uint8_t group, uint8_t id)
    {
        for (;;) {
            Bytes m = next(c);
            if (m.empty() || (m[0] == group && m[1] == id)) return m;
        }
    }
    long alarms(int code) { return number("select count(*) from wexl_alarms where alarm_type=" + std::to_string(code)); }
    // The description of the newest alarm of `code`, "<no row>" when none.
    std::string alarmText(int code)
    {
        mysqlpp::Query q = raw_.query("select alarm_description from wexl_alarms where alarm_type=" +
                                      std::to_string(code) + " order by alarm_id desc limit 1");
        mysqlpp::StoreQueryResult rows = q.store();
        return rows.empty() ? "<no row>" : std::string(rows[0][0].data(), rows[0][0].length());
    }
    // A card of the live model, online on the server's socket `sock`;
    // entered on the handler thread, which owns the live model.
    CardData& card(uint16_t id, int sock, const char* name)
    {
        return *onHandler([&] {
            CardData& c = insertCard(htons(id), common_.cardMap);
            c.onlineStatus = 1;
            c.socket = sock;
            c.connectionId = connectionOf(sock);
            std::strcpy(c.cardName, name);
            common_.cardsBySocket[sock] = &c;
            common_.cardSockets.insert(sock);
            return &c;
        });
    }
    // Card `id` stored as the configuration tool stores a card: its row with
    // `address` (the one the test's connections speak from) as its address and
    // its confirmed address, in a territory of the fixture's own (ids 4090).
    void storeCard(uint16_t id, const std::string& address = "127.0.0.1")
    {
        exec("insert ignore into region (region_id, region_name, state_id) values (4090, 'R4090', 1)");
        exec("insert ignore into county (county_id, county_name, region_id) values (4090, 'C4090', 4090)");
        exec("insert ignore into psap (psap_id, psap_name, county_id) values (4090, 'P4090', 4090)");
        exec("insert ignore into organization (org_id, org_name) values (4090, 'O4090')");
        exec("insert into wexl_card (card_id, card_ip, confirmed_ip, psap_id, organization_id) values (" +
             std::to_string(id) + ", '" + address + "', '" + address +
             "', 4090, 4090) on duplicate key update card_ip=values(card_ip), confirmed_ip=values(confirmed_ip)");
    }
    // Gateway card `card` of PSAP Gainesville as the configuration tool
    // stores it: `address` its address and its confirmed address, with radio
    // `radio` ("res<id>") in group 1 and its radio details.
    void storeGainesvilleCard(unsigned card, unsigned radio, const std::string& address)
    {
        exec("insert into wexl_card (card_id, card_ip, confirmed_ip, card_name, psap_id, organization_id) values (" +
             std::to_string(card) + ", '" + address + "', '" + address + "', '', 100, 5)");
        exec("insert into res_element (res_id, res_name, res_type, card_id) values (" + std::to_string(radio) +
             ", 'res" + std::to_string(radio) + "', 1, " + std::to_string(card) + ")");
        exec("insert into res_groups (resource_id, group_id) values (" + std::to_string(radio) + ", 1)");
        exec("insert into radio_details (res_id) values (" + std::to_string(radio) + ")");
    }
    // A resource of the live model on card `c`, entered on the handler thread.
    ResRecExt& resource(uint16_t id, uint8_t type, CardData* c, const char* name)
    {
        return *onHandler([&] {
            ResRecExt r;
            r.resId = htons(id);
            r.deviceType = type;
            std::strcpy(r.resName, name);
            ResourceMap::iterator where;
            insertResource(common_.resourceMap, r, c, where, nullptr);
            return &where->second;
        });
    }
    COMCMsgHandler& processor()
    {
        if (!processor_) processor_ = std::make_unique<COMCMsgHandler>(common_, db_, *monitor_);
        return *processor_;
    }
    std::unique_ptr<COMCMsgHandler> processor_;
    int spare_ = -1;  // see holdSpareDescriptor

    // Expects the accepted reply to a 12/0 login and, with `download`, the
    // download read up to its end (3/22).
    static void expectLoggedIn(Connection& c, bool download = true)
    {
        const Bytes reply = nextOf(c, 12, 0);
        EXPECT_EQ(reply.size(), kLoginLen);
        if (reply.size() == kLoginLen) {
            EXPECT_EQ(static_cast<int8_t>(reply[protoclient::kLoginResultAt]), 0);
        }
        if (download) {
            EXPECT_FALSE(nextOf(c, 3, 22).empty());
        }
    }
    // The first column of the first row of `sql`, "<no row>" when none.
    std::string text(const std::string& sql)
    {
        mysqlpp::Query q = raw_.query(sql);
        mysqlpp::StoreQueryResult rows = q.store();
        return rows.empty() ? "<no row>" : std::string(rows[0][0].data(), rows[0][0].length());
    }
};

}  // namespace wirefixture
