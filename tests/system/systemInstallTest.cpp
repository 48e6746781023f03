// The installation as scripts/run makes it, used as a site would use it: the
// run command installs and starts everything in a fresh folder, and the
// server answers over real TCP as the active server, lets the state
// administrator in with the password the installation generated, stores what
// the administrator adds, gives a software-only position an id of the pool
// the installation filled, and records the administrator's session. The
// administrator is refused as a position or a dispatch application, and gets
// no file-transfer parameters so; a card the administrator adds gets them,
// and the system password with a download order, only from the address it
// was given, never a stranger registering with its id from elsewhere. An ACP
// logged in meanwhile hears nothing of the stranger's address, a stranger
// does not take the place of the card registered from its address, and a
// card that moves gets its secrets at the new address once the administrator
// gives it that address, and no longer at the old one. Then the stop
// command stops server and database; MariaDB started alone from the option
// file the run command wrote has the pair's settings, and a second run
// starts again from the same data without building anything and without
// writing into the binary log. Over the host's real sshd, the system user
// wexl with the system password downloads from the download root by SFTP
// and does nothing else: no upload, nothing root's or outside the root, no
// command, no shell. The pair's key is installed and authorized for root
// once. A file root under a folder others may write keeps the download
// account's sshd block out, and the server still runs. Wrong passwords from
// strangers (logins, and short connects from a stranger registered as the
// card) lock the administrator out of no other address, addresses that try
// five names are held back, and a thousand refused logins open no database
// connection.
//
// Started by tests/system/system.sh on a namespace host of its own (ports
// 5062, 3306 and 22 there, its /etc, /home, /root and var/ are the
// installation's); nothing is inserted behind the server's back: every row
// the test needs comes from the installation or from the messages an
// administrator sends.
#include "schemaVersion.h"
#include "systemSupport.h"

namespace {

TEST_F(SystemInstall, RunsActiveServesAnAdministratorAndAPositionAndStartsAgainFromItsData)
{
    // --- installation and start ---
    const Outcome first = runCommand(f_, {}, "run-1.out");
    ASSERT_EQ(first.status, 0) << first.output << serverLog();
    const std::string address = activeAddress(first);
    ASSERT_FALSE(address.empty());
    const std::string secretsText = testfs::content(f_.var + "/secrets");
    const std::map<std::string, std::string> secrets = testfs::keyValues(secretsText);
    for (const char* key :
         {"WEXL_PASSWORD", "WEXLADMIN_PASSWORD", "REPLICUSER_PASSWORD", "SYSTEM_USER_PASSWORD", "ADMIN_LOGIN_PASSWORD",
          "UPLOAD_USER_PASSWORD"}) {
        EXPECT_FALSE(secrets.count(key) == 0 || secrets.at(key).empty()) << key;
        // The rule the tool holds a new password to: a digit, a lower-case
        // and an upper-case letter and another character.
        const std::string pw = secrets.count(key) != 0 ? secrets.at(key) : "";
        const auto has = [&pw](int (*kind)(int)) {
            return std::any_of(pw.begin(), pw.end(), [kind](unsigned char c) { return kind(c) != 0; });
        };
        EXPECT_TRUE(has(isdigit) && has(islower) && has(isupper) &&
                    std::any_of(pw.begin(), pw.end(), [](unsigned char c) { return std::isalnum(c) == 0; }))
            << key << " does not meet the password rule";
    }
    ASSERT_EQ(secrets.count("ADMIN_LOGIN_PASSWORD"), 1u);
    // The installation's own key material: in the secrets and, root only, in
    // the key-material setting; every stored secret is in the form with its
    // own IV (17 + 16n bytes), none under the built-in key.
    ASSERT_EQ(secrets.count("KEY_MATERIAL"), 1u);
    EXPECT_EQ(secrets.at("KEY_MATERIAL").size(), 64u);
    const std::string keyFile = f_.var + "/root/opt/Calvorin/tpw2600/feldrund/bin/keymaterial";
    EXPECT_EQ(testfs::content(keyFile), secrets.at("KEY_MATERIAL") + "\n");
    struct stat keyStat {};
    ASSERT_EQ(stat(keyFile.c_str(), &keyStat), 0);
    EXPECT_EQ(keyStat.st_mode & 0777, 0600u);
    EXPECT_EQ(scalar(f_, "select concat(count(*), ' ', sum(length(user_password) % 16 = 1)) from wexl.vault"), "4 4");
    EXPECT_EQ(scalar(f_, "select length(user_password) % 16 from wexl.user where user_name='admin'"), "1");

    // --- what the run says and logs ---
    for (const char* text : {"[1/5] dependencies", "[2/5] build", "[3/5] database", "[4/5] host", "[5/5] server", "done in ",
                             "administration tool: ", "scripts/feldrundadm <command>"})
        EXPECT_NE(first.output.find(text), std::string::npos) << text << "\n" << first.output;
    {
        // Its readiness check connected and closed: an ordinary disconnect
        // that leaves no error line.
        const std::string log = testfs::content(f_.var + "/feldrund.log");
        for (const char* text : {" started: address ", "; TCP port 5062; database wexl on 127.0.0.1 port 3306 as wexl;"})
            EXPECT_NE(log.find(text), std::string::npos) << text << serverLog();
        for (const char* text : {"receive error Success", "numbytes==0"})
            EXPECT_EQ(log.find(text), std::string::npos) << text << serverLog();
    }
    // The closing lines name syslog only where the server found it.
    {
        const std::string log = testfs::content(f_.var + "/feldrund.log");
        const bool noSyslog = log.substr(0, log.find('\n')).find("syslog is not available") != std::string::npos;
        EXPECT_EQ(first.output.find("also syslog") == std::string::npos, noSyslog) << first.output << serverLog();
    }
    // The tool through its wrapper, with the run command's settings.
    const Outcome sites = runCommand(f_, {"show_server_sites_table"}, "adm-1.out", "feldrundadm");
    EXPECT_EQ(sites.status, 0) << sites.output;
    EXPECT_NE(sites.output.find(address), std::string::npos) << sites.output;

    // --- 1. the mode query ---
    expectActiveMode(address);
    if (HasFatalFailure()) return;

    // --- 2. the state administrator logs in as an ACP ---
    Connection admin = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
    ASSERT_TRUE(admin.open());
    const Bytes accepted = ask(admin, protoclient::login(MSG_PEER_ACP, "admin", secrets.at("ADMIN_LOGIN_PASSWORD")));
    ASSERT_EQ(accepted.size(), protoclient::kLoginLength) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(accepted[protoclient::kLoginResultAt]), 0) << serverLog();
    ASSERT_FALSE(nextOf(admin, MSG_GROUP_ROUTING_DATA, 22).empty()) << "the download ends with 3/22" << serverLog();

    // --- 3. what the administrator adds is stored ---
    const Bytes group = ask(admin, addGroup(kGroupName));
    ASSERT_EQ(group.size(), sizeof(AddRemoveGroupConfigMsg)) << serverLog();
    EXPECT_EQ(static_cast<int8_t>(group[offsetof(AddRemoveGroupConfigMsg, result)]), 0);
    EXPECT_EQ(group[offsetof(AddRemoveGroupConfigMsg, stored)], 1);
    const uint32_t groupId = in(group).u32(offsetof(AddRemoveGroupConfigMsg, groupId));
    EXPECT_NE(groupId, 0u);
    const Statement groupIdOfName = [](mysqlpp::Query& q) {
        q << "select group_id from wexl_group where group_name=" << mysqlpp::quote << std::string(kGroupName);
    };
    EXPECT_EQ(scalar(f_, groupIdOfName), std::to_string(groupId));

