#pragma once
// What the handler wire tests share: byte writers in wire order, frame
// reading that skips what a test is not waiting for, and a fixture whose
// users log in through 12/0 (the login check connects as the administration
// account with the vault's password, which holds at most 15 characters) and
// whose processor for direct calls is built on first use.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "CCommonData.h"
#include "aesHelpers.h"
#include "handlerThreadsFixture.h"
#include "liveModel.h"
#include "omcMsgHandler.h"

namespace wirefixture {

using namespace handlerfixture;

constexpr int kQuietMs = 300;
constexpr size_t kLoginLen = 194;

inline uint16_t be16(const Bytes& m, size_t at) { return static_cast<uint16_t>((m[at] << 8) | m[at + 1]); }
inline uint32_t be32(const Bytes& m, size_t at)
{
    return (uint32_t(m[at]) << 24) | (uint32_t(m[at + 1]) << 16) | (uint32_t(m[at + 2]) << 8) | m[at + 3];
}
inline void put16(Bytes& m, size_t at, uint16_t v)
{
    m[at] = static_cast<uint8_t>(v >> 8);
    m[at + 1] = static_cast<uint8_t>(v);
}
inline void put32(Bytes& m, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void putText(Bytes& m, size_t at, const std::string& s) { std::memcpy(m.data() + at, s.data(), s.size()); }
// The NUL-terminated text at `at`, read within `size` bytes and the frame.
inline std::string textAt(const Bytes& m, size_t at, size_t size = std::string::npos)
{
    if (at >= m.size()) return {};
    const char* p = reinterpret_cast<const char*>(m.data()) + at;
    return std::string(p, strnlen(p, std::min(size, m.size() - at)));
}
// A zeroed frame of `length` bytes with its header filled.
inline Bytes header(size_t length, uint8_t group, uint8_t id, uint8_t source)
{
    Bytes m(length, 0);
    m[0] = group;
    m[1] = id;
    m[2] = source;
    m[3] = 1;
    return m;
}

class WireFixture : public HandlerThreads {
protected:
    void SetUp() override
    {
        HandlerThreads::SetUp();
        GenerateEncKey(common_.encKey, kBuiltInKeyMaterial);
        ASSERT_EQ(aes_init(reinterpret_cast<unsigned char*>(common_.encKey), 32, common_.encryptContext,
                           common_.decryptContext),
                  0);
        const std::string shortPassword = testdb::settings().adminPassword.substr(0, 15);
        setAdminPassword(shortPassword);
        shortPassword.copy(common_.adminPassword, sizeof(common_.adminPassword) - 1);
    }
    void TearDown() override
    {
        processor_.reset();
        setAdminPassword(testdb::settings().adminPassword);
        HandlerThreads::TearDown();
    }
    void setAdminPassword(const std::string& password)
    {
        mysqlpp::Query q = raw_.query();
        q << "alter user 'wexladmin'@'%' identified by " << mysqlpp::quote << password;
        q.exec();
    }
    // A user with a stored password, member of `group` with privilege 1.
    void addUser(unsigned id, const std::string& name, const std::string& password, unsigned group)
    {
        mysqlpp::Query q = raw_.query();
        q << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
             "last_password_update_time) values ("
          << id << "," << mysqlpp::quote << name << ",_binary" << mysqlpp::quote
          << db_.storedPasswordForm(password.c_str(), password.size())
          << ", 1, 7, '2024-05-06 07:08:09', now())";
        q.exec();
        exec("set foreign_key_checks=0");
        exec("insert into user_info (user_id, psap_id, organization_id) values (" + std::to_string(id) + ",0,0)");
        exec("set foreign_key_checks=1");
        exec("insert into user_groups (user_id, group_id, user_priv, last_modify) values (" + std::to_string(id) +
             "," + std::to_string(group) + ",1,now())");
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
            std::strcpy(c.cardName, name);
            common_.cardsBySocket[sock] = &c;
            common_.cardSockets.insert(sock);
            return &c;
        });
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

    // A 12/0 login of `name` from a client of kind `source`, version 4.3.
    static Bytes loginFrame(uint8_t source, const std::string& name, const std::string& password)
    {
        Bytes m = header(kLoginLen, 12, 0, source);
        putText(m, 8, name);
        putText(m, 24, password);
        putText(m, 69, "4.3");
        return m;
    }
    // Expects the accepted reply to a 12/0 login and, with `download`, the
    // download read up to its end (3/22).
    static void expectLoggedIn(Connection& c, bool download = true)
    {
        const Bytes reply = nextOf(c, 12, 0);
        EXPECT_EQ(reply.size(), kLoginLen);
        if (reply.size() == kLoginLen) {
            EXPECT_EQ(static_cast<int8_t>(reply[130]), 0);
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
