// Changes of the active system-parameters version (17/9) from ACP clients of
// both message forms, logged in with 12/0 over real TCP, on the throwaway
// database: the version stays the active one, the running server takes it, and
// what an older client cannot send is kept as stored.
#include <arpa/inet.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "msgSystemParams.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// The address the handler is given as its own in SetUp. It equals the omc_server_sites row of site
// 2000, so the seeded rows name this server as one of the two sites.
const char* const kOwn = "127.0.0.1";

// One row per message form: the told version picks the form, the short one below 4, and the two
// strings are what version 1 must hold in the database afterwards.
struct ActiveChangeCase {
    const char* name;
    uint16_t clientVersion;   // told with 11/24 before the login
    const char* description;  // of version 1 afterwards
    const char* keepAlive;    // interval|time-out|DTMF payload type of version 1 afterwards
    // GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
    // failure would show the struct as raw bytes.
    friend void PrintTo(const ActiveChangeCase& c, std::ostream* os) { *os << c.name; }
};

class ActiveVersionChange : public WireFixture, public ::testing::WithParamInterface<ActiveChangeCase> {
protected:
    // The rows go in first and the handler's state is then filled from those same rows, so
    // database and running server start out agreeing and a later difference comes from the message
    // under test.
    void SetUp() override
    {
        WireFixture::SetUp();
        exec("delete from wexl_group where group_id = 904");
        exec("insert into wexl_group (group_id, group_name) values (904, 'sysparams-tests')");
        addUser(661, "ida", "Secret1!", 904);
        // Emptied whole, so that version 1 is the sole version and the group_concat over the
        // active versions can be compared with a plain "1".
        for (const char* t : {"system_parameters_versions", "wexl_system_sites", "omc_server_sites",
                              "system_sip_timer", "system_session_parm"})
            exec(std::string("delete from ") + t);
        exec("insert into system_parameters_versions set sys_params_version=1, version_creation_time=now(), "
             "user_id=0, version_type=1, version_name='one', version_description='kept', "
             "bsi_rtcp_keepalive_interval=30, bsi_rtcp_keepalive_timeout=40, rtp_dtmf_payload_type=96");
        // Site 5 is the one regional site; it makes regionsNum 1 and so fixes the length of the
        // message the test sends.
        exec("insert into wexl_system_sites (sys_params_version, site_id, site_name, sip_proxy_ip, latitude, "
             "longitude, dns_name) values (1, 2000, 'main', '10.0.0.1', 0, 0, 'm.example'), "
             "(1, 2001, 'backup', '10.0.0.2', 0, 0, 's.example'), (1, 5, 'north', '10.0.5.1', 32.5, -81.25, "
             "'n.example')");
        // max_live_intrv is the eighth value, 64000. The test sends 77000, so a row left unchanged
        // cannot pass.
        exec("insert into system_sip_timer (sys_params_version, first_retransmit_intrv, max_retransmit_intrv, "
             "resp_tm_intrv, resp_tm_after_prov_resp_intrv, resp_tm_after_ring_resp_intrv, live_after_intrv_invite, "
             "live_after_completed_intrv, max_live_intrv, live_after_confirmed_intrv) values "
             "(1, 500, 4000, 32000, 4000, 180000, 32000, 5000, 64000, 9000)");
        exec("insert into system_session_parm (sys_params_version, sessionType, session_format, frame_duration) "
             "values (1, 5, 5, 60), (1, 1, 1, 20), (1, 2, 2, 30), (1, 3, 3, 40), (1, 4, 4, 50)");
        exec("insert into omc_server_sites (site_id, sys_params_version, omc_server_ip, omc_server_status, "
             "last_switch_time, sntp_ip) values (2000, 1, '127.0.0.1', 2, 0, '0.0.0.0'), "
             "(2001, 1, '127.0.0.2', 1, 0, '0.0.0.0')");
        SystemParameters params{};
        SystemParamsExtention_Ver4Sub0 extension{};
        // The version number is passed in network byte order. A fatal failure here ends SetUp, and
        // GoogleTest then skips the test body.
        ASSERT_EQ(db_.FillSystemParametersPrimary(params, htons(1)), 0);
        ASSERT_EQ(db_.FillSystemParamsDNSAndVersionExt(extension, htons(1)), 0);
        // The server's threads are already running, so the shared state is replaced on the handler
        // thread and not from the test's own.
        onHandler([&] {
            common_.confServerData.ownIp = inet_addr(kOwn);
            common_.systemParameters = params;
            common_.systemParamsExtension = extension;
            return 0;
        });
    }
    void TearDown() override
    {
        removeUsers(661, 661);
        exec("delete from wexl_group where group_id = 904");
        WireFixture::TearDown();
    }
    // The version frame must precede the login. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    Connection login(uint16_t version)
    {
        Connection c = connectClient();
        Bytes told = header(116, 11, 24, MSG_PEER_ACP);
        out(told).u16(12, version);
        EXPECT_TRUE(c.sendFrame(told));
        EXPECT_TRUE(c.sendFrame(protoclient::login(MSG_PEER_ACP, "ida", "Secret1!")));
        expectLoggedIn(c);
        return c;
    }
};