    // The position's territory, agency and user, added as an administrator
    // adds them: a position's card belongs to its user's PSAP and agency.
    const Bytes region = ask(admin, addRegion("System region", 1));
    ASSERT_EQ(region.size(), sizeof(AddRegionDataMsg)) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(region[offsetof(AddRegionDataMsg, result)]), 0) << serverLog();
    const uint16_t regionId = in(region).u16(offsetof(AddRegionDataMsg, region.regionID));
    const Bytes county = ask(admin, addTerritory(6, "System county", regionId));
    ASSERT_EQ(county.size(), sizeof(AddModifyTerrConfigMsg)) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(county[offsetof(AddModifyTerrConfigMsg, result)]), 0) << serverLog();
    const uint16_t countyId = in(county).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID));
    const Bytes psap = ask(admin, addTerritory(3, "System PSAP", countyId));
    ASSERT_EQ(psap.size(), sizeof(AddModifyTerrConfigMsg)) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(psap[offsetof(AddModifyTerrConfigMsg, result)]), 0) << serverLog();
    const uint16_t psapId = in(psap).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID));
    const Bytes agency = ask(admin, addTerritory(15, "System agency", 0));
    ASSERT_EQ(agency.size(), sizeof(AddModifyTerrConfigMsg)) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(agency[offsetof(AddModifyTerrConfigMsg, result)]), 0) << serverLog();
    const uint16_t agencyId = in(agency).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID));
    const Bytes user = ask(admin, addDispatcher(kPositionUser, kPositionPassword, psapId, agencyId, groupId));
    ASSERT_EQ(user.size(), sizeof(AddModifyUserConfigMsg)) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(user[offsetof(AddModifyUserConfigMsg, result)]), 0) << serverLog();
    const std::string userId = scalar(f_, [](mysqlpp::Query& q) {
        q << "select user_id from user where user_name=" << mysqlpp::quote << std::string(kPositionUser);
    });
    ASSERT_GT(number(userId), 1) << userId;

    // --- 4. a login's kind comes from the user's stored type ---
    // The state administrator is no dispatcher: neither a software-only
    // position nor a dispatch application lets it in, and the refused
    // connection is not given the file-transfer parameters.
    struct KindCase {
        uint8_t source;
        uint8_t replyGroup, replyId;
        size_t replyLength, resultAt;
        bool wideResult;  // the result a 16-bit word, else a byte
    };
    for (const KindCase& k :
         {KindCase{MSG_PEER_SW_ONLY_GU, MSG_GROUP_SW_ONLY_DISP, 1, kPositionReplyLen, kPositionResultAt, true},
          KindCase{MSG_PEER_DA_OR_GU, MSG_GROUP_USER_LOGON, 0, protoclient::kLoginLength, protoclient::kLoginResultAt,
                   false}}) {
        SCOPED_TRACE("admin logging in with source " + std::to_string(k.source));
        Connection refused = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        ASSERT_TRUE(refused.open());
        ASSERT_TRUE(refused.sendFrame(protoclient::login(k.source, "admin", secrets.at("ADMIN_LOGIN_PASSWORD"))));
        const Bytes reply = nextOf(refused, k.replyGroup, k.replyId);
        ASSERT_EQ(reply.size(), k.replyLength) << serverLog();
        const int result = k.wideResult ? static_cast<int16_t>(in(reply).u16(k.resultAt))
                                        : static_cast<int8_t>(reply[k.resultAt]);
        EXPECT_EQ(result, -84) << serverLog();
        ASSERT_TRUE(refused.sendFrame(fileTransferRequest()));
        EXPECT_TRUE(quietOf(refused, MSG_GROUP_GU_LOAD_RELEASE, 3))
            << "the file-transfer parameters went to a refused login";
    }

    // --- 5. a software-only position gets an id of the pool ---
    {
        Connection position = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        ASSERT_TRUE(position.open());
        // A position's login is answered with its profile, not with 12/0.
        ASSERT_TRUE(position.sendFrame(protoclient::login(MSG_PEER_SW_ONLY_GU, kPositionUser, kPositionPassword)));
        const Bytes profile = nextOf(position, MSG_GROUP_SW_ONLY_DISP, 1);
        ASSERT_EQ(profile.size(), kPositionReplyLen) << serverLog();
        EXPECT_EQ(static_cast<int16_t>(in(profile).u16(kPositionResultAt)), 0) << serverLog();
        const unsigned positionId = in(profile).u16(kPositionIdAt);
        EXPECT_GE(positionId, kPoolFirst);
        EXPECT_LE(positionId, kPoolLast);
        const std::string id = std::to_string(positionId);
        EXPECT_EQ(scalar(f_, "select user_id from sw_only_res_id where res_id=" + id), userId);
        EXPECT_EQ(scalar(f_, "select count(*) from wexl_card where card_id=" + id), "1") << "the position's card";
    }

    // --- 6. a card's secrets go to it only from the address it was given ---
    // The administrator adds a gateway card at this host's own address; a
    // stranger registers with its id from 127.0.0.1, then the card itself
    // from the address it was given.
    Connection card;
    Clock::time_point registered{};
    const std::string systemPassword = secrets.at("SYSTEM_USER_PASSWORD");
    ASSERT_FALSE(systemPassword.empty());
    const std::string cardRow = "select concat(card_ip, ' ', ifnull(confirmed_ip, 'none')) from wexl_card "
                                "where card_id=" + std::to_string(kCard);
    const std::string cardStatus = "select card_status+0 from wexl_card_status where card_id=" + std::to_string(kCard);
    {
        const Bytes stored = ask(admin, addCard(address, psapId, countyId, regionId, agencyId, groupId));
        ASSERT_EQ(stored.size(), sizeof(AddModifyDeviceConfMsg)) << serverLog();
        ASSERT_EQ(static_cast<int8_t>(stored[8]), 0) << serverLog();
        EXPECT_EQ(scalar(f_, cardRow), address + " " + address);

        // Everything the administrator's connection is sent from the
        // stranger's registration on.
        std::vector<Bytes> toAdmin;
        Connection stranger = Connection::connectTo("127.0.0.1", kServerPort, kReadMs, "127.0.0.1");
        ASSERT_TRUE(stranger.open());
        ASSERT_TRUE(stranger.sendFrame(registerCard(countyId, regionId, agencyId)));
        ASSERT_FALSE(nextOf(stranger, MSG_GROUP_BOARD_CONTROL, 0).empty())
            << "the registration ends with the time" << serverLog();
        ASSERT_TRUE(stranger.sendFrame(fileTransferRequest()));
        std::vector<Bytes> received = sentBeforeModeReply(stranger);
        EXPECT_TRUE(std::none_of(received.begin(), received.end(), [](const Bytes& m) {
            return m.size() >= 2 && m[0] == MSG_GROUP_GU_LOAD_RELEASE && m[1] == 3;
        }))
            << "the stranger got the file-transfer parameters";
        EXPECT_FALSE(anyCarries(received, systemPassword));
        // The administrator's download order would carry the same login: the
        // card's radio counts as offline (-9).
        ASSERT_TRUE(admin.sendFrame(aliasDownload()));
        const Bytes download = nextOf(admin, 23, 4, &toAdmin);
        ASSERT_EQ(download.size(), aliasDownload().size()) << serverLog();
        EXPECT_EQ(static_cast<int16_t>(in(download).u16(kDownloadResultAt)), -9) << serverLog();
        received = sentBeforeModeReply(stranger);
        EXPECT_FALSE(anyCarries(received, systemPassword)) << "a frame to the stranger holds the system password";
        EXPECT_EQ(scalar(f_, cardRow), address + " " + address)
            << "the stranger's address becomes neither the card's address nor its confirmed one";
        stranger.close();

        // The card from the address it was given is answered.
        card = Connection::connectTo(address, kServerPort, kReadMs, address);
        ASSERT_TRUE(card.open());
        ASSERT_TRUE(card.sendFrame(registerCard(countyId, regionId, agencyId)));
        ASSERT_FALSE(nextOf(card, MSG_GROUP_BOARD_CONTROL, 0).empty())
            << "the registration ends with the time" << serverLog();
        registered = Clock::now();
        const Bytes login = ask(card, fileTransferRequest());
        ASSERT_EQ(login.size(), kFileTransferReplyLen) << serverLog();
        EXPECT_EQ(in(login).text(kFileTransferUserAt, 16), "wexl");
        EXPECT_EQ(in(login).text(kFileTransferPasswordAt, 16), systemPassword);

        // The administrator, logged in throughout, hears of the card at its
        // own address; the stranger's is named only by the alarms that say
        // where the card was reached from and that the address awaits the
        // operator's confirmation, never as the card's address.
        drain(admin, toAdmin);
        EXPECT_TRUE(anyCarries(toAdmin, address)) << toAdmin.size() << " frames" << serverLog();
        std::vector<Bytes> notices;
        std::copy_if(toAdmin.begin(), toAdmin.end(), std::back_inserter(notices), [](const Bytes& m) {
            return !(m.size() >= 2 && m[0] == MSG_GROUP_INDICATIONS && m[1] == 14);
        });
        EXPECT_EQ(naming(notices, "127.0.0.1"), "") << "frames to the administrator naming the stranger's address"
                                                     << serverLog();
        EXPECT_TRUE(anyCarries(toAdmin, "reports the new IP address <127.0.0.1>, which awaits an operator's "
                                        "confirmation; its address stays <" + address + ">"))
            << naming(toAdmin, "127.0.0.1");
    }

    // --- 7. the administrator's session reaches the registration history ---
    ASSERT_TRUE(admin.sendFrame(protoclient::logout(MSG_PEER_ACP, "admin", kLogoutLen)));
    admin.close();
    const std::string sessions = "select count(*) from omc_registration_history where user_id=1 and app_type=" +
                                 std::to_string(kAcpSession);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string recorded = scalar(f_, sessions);
    while (number(recorded) < 1 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        recorded = scalar(f_, sessions);
    }
    EXPECT_GE(number(recorded), 1) << recorded << serverLog();

    // --- 8. the registered card stays, silent, past the default login time ---
    {
        const auto held = registered + std::chrono::seconds(kDefaultLoginSeconds + 5) - Clock::now();
        EXPECT_FALSE(card.waitClosed(static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(held).count()))))
            << "the card's connection was closed" << serverLog();
        EXPECT_EQ(scalar(f_, cardStatus), "1") << "the card is still connected" << serverLog();
        EXPECT_EQ(testfs::content(f_.var + "/feldrund.log").find("connection from " + address + " socket"),
                  std::string::npos)
            << serverLog();
    }

    // --- 9. a stranger does not take the place of the card registered at its address ---
    {
        Connection stranger = Connection::connectTo("127.0.0.1", kServerPort, kReadMs, "127.0.0.1");
        ASSERT_TRUE(stranger.open());
        ASSERT_TRUE(stranger.sendFrame(registerCard(countyId, regionId, agencyId)));
        std::vector<Bytes> answer;
        EXPECT_FALSE(nextOf(stranger, MSG_GROUP_BOARD_CONTROL, kCardRefused, &answer).empty())
            << "the registration is refused" << serverLog();
        drain(stranger, answer);
        EXPECT_FALSE(anyOf(answer, MSG_GROUP_BOARD_CONTROL, 0)) << "the stranger was given the time" << serverLog();
        stranger.close();
        const std::string refused =
            lineWith(testfs::content(f_.var + "/feldrund.log"),
                     "registration of card " + std::to_string(kCard) + " from 127.0.0.1 socket ");
        EXPECT_NE(refused.find(" refused: the card is registered from its confirmed address " + address),
                  std::string::npos)
            << refused << serverLog();
        EXPECT_EQ(scalar(f_, cardRow), address + " " + address);
        // The card keeps its connection and its rights.
        const Bytes login = ask(card, fileTransferRequest());
        ASSERT_EQ(login.size(), kFileTransferReplyLen) << "the card lost its place" << serverLog();
        EXPECT_EQ(in(login).text(kFileTransferPasswordAt, 16), systemPassword);
        EXPECT_EQ(scalar(f_, cardStatus), "1") << serverLog();
    }

    // --- 10. the card moves; the new address is its own once the administrator gives it ---
    {
        // The card leaves its old address; the server has seen it go before
        // it registers from the new one.
        const auto offline = [&] {
            const auto until = Clock::now() + std::chrono::seconds(10);
            std::string status = scalar(f_, cardStatus);
            while (status != "2" && Clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                status = scalar(f_, cardStatus);
            }
            return status == "2";
        };
        card.close();
        ASSERT_TRUE(offline()) << scalar(f_, cardStatus) << serverLog();
        const std::string moved = "10.213.90.3";
        const ExtraAddress onHost(moved, f_.work + "/ip-addr.out");
        ASSERT_TRUE(onHost.added()) << testfs::content(f_.work + "/ip-addr.out");

        // From the new address the card registers, without its secrets; the
        // address awaits the operator.
        Connection there = Connection::connectTo(address, kServerPort, kReadMs, moved);
        ASSERT_TRUE(there.open());
        ASSERT_TRUE(there.sendFrame(registerCard(countyId, regionId, agencyId)));
        ASSERT_FALSE(nextOf(there, MSG_GROUP_BOARD_CONTROL, 0).empty())
            << "the registration ends with the time" << serverLog();
        ASSERT_TRUE(there.sendFrame(fileTransferRequest()));
        std::vector<Bytes> received = sentBeforeModeReply(there);
        EXPECT_FALSE(anyOf(received, MSG_GROUP_GU_LOAD_RELEASE, 3)) << "file-transfer parameters at an address "
                                                                      "no operator confirmed";
        EXPECT_FALSE(anyCarries(received, systemPassword));
        EXPECT_EQ(scalar(f_, cardRow), address + " " + address);
        const std::string awaits = "reports the new IP address <" + moved +
                                   ">, which awaits an operator's confirmation; its address stays <" + address + ">";
        EXPECT_EQ(scalar(f_,
                         [&](mysqlpp::Query& q) {
                             q << "select count(*) from wexl_alarms where alarm_type=17 and card_id=" << kCard
                               << " and locate(" << mysqlpp::quote << awaits << ", alarm_description) > 0";
                         }),
                  "1")
            << serverLog();

        // The administrator gives the card its new address (modify device).
        Connection tool = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        ASSERT_TRUE(tool.open());
        const Bytes again = ask(tool, protoclient::login(MSG_PEER_ACP, "admin", secrets.at("ADMIN_LOGIN_PASSWORD")));
        ASSERT_EQ(again.size(), protoclient::kLoginLength) << serverLog();
        ASSERT_EQ(static_cast<int8_t>(again[protoclient::kLoginResultAt]), 0) << serverLog();
        ASSERT_FALSE(nextOf(tool, MSG_GROUP_ROUTING_DATA, 22).empty()) << serverLog();
        const Bytes changed =
            ask(tool, addCard(moved, psapId, countyId, regionId, agencyId, groupId, kModifyDevice));
        ASSERT_EQ(changed.size(), sizeof(AddModifyDeviceConfMsg)) << serverLog();
        EXPECT_EQ(static_cast<int8_t>(changed[8]), 0) << serverLog();
        ASSERT_TRUE(tool.sendFrame(protoclient::logout(MSG_PEER_ACP, "admin", kLogoutLen)));
        tool.close();
        EXPECT_EQ(scalar(f_, cardRow), moved + " " + moved);

        // At its next registration the card is the card again.
        ASSERT_TRUE(there.sendFrame(registerCard(countyId, regionId, agencyId)));
        ASSERT_FALSE(nextOf(there, MSG_GROUP_BOARD_CONTROL, 0).empty())
            << "the registration ends with the time" << serverLog();
        const Bytes login = ask(there, fileTransferRequest());
        ASSERT_EQ(login.size(), kFileTransferReplyLen) << serverLog();
        EXPECT_EQ(in(login).text(kFileTransferPasswordAt, 16), systemPassword);
        there.close();
        ASSERT_TRUE(offline()) << scalar(f_, cardStatus) << serverLog();

        // From the old address it is a stranger now.
        Connection old = Connection::connectTo(address, kServerPort, kReadMs, address);
        ASSERT_TRUE(old.open());
        ASSERT_TRUE(old.sendFrame(registerCard(countyId, regionId, agencyId)));
        ASSERT_FALSE(nextOf(old, MSG_GROUP_BOARD_CONTROL, 0).empty())
            << "the registration ends with the time" << serverLog();
        ASSERT_TRUE(old.sendFrame(fileTransferRequest()));
        received = sentBeforeModeReply(old);
        EXPECT_FALSE(anyOf(received, MSG_GROUP_GU_LOAD_RELEASE, 3)) << "file-transfer parameters at the old address";
        EXPECT_FALSE(anyCarries(received, systemPassword));
        EXPECT_EQ(scalar(f_, cardRow), moved + " " + moved);
    }

    // --- 11. wrong passwords lock nobody out of another address, guessing addresses are held back, and refused
    // logins cost the database nothing ---
    {
        const std::string adminPassword = secrets.at("ADMIN_LOGIN_PASSWORD");
        auto loginFrom = [&](const std::string& source, const char* user, const std::string& password) {
            Connection c = Connection::connectTo("127.0.0.1", kServerPort, kReadMs, source);
            if (!c.open() || !c.sendFrame(protoclient::login(MSG_PEER_ACP, user, password))) return 99;
            const Bytes reply = nextOf(c, MSG_GROUP_USER_LOGON, 0);
            const int result =
                reply.size() == protoclient::kLoginLength ? static_cast<int8_t>(reply[protoclient::kLoginResultAt]) : 99;
            if (result == 0) c.sendFrame(protoclient::logout(MSG_PEER_ACP, user, kLogoutLen));
            return result;
        };
        // A stranger registered as the card from its old address is no card:
        // its short connects (0/21) are not handled, the right password's
        // neither.
        Connection stranger = Connection::connectTo(address, kServerPort, kReadMs, address);
        ASSERT_TRUE(stranger.open());
        ASSERT_TRUE(stranger.sendFrame(registerCard(countyId, regionId, agencyId)));
        ASSERT_FALSE(nextOf(stranger, MSG_GROUP_BOARD_CONTROL, 0).empty()) << serverLog();
        ASSERT_TRUE(stranger.sendFrame(shortConnect("admin", adminPassword)));
        EXPECT_FALSE(anyOf(sentBeforeModeReply(stranger), 0, 21)) << serverLog();
        stranger.close();
        // Through the card at its confirmed address, a console's wrong
        // passwords in short connects lock the administrator there after three.
        const std::string cardAddress = "10.213.90.3";
        const ExtraAddress onHost(cardAddress, f_.work + "/ip-addr-11.out");
        ASSERT_TRUE(onHost.added()) << testfs::content(f_.work + "/ip-addr-11.out");
        Connection card = Connection::connectTo(address, kServerPort, kReadMs, cardAddress);
        ASSERT_TRUE(card.open());
        ASSERT_TRUE(card.sendFrame(registerCard(countyId, regionId, agencyId)));
        ASSERT_FALSE(nextOf(card, MSG_GROUP_BOARD_CONTROL, 0).empty()) << serverLog();
        for (const char* password : {"Wrong-guess1", "Wrong-guess1", "Wrong-guess1", adminPassword.c_str()}) {
            const Bytes answer = ask(card, shortConnect("admin", password));
            ASSERT_EQ(answer.size(), kShortLen) << serverLog();
            EXPECT_EQ(static_cast<int8_t>(answer[kShortResultAt]), password == adminPassword ? -17 : -32)
                << serverLog();
        }
        card.close();
        EXPECT_EQ(loginFrom("127.0.0.1", "admin", adminPassword), 0) << serverLog();

        // Two stranger addresses try five names each (the administrator and
        // four no user has); then the right one from a third address and
        // from the server's own host, while the strangers' are held back.
        for (const char* source : {"127.0.0.21", "127.0.0.22"})
            for (const char* name : {"admin", "ghost1", "ghost2", "ghost3", "ghost4"})
                EXPECT_EQ(loginFrom(source, name, "Wrong-guess1"), -32) << source << " " << name << serverLog();
        EXPECT_EQ(loginFrom("127.0.0.23", "admin", adminPassword), 0) << serverLog();
        EXPECT_EQ(loginFrom("127.0.0.1", "admin", adminPassword), 0) << serverLog();
        EXPECT_EQ(loginFrom("127.0.0.21", "admin", adminPassword), -17) << serverLog();
        EXPECT_EQ(scalar(f_, "select login_failed_counter from wexl.user where user_name='admin'"), "0");

        // Twenty connections from a held-back address send a thousand logins
        // of the position's user; the administrator logs in meanwhile, and
        // the database sees no connection for them.
        const std::string connections =
            "select variable_value from information_schema.global_status where variable_name='CONNECTIONS'";
        const long before = number(scalar(f_, connections));
        std::vector<Connection> flood;
        for (int i = 0; i < 20; ++i) {
            flood.push_back(Connection::connectTo("127.0.0.1", kServerPort, kReadMs, "127.0.0.21"));
            ASSERT_TRUE(flood.back().open());
        }
        for (int round = 0; round < 50; ++round)
            for (Connection& c : flood)
                ASSERT_TRUE(c.sendFrame(protoclient::login(MSG_PEER_ACP, kPositionUser, kPositionPassword)));
        EXPECT_EQ(loginFrom("127.0.0.1", "admin", adminPassword), 0) << serverLog();
        int refused = 0;
        for (Connection& c : flood)
            for (int round = 0; round < 50; ++round) {
                const Bytes reply = nextOf(c, MSG_GROUP_USER_LOGON, 0);
                if (reply.size() == protoclient::kLoginLength &&
                    static_cast<int8_t>(reply[protoclient::kLoginResultAt]) == -17)
                    ++refused;
            }
        EXPECT_EQ(refused, 1000) << serverLog();
        // The two reads of the count each open one.
        EXPECT_LE(number(scalar(f_, connections)) - before, 5);

        const std::string log = testfs::content(f_.var + "/feldrund.log");
        for (const char* line :
             {"address 127.0.0.21: logins held back for 600 s after wrong logins for 5 user names within 600 s",
              "address 127.0.0.22: logins held back for 600 s after wrong logins for 5 user names within 600 s"}) {
            const std::string found = lineWith(log, line);
            EXPECT_FALSE(found.empty()) << line << serverLog();
            EXPECT_EQ(found.find("CRITICAL"), std::string::npos) << found;
        }
        EXPECT_EQ(log.find("(user locked)"), std::string::npos) << serverLog();
    }

    // --- 12. stop; MariaDB started alone has the settings of its option file ---
    stopAndExpectEnded("stop-1.out");
    if (HasFatalFailure()) return;
    EXPECT_NE(testfs::content(f_.var + "/feldrund.log").find("stopped (SIGABRT received) in "), std::string::npos)
        << serverLog();

    const Outcome alone = startDatabaseAlone(f_);
    ASSERT_EQ(alone.status, 0) << alone.output;
    in_addr site{};
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &site), 1) << address;
    EXPECT_EQ(scalar(f_, "select concat_ws(' ', @@server_id, @@gtid_domain_id, @@auto_increment_increment, "
                         "@@auto_increment_offset, @@slave_net_timeout, @@log_slave_updates + 0, @@log_bin + 0)"),
              std::to_string(ntohl(site.s_addr)) + " 1 2 1 10 0 1");
    expectDatabaseConfined(secrets.at("WEXLADMIN_PASSWORD"));
    // Every password of the tool changed, as an operator would: the next run
    // keeps them (and the server starts with the new application password).
    struct Change {
        const char* command;
        const char* user;
        const char* secret;  // its first value in the secrets
        const char* fresh;
    };
    const Change changes[] = {{"db_pass_update", "wexl", "WEXL_PASSWORD", "New-wexl-pw1"},
                              {"db_pass_update", "replicuser", "REPLICUSER_PASSWORD", "New-repl-pw2"},
                              {"db_pass_update", "wexladmin", "WEXLADMIN_PASSWORD", kAdminPasswordByTool},
                              {"sys_pass_update", "wexl", "SYSTEM_USER_PASSWORD", "New-sys-pw4"}};
    for (const Change& c : changes) {
        const std::string fresh = c.fresh;
        const Outcome changed =
            runCommand(f_, {c.command, "-uname", c.user}, std::string("adm-") + c.command + "-" + c.user + ".out",
                       "feldrundadm", {}, secrets.at(c.secret) + "\n" + fresh + "\n" + fresh + "\n");
        ASSERT_EQ(changed.status, 0) << c.command << " " << c.user << ":\n" << changed.output;
    }
    // An older installation's accounts for any host go on the next run.
    scalar(f_, "create user 'wexladmin'@'%' identified by 'planted'");
    scalar(f_, "grant all privileges on *.* to 'wexladmin'@'%' with grant option");
    // The state an earlier release left (schema 2.2.0): the replication
    // account for any host only, with the password the tool gave it, the
    // audio key column 64 bytes wide, no record of schema changes.
    scalar(f_, "drop user 'replicuser'@'localhost', 'replicuser'@'127.0.0.1'");
    scalar(f_, std::string("create user 'replicuser'@'%' identified by '") + changes[1].fresh + "'");
    scalar(f_, "grant replication slave on *.* to 'replicuser'@'%'");
    scalar(f_, "alter table wexl.audio_encryption_key modify audio_enc_key varbinary(64) not null default ''");
    scalar(f_, "update wexl.wexl_config set db_version='2.2.0'");
    scalar(f_, "delete from wexl.schema_migrations");
    const std::string before = scalar(f_, "select @@global.gtid_binlog_pos");
    const uint64_t lastBefore = std::strtoull(before.substr(before.rfind('-') + 1).c_str(), nullptr, 10);
    ASSERT_GT(lastBefore, 0u) << before;
    const Outcome stopAlone = runCommand(f_, {"stop"}, "stop-alone.out");
    ASSERT_EQ(stopAlone.status, 0) << stopAlone.output;

    // --- 13. a second run from the same data ---
    // The database's account swapped its file folder for a link to a folder
    // of root's meanwhile: the run takes the link away and leaves the folder.
    const std::string victim = "/opt/feldrund-victim";
    std::filesystem::remove_all(victim);
    ASSERT_EQ(mkdir(victim.c_str(), 0755), 0) << std::strerror(errno);
    testfs::writeFile(victim + "/keep", "keep");
    const std::string files = f_.var + "/mariadb/files";
    ASSERT_EQ(testproc::runToEnd({"runuser", "-u", "mysql", "--", "mv", files, files + ".planted"},
                                 f_.work + "/plant.out"),
              0)
        << testfs::content(f_.work + "/plant.out");
    ASSERT_EQ(testproc::runToEnd({"runuser", "-u", "mysql", "--", "ln", "-s", victim, files}, f_.work + "/plant.out"), 0)
        << testfs::content(f_.work + "/plant.out");
    const Outcome second = runCommand(f_, {}, "run-2.out");
    ASSERT_EQ(second.status, 0) << second.output << serverLog();
    {
        struct stat st {};
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << "the run changed the link's target";
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(testfs::content(victim + "/keep"), "keep");
        ASSERT_EQ(lstat(files.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << "a folder of its own again";
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::filesystem::remove_all(victim);
    }
    // Run again, the run command writes nothing into the binary log: a pair's
    // peer would replay it. What follows the first run there is the server's
    // own start-up work; the first run's vault rows show what its writes
    // look like in the log.
    bool vaultRows = false;
    for (const auto& [sequence, text] : binlogTransactions(f_)) {
        ASSERT_NE(sequence, 0u) << text;
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (sequence <= lastBefore) {
            vaultRows = vaultRows || lower.find("vault") != std::string::npos;
            continue;
        }
        for (const char* written :
             {"vault", "omc_server_ip", "create ", "alter user", "grant ", "insert ignore", "user_password", "flush "})
            EXPECT_EQ(lower.find(written), std::string::npos)
                << "the transaction of GTID sequence " << sequence << " names \"" << written << "\"";
    }
    EXPECT_TRUE(vaultRows) << "the first run's vault rows are in the binary log";
    EXPECT_EQ(activeAddress(second), address);
    // What the run migrated, in its own output; the database as it was in a
    // safety dump that db_restore offers.
    for (const char* line :
         {"      schema 2.2.0 → 2.3.0: audio key columns widened\n",
          "      account replicuser: hosts localhost, 127.0.0.1 (was %), password kept (not the first one of the "
          "secrets: changed with feldrundadm db_pass_update)\n",
          "      account wexladmin: hosts localhost, 127.0.0.1 (was 127.0.0.1, localhost, %), password kept",
          "      schema 2.2.0 found: the database as it was is saved to "})
        EXPECT_NE(second.output.find(line), std::string::npos) << line << "\n" << second.output;
    EXPECT_EQ(scalar(f_, "select concat(db_version, ' ', (select count(*) from wexl.schema_migrations)) from "
                         "wexl.wexl_config"),
              std::string(schemaversion::kCurrent) + " " + std::to_string(schemaversion::migrations().size()));
    EXPECT_EQ(scalar(f_, "select column_type from information_schema.columns where table_schema='wexl' and "
                         "table_name='audio_encryption_key' and column_name='audio_enc_key'"),
              "varbinary(128)");
    std::string dump;
    {
        const std::string saved = "saved to ";
        const size_t at = second.output.find(saved);
        ASSERT_NE(at, std::string::npos) << second.output;
        dump = second.output.substr(at + saved.size(), second.output.find(' ', at + saved.size()) - at - saved.size());
        struct stat dumpStat {};
        ASSERT_EQ(stat(dump.c_str(), &dumpStat), 0) << dump;
        EXPECT_EQ(dumpStat.st_mode & 0777, 0600u) << dump;
        EXPECT_NE(testfs::content(dump).find("-- Dump completed"), std::string::npos) << dump;
    }
    EXPECT_NE(testfs::content(f_.var + "/setup.log").find("ninja: no work to do"), std::string::npos)
        << "nothing rebuilt:\n" << second.output;
    EXPECT_EQ(testfs::content(f_.var + "/secrets"), secretsText) << "the passwords of the installation stay";
    EXPECT_EQ(scalar(f_, groupIdOfName), std::to_string(groupId)) << "the data stays";
    expectActiveMode(address);
    {
        // The updated server serves the administrator's login.
        Connection again = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        ASSERT_TRUE(again.open());
        const Bytes reply = ask(again, protoclient::login(MSG_PEER_ACP, "admin", secrets.at("ADMIN_LOGIN_PASSWORD")));
        ASSERT_EQ(reply.size(), protoclient::kLoginLength) << serverLog();
        EXPECT_EQ(static_cast<int8_t>(reply[protoclient::kLoginResultAt]), 0) << serverLog();
    }
    EXPECT_EQ(scalar(f_, kAccountsQuery), kLocalAccounts) << "the account for any host is dropped";
    // The passwords the tool set are still the ones that work.
    for (const Change& c : changes) {
        if (std::string(c.command) != "db_pass_update") continue;
        EXPECT_TRUE(databaseLogin(c.user, c.fresh)) << c.user << ": the new password";
        EXPECT_FALSE(databaseLogin(c.user, secrets.at(c.secret))) << c.user << ": the old password";
    }
    const Outcome toolAfter = runCommand(f_, {"show_server_sites_table"}, "adm-2.out", "feldrundadm");
    EXPECT_EQ(toolAfter.status, 0) << "the tool reads the administration password from the vault:\n"
                                   << toolAfter.output;
    const std::string shadowHash = [] {
        std::istringstream lines(testfs::content("/etc/shadow"));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("wexl:", 0) == 0) return line.substr(5, line.find(':', 5) - 5);
        return std::string();
    }();
    ASSERT_FALSE(shadowHash.empty());
    EXPECT_EQ(std::string(crypt(changes[3].fresh, shadowHash.c_str())), shadowHash) << "the new system password";
    EXPECT_NE(std::string(crypt(secrets.at("SYSTEM_USER_PASSWORD").c_str(), shadowHash.c_str())), shadowHash);
    // The download account's first password back for the tests after this
    // one, which log in with the password of the secrets.
    EXPECT_EQ(runProgram(f_, {"/usr/sbin/chpasswd"}, "chpasswd.out", {},
                         "wexl:" + secrets.at("SYSTEM_USER_PASSWORD") + "\n")
                  .status,
              0);

    // --- 14. a database that a later release updated is refused: nothing written ---
    scalar(f_, "update wexl.wexl_config set db_version='9.0.0'");
    const std::string logBefore = testfs::content(f_.var + "/feldrund.log");
    const Outcome newer = runCommand(f_, {}, "run-newer.out");
    EXPECT_NE(newer.status, 0) << newer.output;
    for (const char* text : {"the database holds schema 9.0.0, newer than this release's 2.3.0",
                             "does not use a database that a later release updated; nothing was written",
                             "roll back as docs/server.md says"})
        EXPECT_NE(newer.output.find(text), std::string::npos) << text << "\n" << newer.output;
    EXPECT_EQ(scalar(f_, "select db_version from wexl.wexl_config"), "9.0.0");
    EXPECT_EQ(testfs::content(f_.var + "/feldrund.log"), logBefore) << "the running server was left alone";
    scalar(f_, "update wexl.wexl_config set db_version='2.3.0'");

    // --- 15. a roll-back's restore loads the update's safety dump as it is ---
    const Outcome restored = runCommand(f_, {"restore", dump}, "run-restore.out");
    ASSERT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(scalar(f_, "select db_version from wexl.wexl_config"), "2.2.0");
    EXPECT_EQ(scalar(f_, "select column_type from information_schema.columns where table_schema='wexl' and "
                         "table_name='audio_encryption_key' and column_name='audio_enc_key'"),
              "varbinary(64)");
    EXPECT_FALSE(Connection::connectTo("127.0.0.1", kServerPort, 1000).open()) << "the server is stopped";
    // This release run again migrates it again.
    const Outcome third = runCommand(f_, {}, "run-3.out");
    ASSERT_EQ(third.status, 0) << third.output << serverLog();
    EXPECT_NE(third.output.find("      schema 2.2.0 → 2.3.0: audio key columns widened\n"), std::string::npos)
        << third.output;
    expectActiveMode(address);

    // --- 16. an account refusing the vault's password fails the run, with the remedy ---
    for (const char* host : {"127.0.0.1", "localhost"})
        scalar(f_, std::string("alter user 'wexladmin'@'") + host + "' identified by 'Not-the-vault-1'");
    const Outcome denied = runCommand(f_, {}, "run-denied.out");
    EXPECT_EQ(denied.status, 1) << denied.output;
    for (const char* text : {"but its database refuses it: Access denied for user 'wexladmin'@'127.0.0.1'",
                             "The password the vault holds for wexladmin is not the account's in MariaDB"})
        EXPECT_NE(denied.output.find(text), std::string::npos) << text << "\n" << denied.output << serverLog();
    for (const char* host : {"127.0.0.1", "localhost"})
        scalar(f_, std::string("alter user 'wexladmin'@'") + host + "' identified by '" + changes[2].fresh + "'");

    stopAndExpectEnded("stop-2.out");
}

