// Day two: the maintenance messages (group 20) are this host's only when
// root sends them. Another account of the installed host that sends the
// alarm to the ACP clients (20/2), over loopback or to the server's own
// address, reaches no logged-in client, and the server's log says it refused
// it; root's reaches them. (Root's reloads with the tool: DayTwoSnmp.)
#include "dayTwo.h"
#include "otherAccount.h"

namespace {

constexpr uid_t kOtherAccount = testaccount::kNobody;
constexpr gid_t kOtherGroup = testaccount::kNogroup;

class DayTwoThisHost : public DayTwo {
protected:
    // The administrator logged in as an ACP, its download read.
    void acpLogin(Connection& c)
    {
        ASSERT_TRUE(c.open()) << serverLog();
        const Bytes reply = ask(c, protoclient::login(MSG_PEER_ACP, "admin", secrets().at("ADMIN_LOGIN_PASSWORD")));
        ASSERT_EQ(reply.size(), protoclient::kLoginLength) << serverLog();
        ASSERT_EQ(static_cast<int8_t>(reply[protoclient::kLoginResultAt]), 0) << serverLog();
        ASSERT_FALSE(nextOf(c, MSG_GROUP_ROUTING_DATA, 22).empty()) << serverLog();
    }
    // The server's own address, as it answers the mode query.
    std::string ownAddress(Connection& c)
    {
        const Bytes reply = ask(c, protoclient::modeQuery());
        if (reply.size() != OMC_SITE_MODE_REPLY_LEN) return "";
        WEXLOMCMode mode{};
        std::memcpy(&mode, reply.data() + 8, sizeof(mode));
        return protoclient::dotted(mode.serverIp);
    }
    // The alarm to the ACP clients (20/2) with `comment`, and a mode query
    // after it on the same connection: its answer says the alarm was handled.
    void sendMaintenanceAlarm(Connection& c, const std::string& comment)
    {
        Bytes m(22 + comment.size() + 1, 0);
        const WEXLCHeader header = headerFor(20, 2, MSG_PEER_CONFIG_TOOL);
        std::memcpy(m.data(), &header, sizeof(header));
        wire::Writer out(m.data(), m.size());
        out.u16(8, 7);
        out.u16(20, static_cast<uint16_t>(comment.size() + 1));
        std::memcpy(m.data() + 22, comment.data(), comment.size());
        ASSERT_TRUE(c.sendFrame(m));
        EXPECT_EQ(ask(c, protoclient::modeQuery()).size(), OMC_SITE_MODE_REPLY_LEN) << serverLog();
    }
};

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST_F(DayTwoThisHost, AnotherAccountsAlarmReachesNoClientAndIsRefusedInTheLog)
{
    Connection acp = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
    ASSERT_NO_FATAL_FAILURE(acpLogin(acp));
    const std::string own = ownAddress(acp);
    ASSERT_FALSE(own.empty()) << serverLog();
    ASSERT_NE(own.rfind("127.", 0), 0u) << "the server's own address is not a loopback one here: " << own;

    struct Origin {
        const char* name;
        std::string to;
        std::string otherFrom;  // addresses of their own, so that no other line shares their limit
        std::string rootFrom;
    };
    for (const Origin& o : {Origin{"loopback", "127.0.0.1", "127.0.0.91", "127.0.0.92"},
                            Origin{"own address", own, own, own}}) {
        SCOPED_TRACE(o.name);
        const size_t logFrom = logSize();
        std::string why;
        const int fd = testaccount::connectAs(kOtherAccount, kOtherGroup, o.to, kServerPort, o.otherFrom, why);
        ASSERT_GE(fd, 0) << why;
        Connection other(fd);
        const std::string forged = std::string("forged over ") + o.name;
        ASSERT_NO_FATAL_FAILURE(sendMaintenanceAlarm(other, forged));

        // Root's alarm after it reaches the ACP, and nothing of the other's
        // before it (the server sends to a connection in order).
        Connection root = Connection::connectTo(o.to, kServerPort, kReadMs, o.rootFrom);
        ASSERT_TRUE(root.open()) << serverLog();
        const std::string real = std::string("maintenance by root over ") + o.name;
        ASSERT_NO_FATAL_FAILURE(sendMaintenanceAlarm(root, real));
        std::vector<Bytes> seen;
        bool reached = false;
        for (Bytes m; !reached && acp.readFrame(m, kReadMs) == ReadResult::Frame;) {
            seen.push_back(m);
            reached = m.size() >= 2 && m[0] == MSG_GROUP_INDICATIONS && m[1] == 14 && carries(m, real);
        }
        EXPECT_TRUE(reached) << serverLog();
        EXPECT_FALSE(anyCarries(seen, forged));

        // One refusal, the other account's, in the server's log.
        const std::string refused = "message 20/2 refused from a connection of kind unidentified: peer ";
        std::string log;
        for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(100)))
            if ((log = logSince(logFrom)).find(refused + o.otherFrom + " ") != std::string::npos) break;
        EXPECT_EQ(occurrences(log, refused + o.otherFrom + " "), 1u) << log;
        EXPECT_EQ(occurrences(log, refused), 1u) << log;
    }
}

}  // namespace