TEST_P(ActiveVersionChange, KeepsTheVersionActiveAndIsTakenAtOnce)
{
    const ActiveChangeCase& c = GetParam();
    const bool older = c.clientVersion < 4;
    Connection acp = login(c.clientVersion);

    // Version 1 as the client read it, with a SIP timer changed; an older
    // client's message ends with the record.
    Bytes request(sizeof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0), 0);
    // A view into the buffer, to be used only before the resize below: for an older client the
    // extension then lies past the end.
    auto& msg = *reinterpret_cast<WEXLOmcSystemParamsDetailsMsg_Ver4Sub0*>(request.data());
    ASSERT_EQ(db_.FillSystemParametersPrimary(msg.systemParams, htons(1)), 0);
    ASSERT_EQ(db_.FillSystemParamsDNSAndVersionExt(msg.extension, htons(1)), 0);
    msg.header.groupID = MSG_GROUP_GU_LOAD_SYS_PARAMS;
    msg.header.MsgID = 9;
    msg.header.msgSrc = MSG_PEER_ACP;
    msg.header.msgDest = MSG_PEER_SERVER;
    msg.systemParams.sipTimerInfo.max_live_intrv = htonl(77000);
    // Written for both clients. The older one's message is cut before the extension, so its change
    // never leaves the test and "kept" must survive.
    std::strcpy(msg.extension.versionDescription, "changed");
    const unsigned regions = ntohs(msg.systemParams.sitesParameters.regionsNum);
    ASSERT_EQ(regions, 1u);
    // Both forms drop the unused tail of their last array. With one region, MAX_REGIONAL_SITES - 1
    // entries go: regional site records for the older form, DNS names for the newer, which keeps
    // the site array at full size.
    request.resize(older ? offsetof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0, extension) -
                               sizeof(RegionalSiteParams) * (MAX_REGIONAL_SITES - regions)
                         : sizeof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0) -
                               sizeof(DnsNameEntry) * (MAX_REGIONAL_SITES - regions));
    ASSERT_TRUE(acp.sendFrame(request));

    const Bytes answer = nextOf(acp, MSG_GROUP_GU_LOAD_SYS_PARAMS, 9);
    ASSERT_EQ(answer.size(), request.size());
    // Result codes are signed, hence the cast: -3 would otherwise read as 253.
    EXPECT_EQ(static_cast<int8_t>(answer[8]), 0);

    // A change stored as a second active version would give a list such as "1,2" here.
    EXPECT_EQ(text("select group_concat(sys_params_version) from system_parameters_versions where version_type=1"),
              "1");
    EXPECT_EQ(text("select concat(version_name, '|', version_description, '|', bsi_rtcp_keepalive_interval, '|', "
                   "bsi_rtcp_keepalive_timeout, '|', rtp_dtmf_payload_type) from system_parameters_versions where "
                   "sys_params_version=1"),
              std::string("one|") + c.description + "|" + c.keepAlive);
    // Holds for both clients by different ways: the older one cannot send the name, the newer one
    // sends back the name it read.
    EXPECT_EQ(text("select dns_name from wexl_system_sites where sys_params_version=1 and site_id=5"), "n.example");
    EXPECT_EQ(text("select max_live_intrv from system_sip_timer where sys_params_version=1"), "77000");
    // The row above and this value are checked apart, since a stored change need not have reached
    // the running server's copy.
    EXPECT_EQ(onHandler([&] { return ntohl(common_.systemParameters.sipTimerInfo.max_live_intrv); }), 77000u);
    EXPECT_EQ(onHandler([&] { return std::string(common_.systemParamsExtension.versionDescription); }),
              c.description);
    EXPECT_TRUE(eventually([&] { return alarms(144) == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Clients, ActiveVersionChange,
                         ::testing::Values(ActiveChangeCase{"Older", 3, "kept", "30|40|96"},
                                           ActiveChangeCase{"Newer", 4, "changed", "30|40|96"}),
                         [](const ::testing::TestParamInfo<ActiveChangeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