// A file of `text` at `path`, its folders made as needed, all open to everyone
// (as an installation before this one may have left them).
void leaveOpenFile(const std::string& path, const std::string& text)
{
    namespace fs = std::filesystem;
    const fs::path file(path);
    fs::create_directories(file.parent_path());
    fs::permissions(file.parent_path(), fs::perms::all);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(file, fs::perms::all);
}

// The lines of `text` equal to `line`.
size_t linesEqual(const std::string& text, const std::string& line)
{
    std::istringstream lines(text);
    size_t count = 0;
    for (std::string l; std::getline(lines, l);) count += l == line ? 1 : 0;
    return count;
}

// --- the upload account ---

// A configuration file as clients make them: a 128-byte header with the
// version at byte 19 and the install time (big-endian) at 20.
std::string configFile(uint8_t version, uint32_t time, const std::string& tail = "")
{
    std::string data(128, '\0');
    data[19] = static_cast<char>(version);
    const uint32_t be = htonl(time);
    std::memcpy(&data[20], &be, 4);
    return data + tail;
}

const char* const kPackFiles[] = {
    "Main3.twl",        "login.twl",           "resListW.twl",       "timeandDateSettings.twl",
    "logoff.twl",       "changePINNumber.twl", "WelcomeWnd.twl",     "ActivityLogHist.twl",
    "menuWnd.twl",      "Statistics.twl",      "emerStackWnd.twl",   "DisplaySettings.twl",
    "LocalSettings.twl", "Versions.twl",       "RadioCallersList.twl", "EmerAlert.twl",
    "TetraSearchWnd.twl", "TetraDialWnd.twl",  "TRCSearchWnd.twl",   "VIPWnd.twl",
    "TetraPhoneBookWND.twl", "UpdatePhoneBookWND.twl", "PagingGroupWND.twl", "PagingWND.twl",
    "TetraMessagesAndStatusesWnd.twl", "ReceivedSDSAndStatusesWnd.twl", "SpeedDialWND.twl",
    "TetraScanListWnd.twl", "EnterQuitPINWnd.twl", "OtherLanguage.xml",
};

// A 23/9 of the administrator's ACP: begin (1), done (0) or remove (3) of file `id`.
Bytes configFileUpdate(uint8_t operation, uint16_t id, const std::string& user)
{
    Bytes body(155 - 8, 0);
    body[0] = operation;
    body[2] = static_cast<uint8_t>(id >> 8);
    body[3] = static_cast<uint8_t>(id & 0xFF);
    const uint32_t time = htonl(1700000000u);
    std::memcpy(body.data() + 5, &time, 4);
    std::memcpy(body.data() + 9, user.data(), std::min<size_t>(user.size(), 15));
    return protoclient::message(23, 9, MSG_PEER_ACP, MSG_PEER_SERVER, body.data(), body.size());
}

// The result of a 23/9 answer (little-endian at 33); 9999 for no answer.
int configFileResult(const Bytes& m)
{
    if (m.size() < 35) return 9999;
    return static_cast<int16_t>(m[33] | (m[34] << 8));
}

// Begin, then done of file `id`: the result of the done's answer.
int installConfigFile(Connection& admin, uint16_t id)
{
    const Bytes begun = ask(admin, configFileUpdate(1, id, "admin"));
    if (configFileResult(begun) != 0) return 1000 + configFileResult(begun);
    if (!admin.sendFrame(configFileUpdate(0, id, "admin"))) return 9998;
    for (;;) {
        const Bytes m = nextOf(admin, 23, 9);
        if (m.empty()) return 9999;
        if (m.size() > 8 && m[8] == 2) return configFileResult(m);
    }
}

// Refused: a TCP forwarding to the server's port; and sshd allows the
// account no stream-local forwarding (to MariaDB's socket, say) either
// (libssh2 here has no stream-local channel, so sshd's effective settings
// for the account tell).
void expectNoForwarding(SshLogin& login, const std::string& user, const std::string& work)
{
    LIBSSH2_CHANNEL* tcp = libssh2_channel_direct_tcpip(login.session, "127.0.0.1", kServerPort);
    EXPECT_EQ(tcp, nullptr) << user << ": TCP forwarding to port 5062 opened";
    if (tcp != nullptr) libssh2_channel_free(tcp);
    const std::string out = work + "/sshd-T-" + user + ".out";
    unlink(out.c_str());
    ASSERT_EQ(testproc::runToEnd({"/usr/sbin/sshd", "-T", "-C", "user=" + user + ",host=localhost,addr=127.0.0.1"}, out),
              0);
    const std::string settings = testfs::content(out);
    for (const char* line : {"allowstreamlocalforwarding no", "allowtcpforwarding no", "permittunnel no",
                             "allowagentforwarding no", "x11forwarding no", "permittty no"})
        EXPECT_EQ(linesEqual(settings, line), 1u) << user << ": " << line;
}

struct FileState {
    std::string content;
    mode_t mode = 0;
    uid_t owner = 0;
    bool operator==(const FileState& o) const { return content == o.content && mode == o.mode && owner == o.owner; }
};
FileState stateOf(const std::string& path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return {};
    return {testfs::content(path), st.st_mode, st.st_uid};
}

TEST_F(SystemInstall, DownloadAccountFetchesReadOnlyAndNothingElse)
{
    const std::string downloadRoot = f_.var + "/root/home/wexl";
    const std::string block = "/etc/ssh/sshd_config.d/feldrund-download.conf";
    const std::string pairFolder = f_.var + "/root/opt/Calvorin/tpw2600/feldrund/ssh";
    const std::string sshdLog = "\n--- last lines of sshd.log ---\n" +
                                testfs::lastLines(testfs::content(f_.work + "/sshd.log"), 20);
    // The server's key and the tool's dump where older installations kept
    // them, readable by everyone; a release file to download.
    const std::string releaseFile = "versions/R4.8.1/gu_image.bin";
    const std::string release = "release bytes\n";
    leaveOpenFile(downloadRoot + "/.ssh/id_ed25519", "a private key\n");
    leaveOpenFile(downloadRoot + "/DBSync/wexldb.sql", "a dump of the database\n");
    leaveOpenFile(downloadRoot + "/" + releaseFile, release);

    // Twice: the second run changes nothing the first made.
    const Outcome first = runCommand(f_, {}, "run-download-1.out");
    ASSERT_EQ(first.status, 0) << first.output << serverLog();
    const std::string blockText = testfs::content(block);
    const std::string secretsText = testfs::content(f_.var + "/secrets");
    const std::string certificate = testfs::content(f_.var + "/tls/server.pem");
    ASSERT_FALSE(certificate.empty()) << first.output;
    const Outcome second = runCommand(f_, {}, "run-download-2.out");
    ASSERT_EQ(second.status, 0) << second.output << serverLog();
    EXPECT_EQ(testfs::content(block), blockText);
    EXPECT_EQ(testfs::content(f_.var + "/secrets"), secretsText);
    // The database's certificate: made once, of the pair's authority, in use.
    const std::string caFile = f_.var + "/root/opt/Calvorin/tpw2600/feldrund/tls/ca.pem";
    EXPECT_EQ(testfs::content(f_.var + "/tls/server.pem"), certificate) << "made again by the second run";
    EXPECT_EQ(testfs::content(caFile), testfs::content(f_.var + "/pair_ca.pem"));
    EXPECT_EQ(testproc::runToEnd({"openssl", "verify", "-CAfile", caFile, f_.var + "/tls/server.pem"},
                                 f_.var + "/../verify.log"),
              0);
    EXPECT_EQ(scalar(f_, "select concat_ws(' ', @@have_ssl, @@ssl_ca, @@ssl_cert)"),
              "YES " + caFile + " " + f_.var + "/tls/server.pem");

    // --- what the run command made of the host ---
    const passwd* account = getpwnam("wexl");
    ASSERT_NE(account, nullptr) << second.output;
    EXPECT_STREQ(account->pw_shell, "/usr/sbin/nologin");
    EXPECT_EQ(account->pw_dir, downloadRoot);
    // One block for each file account, alike but for the command.
    for (const char* line : {"Match User wexl", "\tForceCommand internal-sftp -R", "Match User wexlupload",
                             "\tForceCommand internal-sftp -d /DbStorageTmp -u 0077 -P symlink,hardlink"})
        EXPECT_EQ(linesEqual(blockText, line), 1u) << line << "\n" << blockText;
    for (const char* line : {"\tAuthorizedKeysFile none", "\tAllowTcpForwarding no",
                             "\tAllowStreamLocalForwarding no", "\tAllowAgentForwarding no",
                             "\tX11Forwarding no", "\tPermitTunnel no", "\tPermitTTY no"})
        EXPECT_EQ(linesEqual(blockText, line), 2u) << line << "\n" << blockText;
    EXPECT_EQ(linesEqual(blockText, "\tChrootDirectory " + downloadRoot), 2u) << blockText;
    // Folder, mode: root's all, none writable by others (sshd's chroot rule).
    const std::vector<std::pair<std::string, mode_t>> folders = {
        {f_.var, 0711},
        {f_.var + "/root", 0755},
        {f_.var + "/root/home", 0755},
        // Others pass through the download root; wexl's group reads what is served.
        {downloadRoot, 0751},
        {downloadRoot + "/versions", 0750},
        {downloadRoot + "/da_versions", 0750},
        {downloadRoot + "/RadioPhoneBook", 0750},
        {downloadRoot + "/RadioAliasDb", 0750},
        {downloadRoot + "/DbStorage", 0750},
        {downloadRoot + "/DbStorageTmp", 0770},
        {downloadRoot + "/.ssh", 0700},
        {downloadRoot + "/DBSync", 0700},
        {pairFolder, 0700},
        {pairFolder + "/id_ed25519", 0600},
        {pairFolder + "/id_ed25519.pub", 0600},
        {f_.var + "/pair_ed25519", 0600},
        {f_.var + "/pair_ca.key", 0600},
        {f_.var + "/pair_ca.pem", 0600},
        {f_.var + "/root/opt/Calvorin/tpw2600/feldrund/tls", 0755},
        {f_.var + "/root/opt/Calvorin/tpw2600/feldrund/tls/ca.pem", 0644},
        {"/root/.ssh", 0700},
        {"/root/.ssh/authorized_keys", 0600},
    };
    for (const auto& [path, mode] : folders) {
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, 0u) << path;
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
    }
    // The pair's key, installed and authorized for root once.
    const std::string key = testfs::content(f_.var + "/pair_ed25519");
    const std::string publicKey = testfs::content(f_.var + "/pair_ed25519.pub");
    ASSERT_NE(key.find("OPENSSH PRIVATE KEY"), std::string::npos);
    ASSERT_EQ(publicKey.rfind("ssh-ed25519 ", 0), 0u) << publicKey;
    EXPECT_EQ(testfs::content(pairFolder + "/id_ed25519"), key);
    EXPECT_EQ(testfs::content(pairFolder + "/id_ed25519.pub"), publicKey);
    // Authorized for the peer only: a single server has none, so no line.
    EXPECT_EQ(testfs::content("/root/.ssh/authorized_keys").find(" feldrund-pair"), std::string::npos);
    struct stat knownHosts{};
    EXPECT_EQ(stat((pairFolder + "/known_hosts").c_str(), &knownHosts), 0) << "the known-hosts file the operator fills";
    for (const char* text : {"downloads: user wexl (the system password): read-only SFTP in ",
                             "this host's ssh host key: 256 SHA256:"})
        EXPECT_NE(second.output.find(text), std::string::npos) << text << "\n" << second.output;

    // --- over sshd: the system password opens read-only SFTP in the download root ---
    const std::string password = testfs::keyValues(secretsText).at("SYSTEM_USER_PASSWORD");
    EXPECT_NE(sshLogin("wexl", password + "x")->error, "") << "a wrong password";
    std::unique_ptr<SshLogin> login = sshLogin("wexl", password);
    ASSERT_EQ(login->error, "") << sshdLog;
    expectNoForwarding(*login, "wexl", f_.work);
    {
        Sftp sftp(*login);
        ASSERT_TRUE(sftp.open()) << login->lastError() << sshdLog;
        EXPECT_EQ(sftp.read("/" + releaseFile).value_or("<not read>"), release);
        const std::set<std::string> top = sftp.list("/").value_or(std::set<std::string>{});
        for (const char* served : {"versions", "da_versions", "RadioPhoneBook", "RadioAliasDb", "DbStorage"})
            EXPECT_EQ(top.count(served), 1u) << served;
        EXPECT_EQ(sftp.realPath("/.."), "/") << "the download root is the session's whole world";

        // Nothing root's, nothing outside the download root.
        for (const char* path : {"/.ssh/id_ed25519", "/DBSync/wexldb.sql", "/etc/passwd", "/etc/shadow",
                                 "/../../../secrets", "/../../../pair_ed25519"})
            EXPECT_FALSE(sftp.read(path)) << path << " was read";
        for (const char* path : {"/.ssh", "/DBSync", "/etc"}) EXPECT_FALSE(sftp.list(path)) << path << " was listed";

        // No upload, no change.
        for (const std::string& path : std::vector<std::string>{"/" + releaseFile, "/versions/R4.8.1/upload.bin",
                                                                 "/DbStorageTmp/cross_busy.data", "/upload.bin"})
            EXPECT_FALSE(sftp.write(path, "uploaded\n")) << path << " was written";
        EXPECT_NE(libssh2_sftp_mkdir(sftp.get(), "/versions/R9", 0755), 0);
        EXPECT_NE(libssh2_sftp_unlink(sftp.get(), ("/" + releaseFile).c_str()), 0);
        EXPECT_NE(libssh2_sftp_rename(sftp.get(), ("/" + releaseFile).c_str(), "/versions/moved.bin"), 0);
        EXPECT_EQ(testfs::content(downloadRoot + "/" + releaseFile), release);
        for (const char* made : {"/versions/R4.8.1/upload.bin", "/DbStorageTmp/cross_busy.data", "/upload.bin",
                                 "/versions/R9", "/versions/moved.bin"}) {
            struct stat st{};
            EXPECT_NE(stat((downloadRoot + made).c_str(), &st), 0) << made;
        }
    }

    // No command and no shell: what runs is the SFTP server, whatever is asked.
    struct Request {
        const char* what;
        bool terminal;
        const char* command;
        const char* typed;
    };
    for (const Request& r : {Request{"exec id", false, "id", ""}, Request{"shell, id typed", false, "", "id\nexit\n"},
                             Request{"terminal and shell, id typed", true, "", "id\nexit\n"}}) {
        const ChannelOutcome outcome = onChannel(*login, r.terminal, r.command, r.typed);
        ASSERT_TRUE(outcome.opened) << r.what << ": " << login->lastError();
        EXPECT_FALSE(outcome.terminal) << r.what << ": a terminal was granted";
        EXPECT_EQ(outcome.output.find("uid="), std::string::npos) << r.what << ":\n" << outcome.output;
    }
    login.reset();

    // --- a file root below a folder others may write (/tmp): the block without the chroot ---
    // The file root moved there with its vault file, as an operator moves it
    // (a new vault file would give the application account the secrets'
    // first password, no longer that of the vault file left behind).
    const std::string loose = f_.work + "/loose";
    const std::string vaultFile = "/opt/Calvorin/tpw2600/feldrund/bin/vault";
    testfs::writeFile(loose + vaultFile, testfs::content(f_.var + "/root" + vaultFile));
    chmod((loose + vaultFile).c_str(), 0600);
    const Outcome refused = runCommand(f_, {}, "run-loose.out", "run", {"FELDRUND_ROOT=" + loose});
    ASSERT_EQ(refused.status, 0) << refused.output << serverLog();
    EXPECT_EQ(linesEqual(refused.output, "      sshd's chroot refuses the download root " + loose +
                                             "/home/wexl: /tmp is writable by its group or others (mode 1777)"),
              1u)
        << refused.output;
    for (const char* line :
         {"  downloads: user wexl (the system password): read-only SFTP without a chroot (sshd refuses ",
          "  uploads: user wexlupload (its password in ", "none: its password is locked, as sshd refuses the chroot "})
        EXPECT_NE(refused.output.find(line), std::string::npos) << line << "\n" << refused.output;
    const std::string looseBlock = testfs::content(block);
    EXPECT_EQ(looseBlock.find("ChrootDirectory"), std::string::npos) << looseBlock;
    EXPECT_EQ(linesEqual(looseBlock, "\tAllowTcpForwarding no"), 2u) << looseBlock;
    EXPECT_EQ(linesEqual(looseBlock, "\tAllowStreamLocalForwarding no"), 2u) << looseBlock;
    {
        // wexl reads without the chroot, forwards nothing and runs no command.
        std::unique_ptr<SshLogin> plain = sshLogin("wexl", password);
        ASSERT_EQ(plain->error, "") << sshdLog;
        expectNoForwarding(*plain, "wexl", f_.work);
        EXPECT_EQ(onChannel(*plain, false, "id", "").output.find("uid="), std::string::npos);
        Sftp sftp(*plain);
        ASSERT_TRUE(sftp.open());
        EXPECT_FALSE(sftp.write("/tmp/wexl-upload.bin", "uploaded\n")) << "read-only";
        // The upload account has no way in at all.
        const std::string uploadPassword =
            testfs::keyValues(testfs::content(f_.var + "/secrets")).at("UPLOAD_USER_PASSWORD");
        EXPECT_NE(sshLogin("wexlupload", uploadPassword)->error, "") << "wexlupload logged in without a chroot";
    }
    EXPECT_FALSE(activeAddress(refused).empty());
    stopAndExpectEnded("stop-loose.out");
}

TEST_F(SystemInstall, UploadAccountPlacesConfigurationFilesForTheAdministratorsInstall)
{
    const std::string downloadRoot = f_.var + "/root/home/wexl";
    const std::string uploads = downloadRoot + "/DbStorageTmp";
    const std::string stored = downloadRoot + "/DbStorage";
    const std::string sshdLog = "\n--- last lines of sshd.log ---\n" +
                                testfs::lastLines(testfs::content(f_.work + "/sshd.log"), 20);
    // --- first the host as the release before the upload account left it ---
    const Outcome before = runCommand(f_, {}, "run-upload-0.out");
    ASSERT_EQ(before.status, 0) << before.output << serverLog();
    {
        std::string secretsText = testfs::content(f_.var + "/secrets");
        const size_t line = secretsText.find("UPLOAD_USER_PASSWORD=");
        ASSERT_NE(line, std::string::npos);
        secretsText.erase(line, secretsText.find('\n', line) + 1 - line);
        testfs::writeFile(f_.var + "/secrets", secretsText);
    }
    const std::string publicKey = testfs::content(f_.var + "/pair_ed25519.pub");
    testfs::writeFile("/root/.ssh/authorized_keys", publicKey);
    testfs::writeFile("/etc/ssh/sshd_config.d/feldrund-download.conf",
                      "Match User wexl\n\tChrootDirectory " + downloadRoot +
                          "\n\tForceCommand internal-sftp -R\n\tAllowTcpForwarding no\n\tPermitTTY no\n");
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"sh", "-c", "userdel wexlupload; ! getent group wexlupload || "
                                                                "groupdel wexlupload"},
                                               {"chown", "-R", "root:root", downloadRoot},
                                               {"chmod", "755", downloadRoot, stored, uploads, downloadRoot + "/versions"}})
        ASSERT_EQ(testproc::runToEnd(command, f_.work + "/old-host.out"), 0) << command[0];
    testfs::writeFile(uploads + "/left-by-root.data", "an old upload");
    for (const char* sql : {"delete from wexl.vault where user_name = 'wexlupload'",
                            "grant all privileges on wexl.* to 'wexl'@'127.0.0.1'",
                            "grant all privileges on wexl.* to 'wexl'@'localhost'"})
        scalar(f_, sql);
    EXPECT_EQ(scalar(f_, "select count(*) from wexl.vault where user_name = 'wexlupload'"), "0");

    // --- the run brings it to this release ---
    const Outcome run = runCommand(f_, {}, "run-upload.out");
    ASSERT_EQ(run.status, 0) << run.output << serverLog();
    EXPECT_NE(run.output.find("  uploads: user wexlupload (its password in " + f_.var +
                              "/secrets, given to administrators' clients): SFTP into " + uploads + " only\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("  downloads: user wexl (the system password): read-only SFTP in " + downloadRoot + "\n"),
              std::string::npos)
        << run.output;
    const std::map<std::string, std::string> secrets = testfs::keyValues(testfs::content(f_.var + "/secrets"));
    ASSERT_EQ(secrets.count("UPLOAD_USER_PASSWORD"), 1u);
    const std::string uploadPassword = secrets.at("UPLOAD_USER_PASSWORD");
    const std::string systemPassword = secrets.at("SYSTEM_USER_PASSWORD");
    ASSERT_EQ(uploadPassword.size(), 15u);

    // --- the accounts and folders the run made ---
    const passwd* account = getpwnam("wexlupload");
    ASSERT_NE(account, nullptr);
    EXPECT_STREQ(account->pw_shell, "/usr/sbin/nologin");
    EXPECT_EQ(account->pw_dir, downloadRoot);
    // getgrnam answers in one static record: each gid is copied at once.
    const group* named = getgrnam("wexlupload");
    ASSERT_NE(named, nullptr);
    const gid_t uploadGid = named->gr_gid;
    named = getgrnam("wexl");
    ASSERT_NE(named, nullptr);
    const gid_t downloadGid = named->gr_gid;
    EXPECT_EQ(account->pw_gid, uploadGid);
    struct Folder {
        std::string path;
        mode_t mode;
        gid_t group;
    };
    for (const Folder& folder : {Folder{downloadRoot, 0751, downloadGid}, Folder{downloadRoot + "/versions", 0750, downloadGid},
                                 Folder{stored, 0750, downloadGid}, Folder{uploads, 0770, uploadGid}}) {
        struct stat st{};
        ASSERT_EQ(lstat(folder.path.c_str(), &st), 0) << folder.path;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder.path;
        EXPECT_EQ(st.st_uid, 0u) << folder.path;
        EXPECT_EQ(st.st_gid, folder.group) << folder.path;
        EXPECT_EQ(st.st_mode & 07777, folder.mode) << folder.path;
    }
    EXPECT_EQ(scalar(f_, "select count(*) from wexl.vault where user_name = 'wexlupload' and user_type = 2"), "1");
    EXPECT_EQ(testfs::content(uploads + "/left-by-root.data"), "an old upload") << "what stands there stays";
    // A single server's database listens on loopback only.
    EXPECT_EQ(scalar(f_, "select @@global.bind_address"), "127.0.0.1");
    {
        const std::string address = activeAddress(run);
        ASSERT_FALSE(address.empty());
        const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in site{};
        site.sin_family = AF_INET;
        site.sin_port = htons(3306);
        inet_pton(AF_INET, address.c_str(), &site.sin_addr);
        EXPECT_NE(connect(sock, reinterpret_cast<sockaddr*>(&site), sizeof(site)), 0)
            << "MariaDB answers at the site address " << address;
        close(sock);
    }
    EXPECT_EQ(testfs::content("/root/.ssh/authorized_keys").find("feldrund-pair"), std::string::npos)
        << "the unrestricted line of the pair's key stays without a peer";
    for (const char* host : {"127.0.0.1", "localhost"})
        EXPECT_EQ(scalar(f_, [host](mysqlpp::Query& q) {
                      q << "select group_concat(privilege_type order by privilege_type) from "
                           "information_schema.schema_privileges where table_schema = 'wexl' and grantee = "
                        << mysqlpp::quote << ("'wexl'@'" + std::string(host) + "'");
                  }),
                  "DELETE,INSERT,SELECT,UPDATE")
            << host;

    // --- the administrator's ACP gets the upload account at login ---
    Connection admin = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
    ASSERT_TRUE(admin.open());
    const std::string adminPassword = secrets.at("ADMIN_LOGIN_PASSWORD");
    const Bytes accepted = ask(admin, protoclient::login(MSG_PEER_ACP, "admin", adminPassword));
    ASSERT_EQ(accepted.size(), protoclient::kLoginLength) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(accepted[protoclient::kLoginResultAt]), 0) << serverLog();
    std::vector<Bytes> download;
    ASSERT_FALSE(nextOf(admin, MSG_GROUP_ROUTING_DATA, 22, &download).empty()) << serverLog();
    std::vector<Bytes> logins;
    for (const Bytes& m : download)
        if (m.size() == 45 && m[0] == MSG_GROUP_GU_LOAD_RELEASE && m[1] == 3) logins.push_back(m);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(in(logins[0]).text(13, 16), "wexlupload");
    EXPECT_EQ(in(logins[0]).text(29, 16), uploadPassword);
    EXPECT_FALSE(anyCarries(download, systemPassword)) << "the system password went to the ACP";

    // --- over sshd: SFTP into the upload folder, and nothing else ---
    EXPECT_NE(sshLogin("wexlupload", uploadPassword + "x")->error, "") << "a wrong password";
    std::unique_ptr<SshLogin> login = sshLogin("wexlupload", uploadPassword);
    ASSERT_EQ(login->error, "") << sshdLog;
    expectNoForwarding(*login, "wexlupload", f_.work);
    const ChannelOutcome command = onChannel(*login, true, "id", "");
    EXPECT_FALSE(command.terminal);
    EXPECT_EQ(command.output.find("uid="), std::string::npos) << command.output;
    {
        Sftp sftp(*login);
        ASSERT_TRUE(sftp.open()) << login->lastError() << sshdLog;
        EXPECT_EQ(sftp.realPath("."), "/DbStorageTmp") << "the session starts in the upload folder";
        // Nothing to read or list but its own folder; no writing elsewhere.
        testfs::writeFile(downloadRoot + "/versions/R1/gu.bin", "release");
        testfs::writeFile(stored + "/cross_mute.data", configFile(1, 1));
        for (const char* path : {"/versions/R1/gu.bin", "/DbStorage/cross_mute.data", "/etc/passwd"})
            EXPECT_FALSE(sftp.read(path)) << path << " was read";
        for (const char* path : {"/", "/versions", "/DbStorage", "/.ssh"})
            EXPECT_FALSE(sftp.list(path)) << path << " was listed";
        for (const char* path : {"/upload.bin", "/versions/upload.bin", "/DbStorage/cross_mute.data"})
            EXPECT_FALSE(sftp.write(path, "uploaded\n")) << path << " was written";
        char linkPath[] = "/DbStorageTmp/link";  // the library's macro takes it as char*
        EXPECT_NE(libssh2_sftp_symlink(sftp.get(), "/versions", linkPath), 0) << "a link was made";
        struct stat linked{};
        EXPECT_NE(lstat((uploads + "/link").c_str(), &linked), 0);

        // Every kind of configuration file, as a client uploads it.
        ASSERT_TRUE(sftp.write("/DbStorageTmp/cross_mute.data", configFile(5, 500, "mute")));
        ASSERT_TRUE(sftp.write("/DbStorageTmp/cross_mute_.data", "mute companion"));
        ASSERT_TRUE(sftp.write("/DbStorageTmp/cross_busy.data", configFile(6, 600, "busy")));
        ASSERT_TRUE(sftp.write("/DbStorageTmp/cross_busy_.data", "busy companion"));
        ASSERT_TRUE(sftp.write("acoustic_cross_mute.data", configFile(4, 400)));  // relative: the upload folder
        ASSERT_TRUE(sftp.write("/DbStorageTmp/pagesData.ltc", configFile(7, 700)));
        ASSERT_EQ(libssh2_sftp_mkdir(sftp.get(), "/DbStorageTmp/WAVESPAGE", 0755), 0);
        ASSERT_TRUE(sftp.write("/DbStorageTmp/WAVESPAGE/alert.wav", "RIFF wave"));
        ASSERT_TRUE(sftp.write("/DbStorageTmp/alias_book.csv", "alias,1\n"));
        ASSERT_TRUE(sftp.write("/DbStorageTmp/alias_book_.data", configFile(8, 800)));
        std::string block(52, '\0');
        const uint32_t language = htonl(9);
        std::memcpy(&block[0], &language, 4);
        std::memcpy(&block[4], "English", 7);
        ASSERT_TRUE(sftp.write("/DbStorageTmp/LanguagePackDataA.data", configFile(3, 300, block)));
        ASSERT_EQ(libssh2_sftp_mkdir(sftp.get(), "/DbStorageTmp/LanguagePackA", 0755), 0);
        for (const char* name : kPackFiles) {
            const std::string text = std::string(name) == "OtherLanguage.xml"
                                         ? "<Pack>\r\n  <LanguageName value=\"English\"/>\r\n  <Version value=\"3\"/>\r\n"
                                         : std::string("screen ") + name;
            ASSERT_TRUE(sftp.write(std::string("/DbStorageTmp/LanguagePackA/") + name, text)) << name;
        }
    }
    login.reset();

    // --- the administrator installs each; the uploads move into the store ---
    for (uint16_t id : {1, 2, 3, 4, 5, 6}) EXPECT_EQ(installConfigFile(admin, id), 0) << "file " << id << serverLog();
    const std::vector<std::pair<std::string, std::string>> installed = {
        {"acoustic_cross_mute.data", configFile(4, 400)},
        {"cross_mute.data", configFile(5, 500, "mute")},
        {"cross_mute_.data", "mute companion"},
        {"cross_busy.data", configFile(6, 600, "busy")},
        {"cross_busy_.data", "busy companion"},
        {"pagesData.ltc", configFile(7, 700)},
        {"WAVESPAGE/alert.wav", "RIFF wave"},
        {"alias_book.csv", "alias,1\n"},
        {"alias_book_.data", configFile(8, 800)},
        {"LanguagePackA/Main3.twl", "screen Main3.twl"},
    };
    for (const auto& [name, content] : installed) {
        EXPECT_EQ(testfs::content(stored + "/" + name), content) << name;
        struct stat st{};
        EXPECT_NE(lstat((uploads + "/" + name).c_str(), &st), 0) << name << " stays in the upload folder";
    }
    EXPECT_EQ(scalar(f_, "select concat(language, ' ', version) from wexl.vozo_languages_pack"), "English 3");

    // --- what the uploader may have left changes nothing outside the file root ---
    // On the file root's own file system (a hard link needs it), outside it.
    const std::string victim = "/opt/upload-victim";
    std::filesystem::remove_all(victim);
    ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    testfs::writeFile(victim + "/keep.txt", "root's own\n");
    chmod((victim + "/keep.txt").c_str(), 0600);
    const FileState keep = stateOf(victim + "/keep.txt");
    const auto victimIntact = [&](const std::string& step) {
        EXPECT_TRUE(stateOf(victim + "/keep.txt") == keep) << step << ": the folder outside was touched";
        struct stat st{};
        EXPECT_EQ(lstat(victim.c_str(), &st), 0) << step;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << step;
        for (const char* copy : {"/WAVESPAGE/keep.txt", "/LanguagePackA/keep.txt", "/cross_busy.data"})
            EXPECT_NE(testfs::content(stored + copy), "root's own\n") << step << ": " << copy << " holds the victim";
    };
    // Links and a hard link where uploads go.
    testfs::writeFile(uploads + "/pagesData.ltc", configFile(9, 900));
    ASSERT_EQ(symlink(victim.c_str(), (uploads + "/WAVESPAGE").c_str()), 0);
    EXPECT_NE(installConfigFile(admin, 4), 0) << "a linked wave folder is installed";
    victimIntact("a link as the wave folder");
    ASSERT_EQ(link((victim + "/keep.txt").c_str(), (uploads + "/cross_busy.data").c_str()), 0);
    testfs::writeFile(uploads + "/cross_busy_.data", "busy companion 2");
    EXPECT_NE(installConfigFile(admin, 3), 0) << "a hard link is installed";
    victimIntact("a hard link as an upload");
    unlink((uploads + "/cross_busy.data").c_str());
    testfs::writeFile(uploads + "/LanguagePackDataA.data", testfs::content(stored + "/LanguagePackDataA.data"));
    std::filesystem::remove_all(uploads + "/LanguagePackA");
    ASSERT_EQ(symlink(victim.c_str(), (uploads + "/LanguagePackA").c_str()), 0);
    EXPECT_NE(installConfigFile(admin, 6), 0) << "a linked pack folder is installed";
    victimIntact("a link as the pack folder");

    // The wave folder swapped with a link to the victim while installs run.
    for (int round = 0; round < 10; ++round) {
        std::filesystem::remove_all(uploads + "/WAVESPAGE");
        std::filesystem::remove_all(uploads + "/decoy");  // a link, or the folder swapped to its name
        testfs::writeFile(uploads + "/pagesData.ltc", configFile(10, 1000 + round));
        testfs::writeFile(uploads + "/WAVESPAGE/alert.wav", "RIFF wave " + std::to_string(round));
        ASSERT_EQ(symlink(victim.c_str(), (uploads + "/decoy").c_str()), 0);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop)
                renameat2(AT_FDCWD, (uploads + "/WAVESPAGE").c_str(), AT_FDCWD, (uploads + "/decoy").c_str(),
                          RENAME_EXCHANGE);
        });
        installConfigFile(admin, 4);
        stop = true;
        swapper.join();
        victimIntact("swap round " + std::to_string(round));
    }
    std::filesystem::remove_all(victim);

    // --- a password the tool changes stays out of the binary log ---
    const std::string changed = "Kx7!admin-93";
    // The first test changed it with the tool already, when it ran before.
    const std::string current =
        databaseLogin("wexladmin", kAdminPasswordByTool) ? kAdminPasswordByTool : secrets.at("WEXLADMIN_PASSWORD");
    const Outcome passwordChange = runCommand(f_, {"db_pass_update", "-uname", "wexladmin"}, "db-pass-update.out",
                                              "feldrundadm", {}, current + "\n" + changed + "\n" + changed + "\n");
    ASSERT_EQ(passwordChange.status, 0) << passwordChange.output;
    EXPECT_TRUE(databaseLogin("wexladmin", changed)) << passwordChange.output;
    for (const auto& [sequence, events] : binlogTransactions(f_))
        EXPECT_EQ(events.find(changed), std::string::npos) << "transaction " << sequence << ":\n" << events;
    stopAndExpectEnded("stop-upload.out");

    // --- a file root another account owns is refused before anything is written ---
    const std::string foreign = f_.work + "/foreign-root";
    const std::string target = "/opt/foreign-victim";
    std::filesystem::remove_all(foreign);
    std::filesystem::remove_all(target);
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
    ASSERT_EQ(symlink(target.c_str(), (foreign + "/home").c_str()), 0);
    ASSERT_EQ(lchown((foreign + "/home").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    const Outcome refusedRoot = runCommand(f_, {}, "run-foreign.out", "run", {"FELDRUND_ROOT=" + foreign});
    EXPECT_EQ(refusedRoot.status, 1) << refusedRoot.output;
    EXPECT_NE(refusedRoot.output.find("scripts/run: the file root " + foreign +
                                      " is not root's alone: it is owned by uid 65534, not root."),
              std::string::npos)
        << refusedRoot.output;
    struct stat victimStat{};
    ASSERT_EQ(stat(target.c_str(), &victimStat), 0);
    EXPECT_EQ(victimStat.st_mode & 07777, 0700u);
    EXPECT_EQ(victimStat.st_uid, 0u);
    EXPECT_EQ(victimStat.st_gid, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(target)) << "the run wrote through the link";
    std::filesystem::remove_all(target);
}

// An installation below a folder that MariaDB's user cannot pass, as root's
// home (0700) or a folder of mktemp -d: the run lets others pass through it
// (search only) and says so. Last, as it makes an installation of its own.
TEST_F(SystemInstall, InstallsBelowAFolderTheDatabaseUserCannotPass)
{
    // Whatever an earlier test left running goes first (3306 and 5062 are needed).
    runCommand(f_, {"stop"}, "stop-before-hidden.out");
    const std::string hidden = "/root/feldrund-clone";
    std::filesystem::remove_all(hidden);
    ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0) << std::strerror(errno);
    f_.var = hidden + "/var";
    const Outcome run = runCommand(f_, {}, "run-hidden.out");
    ASSERT_EQ(run.status, 0) << run.output << serverLog();
    EXPECT_NE(run.output.find("      folder " + hidden + ": others may now pass through it (o+x, no listing), so "
                              "that MariaDB's user mysql reaches " + hidden + "/var/mariadb"),
              std::string::npos)
        << run.output;
    struct stat st {};
    ASSERT_EQ(stat(hidden.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0701u) << "search only, no listing";
    EXPECT_FALSE(activeAddress(run).empty());
    expectActiveMode(activeAddress(run));
    stopAndExpectEnded("stop-hidden.out");
    std::filesystem::remove_all(hidden);
}

}  // namespace
