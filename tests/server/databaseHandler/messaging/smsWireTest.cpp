// SMS commands over real TCP through the server's threads, on the throwaway
// database: a card with a modem passes texts from mobile phones (0/23), an
// ACP sends texts out through the modem resource (20/4).
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "liveModel.h"
#include "log.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// The ids are written in host order. The server's maps are keyed in network order, so the lookups
// below wrap them in htons.
constexpr uint16_t kModemCard = 31;  // "North GU", has the modem
constexpr uint16_t kDeskCard = 32;   // "South GU"
constexpr uint16_t kRadio = 101;     // "Fire" on the modem card
constexpr uint16_t kModem = 102;     // the modem resource
constexpr uint16_t kDesk = 201;      // "Desk" on the other card
constexpr uint16_t kSmsUser = 651;
constexpr const char* kNumber = "5551234";
constexpr const char* kPassword = "Pw-4711-secret";
// The 281 bytes end with the number field at 118 to 137, the text from 138, and two bytes at 279
// in which the quota answer carries its wait.
constexpr size_t kSmsLen = 281;

// The 0/23 a card passes on: the number at 118, the text at 138.
Bytes smsText(const std::string& number, const std::string& text)
{
    // Byte 0 stays zero, which with 23 in byte 1 makes the message 0/23. Byte 3 is 1 here, and the
    // answer comes back with that 1 in byte 2.
    Bytes m(kSmsLen, 0);
    m[1] = 23;
    m[3] = 1;
    out(m).text(118, 20, number);
    // The room given is 281 - 138 = 143 bytes, two more than the 141 the answers are read with.
    // The texts sent here are short and leave those last two bytes zero.
    out(m).text(138, m.size() - 138, text);
    return m;
}

// Sets up one ACP and two cards, each on a real TCP connection. The database rows and the server's
// in-memory maps are filled with matching ids, because a text is checked against both. Tests send
// a frame on one connection, then read what arrives on the others and what was stored.
class SmsWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        // These tables are emptied before anything is inserted, so that counts such as the one on
        // sms_registration speak of the running test alone.
        for (const char* t : {"sms_registration", "sms_credits", "sms_authorized_mobiles", "wexl_active_connections"})
            exec(std::string("delete from ") + t);
        // Rows go in from the outside inwards, as each names the id of the one before: region 1,
        // county 10, PSAP 100, then the cards and their resources. The PSAP name is the first half
        // of the names used in texts, such as Lakeside.Fire.
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id, latitude, longitude) values "
             "(100, 'Lakeside', 10, 29.65, -82.32)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire')");
        // The modem card speaks from the address an operator confirmed for it.
        exec("insert into wexl_card (card_id, card_ip, confirmed_ip, psap_id, organization_id) values "
             "(31, '10.0.0.31', '127.0.0.1', 100, 5), (32, '10.0.0.32', null, 100, 5)");
        // Fire and Desk sit on different cards, so connecting them takes a command to both. Card
        // 32 has no confirmed address, which the test of a card away from its address relies on.
        exec("insert into res_element (res_id, res_name, res_type, card_id, sip_phone_num) values "
             "(101, 'Fire', 1, 31, ''), (201, 'Desk', 2, 32, ''), (102, 'Modem', 1, 31, '')");
        exec("insert into wexl_group (group_id, group_name) values (901, 'sms-tests')");
        addUser(kSmsUser, "texter", kPassword, 901);
        // The user reaches the two ends through group 901, so a connect in the user's name is not
        // stopped for lack of rights.
        exec("insert into res_groups (resource_id, group_id) values (101, 901), (201, 901)");
        // This is the one number authorised for every test. 5550000 in the cases below is left out
        // on purpose, and tests that need a second sender insert it themselves.
        exec(std::string("insert into sms_authorized_mobiles (mobile_phone_number) values ('") + kNumber + "')");

        acp_ = connectClient();
        // The server's own descriptor for this connection, not the client's, is the key of
        // clientMap and the socket stored in a card.
        acpSock_ = serverSocketOf(acp_);
        modemCard_ = connectClient();
        modemSock_ = serverSocketOf(modemCard_);
        deskCard_ = connectClient();
        deskSock_ = serverSocketOf(deskCard_);
        {
            // The server's threads are already running and share clientMap, so the entry is
            // changed under its lock.
            CTimedLockGuard guard(common_.clientMapLock);
            ClientData& c = common_.clientMap[acpSock_];
            // The ACP is made logged in by hand, without a login message. Kind 6 is also what its
            // 20/4 requests carry in byte 2, and user 501 is the creator named in the test of
            // another user's connection.
            c.loginKind = 6;
            c.connectedUser.setUserData("alice", 501, 0);
            c.ACPMsgVer.version = 1;
        }
        common_.acpClientSockets.insert(acpSock_);

        CardData& north = card(kModemCard, modemSock_, "North GU", "Lakeside");
        north.sessionParams.radioCall = SessionParam{3, 40};
        CardData& south = card(kDeskCard, deskSock_, "South GU", "Lakeside");
        south.sessionParams.radioCall = SessionParam{3, 40};
        ResRecExt& radio = resource(kRadio, 0, &north, "Fire");
        // With 1 here the connect between the radio and the workstation is accepted. The refusal
        // test sets it to 0.
        radio.connectivityFlags = 1;
        // The type given to the map is one less than res_type in the rows above: 0 for the radio
        // and the modem (1 there), 1 for the desk (2 there).
        resource(kModem, 0, &north, "Modem");
        resource(kDesk, 1, &south, "Desk");
    }
    void TearDown() override
    {
        // Rows that refer to the user and the group go before the user and the group themselves,
        // and all of them before the fixture's own clean-up.
        for (const char* t : {"sms_registration", "sms_credits", "sms_authorized_mobiles", "wexl_active_connections",
                              "wexl_connection_history", "res_groups", "user_groups", "user_info", "user_password"})
            exec(std::string("delete from ") + t);
        // The literals 651 and 901 repeat kSmsUser and the group id from SetUp. Change them
        // together, or rows stay behind for the next test.
        exec("delete from user where user_id = 651");
        exec("delete from wexl_group where group_id = 901");
        WireFixture::TearDown();
    }
    // The fixture's card with an address and a PSAP.
    CardData& card(uint16_t id, int sock, const char* name, const char* psap)
    {
        CardData& c = WireFixture::card(id, sock, name);
        c.cardIp = inet_addr("10.0.0.1") + htonl(id);
        std::strcpy(c.psapName, psap);
        return c;
    }
    // The fixture's resource with its main logical index.
    ResRecExt& resource(uint16_t id, uint8_t type, CardData* c, const char* name)
    {
        ResRecExt& r = WireFixture::resource(id, type, c, name);
        // Index 0 has to exist because the rows put into wexl_active_connections name logical
        // index 0 for both ends.
        r.logicalIndexes[0] = "";
        return r;
    }
    // Writes the registration row a successful login would leave, so a test can go straight to
    // connect and disconnect commands. The 651 is kSmsUser.
    void loggedIn() { exec(std::string("insert into sms_registration (mobile_phone_number, user_id) values ('") +
                           kNumber + "', 651)"); }
    std::string text(const std::string& sql)
    {
        mysqlpp::Query q = raw_.query(sql);
        mysqlpp::StoreQueryResult rows = q.store();
        return rows.empty() ? "<no row>" : std::string(rows[0][0].data(), rows[0][0].length());
    }
    // The answer the modem card gets: 0/23 turned round, the received length.
    std::string answer()
    {
        const Bytes m = nextOf(modemCard_, 0, 23);
        // Returning here keeps the reads below off an empty buffer, and gives a text that no
        // expected answer equals, so the caller's comparison fails and shows it.
        if (m.empty()) return "<none>";
        EXPECT_EQ(m.size(), kSmsLen);
        EXPECT_EQ(m[2], 1);
        EXPECT_EQ(m[3], 0);
        // The check is fixed to kNumber. Tests that send from another number therefore read the
        // frame with nextOf themselves instead of calling this.
        EXPECT_EQ(in(m).text(118, 20), kNumber);
        // 141 bytes from 138 end at 278, just before the two bytes of the wait at 279.
        return in(m).text(138, 141);
    }

    Connection acp_, modemCard_, deskCard_;
    // -1 stands for no connection until SetUp has looked the sockets up.
    int acpSock_ = -1, modemSock_ = -1, deskSock_ = -1;
};

TEST_F(SmsWire, ARightLoginIsAnsweredRegisteredAndAlarmedWithoutThePasswordInTheLog)
{
    // Switches and level are global to the process. They are saved here and put back below, so
    // that later tests do not run with the full trace.
    const TraceSwitchTable savedSwitches = traceSwitches();
    const int savedLevel = _log_level;
    setAllTraceSwitches(1);
    set_log_level(16);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();

    ASSERT_TRUE(modemCard_.sendFrame(smsText(kNumber, std::string("mb#l#texter#") + kPassword)));
    // The answer and the ACP's alarm are both awaited before the capture ends, so that what the
    // server logs while handling the login falls inside it.
    const std::string reply = answer();
    const Bytes alarm = nextOf(acp_, 11, 14);
    // Flushes every open stdio output stream. Text still sitting in a buffer would otherwise be
    // missing from the captured output and the password search would prove less.
    fflush(nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    setTraceSwitches(savedSwitches);
    set_log_level(savedLevel);

    // The checks wait until the capture is over, since a failure message printed during it would
    // be swallowed.
    EXPECT_EQ(reply, "You have succesfully logged in to TPW2600 System");
    EXPECT_FALSE(alarm.empty());
    EXPECT_EQ(number(std::string("select user_id from sms_registration where mobile_phone_number='") + kNumber + "'"),
              kSmsUser);
    EXPECT_EQ(alarms(120), 1);
    EXPECT_EQ(alarmText(120), "SMS GU Name<North GU> GU Id<31>: User <texter> logged in from mobile <5551234>");
    EXPECT_FALSE(out.empty());  // the trace was on
    // An empty trace would pass this search without showing anything, which is why the output is
    // first required to hold something.
    EXPECT_EQ(out.find(kPassword), std::string::npos);
    EXPECT_EQ(err.find(kPassword), std::string::npos);
}

struct AnswerCase {
    const char* name;
    const char* number;
    const char* text;
    bool loggedIn;
    const char* answer;  // nullptr: nothing answered
    // GoogleTest finds this by argument-dependent lookup and prints the case's name. Without it a
    // failure would show the struct as raw bytes.
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};
class SmsAnswers : public SmsWire, public ::testing::WithParamInterface<AnswerCase> {};

// Runs one text through the server and checks that its effect ends with the answer: no command to
// either card, no alarm of a login, connect or disconnect, and no connection on the desk.
TEST_P(SmsAnswers, AreTheTextOnlyAndCommandNothing)
{
    const AnswerCase& k = GetParam();
    if (k.loggedIn) loggedIn();
    ASSERT_TRUE(modemCard_.sendFrame(smsText(k.number, k.text)));
    if (k.answer == nullptr) {
        EXPECT_TRUE(quiet(modemCard_));
    } else {
        // Read directly, because answer() insists on kNumber and one of the cases comes from
        // 5550000.
        const Bytes m = nextOf(modemCard_, 0, 23);
        ASSERT_EQ(m.size(), kSmsLen);
        EXPECT_EQ(in(m).text(138, 141), k.answer);
        EXPECT_TRUE(quiet(modemCard_)) << "one answer only";
    }
    EXPECT_TRUE(quiet(deskCard_));
    // Counts cannot be negative, so a sum of zero means that none of the three alarms was raised.
    EXPECT_EQ(alarms(120) + alarms(121) + alarms(122), 0);
    // The map belongs to the running server, so it is looked at through onHandler. The key is in
    // network order, and at() throws if the resource is missing instead of adding an empty one.
    EXPECT_TRUE(onHandler([&] { return common_.resourceMap.at(htons(kDesk)).connections.empty(); }));
}

// The cases also pin the order of the checks. A malformed text from an unauthorised number gets no
// answer while a well-formed one gets an error, so the form is judged before the sender. An
// unknown command without a session is told so, not that the session expired. Answers are compared
// whole and must match letter for letter.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmsAnswers,
    ::testing::Values(
        AnswerCase{"unauthorisedBadText", "5550000", "hello there", false, nullptr},
        AnswerCase{"unauthorisedGoodText", "5550000", "mb#l#texter#whatever", false, "ERROR: Unauthorized SMS Sender"},
        AnswerCase{"malformed", kNumber, "hello there", false, "Invalid SMS message"},
        AnswerCase{"malformedArgument", kNumber, "mb#c#Lakeside", true, "Invalid SMS message"},
        AnswerCase{"unknownCommand", kNumber, "mb#x#a#b", false, "Unknown SMS message command"},
        AnswerCase{"wrongPassword", kNumber, "mb#l#texter#not-it", false, "ERROR: Incorrect username or password"},
        AnswerCase{"notLoggedIn", kNumber, "mb#c#Lakeside.Fire#Lakeside.Desk", false, "SMS session has expired"},
        AnswerCase{"unknownResource", kNumber, "mb#c#Lakeside.Fire#Lakeside.Nothing", true,
                   "Error: unkown resource Lakeside.Nothing"},
        AnswerCase{"sameResourceTwice", kNumber, "mb#c#Lakeside.Fire#Lakeside.Fire", true, "Error: Invalid connection"},
        AnswerCase{"disconnectSameResource", kNumber, "mb#d#Lakeside.Desk#Lakeside.Desk", true,
                   "Error: Invalid disconnection"},
        AnswerCase{"disconnectNoConnection", kNumber, "mb#d#Lakeside.Fire#Lakeside.Desk", true,
                   "Error: The connection doesn't exist"}),
    [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

// Wrong passwords from one number lock the user for that number only: its
// right password is refused there (and registers nothing), another number
// logs in, and the alarm of the lock names the number.
TEST_F(SmsWire, WrongPasswordsLockTheUserForTheirNumberOnly)
{
    constexpr const char* kSecond = "5559876";
    exec(std::string("insert into sms_authorized_mobiles (mobile_phone_number) values ('") + kSecond + "')");
    // This test sends six texts, five of them from one number. The high quota keeps them from
    // being answered with the quota error instead of the login result.
    common_.sms_actions_quota = 100;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(modemCard_.sendFrame(smsText(kNumber, "mb#l#texter#not-it")));
        // Waiting for each answer makes sure a guess has been dealt with before the next one goes
        // out.
        ASSERT_EQ(answer(), "ERROR: Incorrect username or password") << "guess " << i;
    }
    ASSERT_TRUE(modemCard_.sendFrame(smsText(kNumber, std::string("mb#l#texter#") + kPassword)));
    // The right password is now refused with the same words as a wrong one, so the sender is not
    // told about the lock. The three guesses before it were enough to set it.
    EXPECT_EQ(answer(), "ERROR: Incorrect username or password");
    EXPECT_EQ(number("select count(*) from sms_registration"), 0);
    // The alarm is polled for, as it need not be stored yet when the answer arrives.
    ASSERT_TRUE(eventually([&] { return alarms(159) == 1; }));
    EXPECT_EQ(alarmText(159), std::string("User <texter> has failed to login - user is locked at mobile ") + kNumber);
    // The number with trailing blanks is the same authorised sender, and
    // the same origin: still locked.
    ASSERT_TRUE(modemCard_.sendFrame(smsText(std::string(kNumber) + "     ", std::string("mb#l#texter#") + kPassword)));
    // Not read through answer(), which would compare the returned number with the one without
    // blanks.
    const Bytes padded = nextOf(modemCard_, 0, 23);
    ASSERT_EQ(padded.size(), kSmsLen);
    EXPECT_EQ(in(padded).text(138, 141), "ERROR: Incorrect username or password");
    EXPECT_EQ(number("select count(*) from sms_registration"), 0);

    // The same user and password pass from the second number, which shows that the lock belongs to
    // the pair of user and number.
    ASSERT_TRUE(modemCard_.sendFrame(smsText(kSecond, std::string("mb#l#texter#") + kPassword)));
    const Bytes m = nextOf(modemCard_, 0, 23);
    ASSERT_EQ(m.size(), kSmsLen);
    EXPECT_EQ(in(m).text(138, 141), "You have succesfully logged in to TPW2600 System");
    EXPECT_EQ(number(std::string("select user_id from sms_registration where mobile_phone_number='") + kSecond + "'"),
              kSmsUser);
}

// A number is an origin as an address is: its user who mistypes and then
// logs in is let in, a number that tries five names is held back (its right
// login refused, alarm 159 naming it), and another number is not.
struct SmsStep {
    const char* number;
    std::string user;
    bool right;  // the user's password, or a wrong one
    bool in;     // answered as logged in
};
// The steps of a case run in order against the same server state, so what a step expects depends
// on the ones before it.
struct SmsGuessCase {
    const char* name;
    std::vector<SmsStep> steps;
    const char* hold;  // the text of the hold's alarm; nullptr: no hold
    friend void PrintTo(const SmsGuessCase& c, std::ostream* os) { *os << c.name; }
};
class SmsGuesserRule : public SmsWire, public ::testing::WithParamInterface<SmsGuessCase> {};

constexpr const char* kSecondNumber = "5559876";
// The alarm text is compared as a whole, so the 600 s and the 5 names have to follow the server's
// limits if those change.
constexpr const char* kNumberHeld =
    "Logins from mobile 5551234 are held back for 600 s - wrong logins for 5 user names within 600 s";

TEST_P(SmsGuesserRule, HoldsBackOnlyANumberThatGuesses)
{
    const SmsGuessCase& k = GetParam();
    // Without this row the second number would be turned away as an unauthorised sender, and the
    // case would say nothing about the hold.
    exec(std::string("insert into sms_authorized_mobiles (mobile_phone_number) values ('") + kSecondNumber + "')");
    // A case sends up to seven texts, which must not run into the quota.
    common_.sms_actions_quota = 100;
    int i = 0;
    for (const SmsStep& step : k.steps) {
        // Emptied before each step so that the count below tells about this step alone. In the
        // third case the login of the fifth step would otherwise still be counted when ghost5 is
        // refused.
        exec("delete from sms_registration");
        const std::string text = "mb#l#" + step.user + "#" + (step.right ? kPassword : "not-it");
        ASSERT_TRUE(modemCard_.sendFrame(smsText(step.number, text)));
        const Bytes m = nextOf(modemCard_, 0, 23);
        ASSERT_EQ(m.size(), kSmsLen) << "step " << i;
        EXPECT_EQ(in(m).text(138, 141), step.in ? "You have succesfully logged in to TPW2600 System"
                                                : "ERROR: Incorrect username or password")
            << "step " << i << ": " << step.user << " from " << step.number;
        EXPECT_EQ(number("select count(*) from sms_registration"), step.in ? 1 : 0) << "step " << i;
        ++i;
    }
    // Checked after the last step, since the hold sets in part of the way through a case.
    expectHoldAlarm(k.hold);
}

// In the second case ghost1 to ghost4 and texter make five names, so the right password that
// follows is refused, although texter failed just once and is not locked. In the third, the
// successful login after four names does not clear them: ghost5 is the fifth, and the number is
// held.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmsGuesserRule,
    ::testing::Values(
        SmsGuessCase{"two_typos_then_the_right_password",
                     {{kNumber, "texter", false, false},
                      {kNumber, "texter", false, false},
                      {kNumber, "texter", true, true}},
                     nullptr},
        SmsGuessCase{"five_names_hold_the_number_back",
                     {{kNumber, "ghost1", false, false},
                      {kNumber, "ghost2", false, false},
                      {kNumber, "ghost3", false, false},
                      {kNumber, "ghost4", false, false},
                      {kNumber, "texter", false, false},
                      {kNumber, "texter", true, false},
                      {kSecondNumber, "texter", true, true}},
                     kNumberHeld},
        SmsGuessCase{"unknown_names_count_as_names",
                     {{kNumber, "ghost1", false, false},
                      {kNumber, "ghost2", false, false},
                      {kNumber, "ghost3", false, false},
                      {kNumber, "ghost4", false, false},
                      {kNumber, "texter", true, true},
                      {kNumber, "ghost5", false, false},
                      {kNumber, "texter", true, false}},
                     kNumberHeld}),
    [](const ::testing::TestParamInfo<SmsGuessCase>& i) { return std::string(i.param.name); });

TEST_F(SmsWire, AnExhaustedQuotaTellsTheWaitInMinutesAndSeconds)
{
    // One text per five minutes, so the single row inserted below already uses the quota up.
    common_.sms_actions_quota = 1;
    common_.sms_minutes_quota = 5;
    // The window ends 125 s from now; a second may tick before the handler
    // reads the clock, so a few tries are allowed.
    bool seen = false;
    for (int attempt = 0; attempt < 3 && !seen; ++attempt) {
        // Each try starts from exactly one row with a fresh time: 175 s of the 300 s window are
        // gone, which leaves 125 s, or 2 min and 5 sec.
        exec("delete from sms_credits");
        exec(std::string("insert into sms_credits (mobile_phone_number, time) values ('") + kNumber +
             "', from_unixtime(unix_timestamp() - 175))");
        // The password is wrong, so a login that was tried would be answered with the password
        // error. The quota text shows that the quota is checked first.
        ASSERT_TRUE(modemCard_.sendFrame(smsText(kNumber, "mb#l#texter#whatever")));
        const Bytes m = nextOf(modemCard_, 0, 23);
        ASSERT_EQ(m.size(), kSmsLen);
        // The wait in seconds stands behind the text, at 138 + 141 = 279. If the clock has moved
        // on, it is no longer 125 and the text would differ too, so the try is repeated.
        if (in(m).u16(279) != 125) continue;
        seen = true;
        EXPECT_EQ(in(m).text(138, 141), "ERROR - messages quota reached, try again in 2 min and 5 sec ");
    }
    // If all tries missed the second, the text was never compared. This makes such a run fail
    // instead of passing.
    EXPECT_TRUE(seen);
    EXPECT_EQ(number("select count(*) from sms_registration"), 0);
}

TEST_F(SmsWire, AConnectCommandsBothCardsInTheUsersNameAndRaisesAlarm121)
{
    loggedIn();
    ASSERT_TRUE(modemCard_.sendFrame(smsText(kNumber, "mb#c#Lakeside.Fire#Lakeside.Desk")));
    // The modem card receives two messages on one connection: the command for its radio, read
    // here, and the answer to the sender, read further down.
    const Bytes one = nextOf(modemCard_, 0, 1);
    const Bytes two = nextOf(deskCard_, 0, 1);
    ASSERT_EQ(one.size(), 233u);
    ASSERT_EQ(two.size(), 233u);
    // Each card's command names at 8 the resource on that card. The two ends of the connection
    // stand at 11 and 95, the first name of the text first.
    EXPECT_EQ(in(one).u16(8), kRadio);
    EXPECT_EQ(in(two).u16(8), kDesk);
    EXPECT_EQ(in(one).u16(11), kRadio);
    EXPECT_EQ(in(one).u16(95), kDesk);
    // The name is that of the user registered for the number, not of the ACP user who is logged in
    // at the same time.
    EXPECT_EQ(in(one).text(185, 16), "texter");
    EXPECT_EQ(one[204], 1);
    EXPECT_EQ(one[205], 1);
    EXPECT_EQ(answer(), "SMS successful connection creation");
    EXPECT_FALSE(nextOf(acp_, 11, 14).empty());
    EXPECT_EQ(alarms(121), 1);
    EXPECT_EQ(alarmText(121), "SMS GU Name<North GU> GU Id<31>: A connection between <Lakeside.Fire> and "
                              "<Lakeside.Desk> has been created by user <texter> from mobile <5551234>");
}

TEST_F(SmsWire, ARefusedConnectAnswersTheRuleAndCommandsNothing)
{
    loggedIn();
    common_.resourceMap[htons(kRadio)].connectivityFlags = 0;  // the radio takes no workstation
    // Both names are known and differ, so the text passes the checks of its form and its
    // resources, and the refusal comes from the connection rule.
    ASSERT_TRUE(modemCard_.sendFrame(smsText(kNumber, "mb#c#Lakeside.Desk#Lakeside.Fire")));
    EXPECT_EQ(answer(), "SMS connection creation failed");
    EXPECT_TRUE(quiet(deskCard_));
    EXPECT_EQ(alarms(121), 0);
}

TEST_F(SmsWire, AnotherUsersConnectionNamesItsCreator)
{
    loggedIn();
    // The row connects the same two resources as the text but belongs to user 501, while the
    // number is registered for 651.
    exec("insert into wexl_active_connections (src_res_id, src_res_logical_index, dest_res_id, "
         "dest_res_logical_index, user_id) values (101, 0, 201, 0, 501)");
    ASSERT_TRUE(modemCard_.sendFrame(smsText(kNumber, "mb#d#Lakeside.Fire#Lakeside.Desk")));
    EXPECT_EQ(answer(), "Error: The connection was created by user alice");
    // No 0/0 reaches the desk card, so the other user's connection is left standing.
    EXPECT_TRUE(quiet(deskCard_));
    EXPECT_EQ(alarms(122), 0);
}

TEST_F(SmsWire, TheUsersOwnConnectionIsDisconnectedAtBothCards)
{
    loggedIn();
    // The same row as in the test before, now with the sender's own user id 651, which is what
    // lets the disconnect through.
    exec("insert into wexl_active_connections (src_res_id, src_res_logical_index, dest_res_id, "
         "dest_res_logical_index, user_id) values (101, 0, 201, 0, 651)");
    ASSERT_TRUE(modemCard_.sendFrame(smsText(kNumber, "mb#d#Lakeside.Fire#Lakeside.Desk")));
    // A disconnect is 0/0 where a connect is 0/1. Length, resource at 8 and user name at 185 are
    // the same in both.
    const Bytes one = nextOf(modemCard_, 0, 0);
    const Bytes two = nextOf(deskCard_, 0, 0);
    ASSERT_EQ(one.size(), 233u);
    ASSERT_EQ(two.size(), 233u);
    EXPECT_EQ(in(one).u16(8), kRadio);
    EXPECT_EQ(in(two).u16(8), kDesk);
    EXPECT_EQ(in(one).text(185, 16), "texter");
    EXPECT_EQ(answer(), "SMS disconnection succeeded");
    EXPECT_FALSE(nextOf(acp_, 11, 14).empty());
    EXPECT_EQ(alarms(122), 1);
    EXPECT_EQ(alarmText(122), "SMS GU Name<North GU> GU Id<31>: The connection between <Lakeside.Fire> and "
                              "<Lakeside.Desk> has been disconnected by user <texter> from mobile <5551234>");
}

TEST_F(SmsWire, AnOfflineSideIsNamedAndEndsTheDisconnect)
{
    loggedIn();
    exec("insert into wexl_active_connections (src_res_id, src_res_logical_index, dest_res_id, "
         "dest_res_logical_index, user_id) values (101, 0, 201, 0, 651)");
    // The server now takes the desk card for offline, although its TCP connection stays open.
    common_.cardMap[htons(kDeskCard)].socket = -1;
    ASSERT_TRUE(modemCard_.sendFrame(smsText(kNumber, "mb#d#Lakeside.Fire#Lakeside.Desk")));
    // The first side is commanded before the second is found offline, so one card does get its
    // disconnect even though the whole ends with an error.
    EXPECT_EQ(nextOf(modemCard_, 0, 0).size(), 233u);
    EXPECT_EQ(answer(), "Error: resource Lakeside.Desk is offline");
    // The error is the last word: no success answer follows it.
    EXPECT_TRUE(quiet(modemCard_));
    EXPECT_EQ(alarms(122), 0);
}

TEST_F(SmsWire, ATextFromAnAcpIsNotTaken)
{
    // Number, user and password are the ones that log in through the modem card. The sender being
    // an ACP is what makes the difference.
    ASSERT_TRUE(acp_.sendFrame(smsText(kNumber, std::string("mb#l#texter#") + kPassword)));
    EXPECT_TRUE(quiet(acp_));
    EXPECT_TRUE(quiet(modemCard_));
    EXPECT_EQ(number("select count(*) from sms_registration"), 0);
    EXPECT_EQ(alarms(120), 0);
}

// --- 20/4 ---

Bytes outgoing(uint16_t modem, const std::string& number, const std::string& text)
{
    Bytes m(kSmsLen, 0);
    m[0] = 20;
    m[1] = 4;
    // The sender's kind, 6, goes into byte 2. The reply brings it back in byte 3, as the receiver.
    m[2] = 6;
    m[3] = 1;
    // The request names the modem by resource id, and the server finds the card from it. Number
    // and text sit where 0/23 has them, at 118 and 138.
    out(m).u16(114, modem);
    out(m).text(118, 20, number);
    out(m).text(138, m.size() - 138, text);
    return m;
}

TEST_F(SmsWire, AClientsTextGoesOutThroughTheModemCardAndBack)
{
    ASSERT_TRUE(acp_.sendFrame(outgoing(kModem, "5559876", "Meet at gate 4")));
    const Bytes out = nextOf(modemCard_, 0, 23);
    ASSERT_EQ(out.size(), kSmsLen);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(in(out).u16(114), kModem);
    EXPECT_EQ(out[117], 7);
    EXPECT_EQ(in(out).text(118, 20), "5559876");
    EXPECT_EQ(in(out).text(138, 141), "Meet at gate 4");
    // The client gets its 20/4 back at full length besides the 0/23 that went to the card.
    const Bytes back = nextOf(acp_, 20, 4);
    ASSERT_EQ(back.size(), kSmsLen);
    EXPECT_EQ(back[3], 6);
    EXPECT_TRUE(quiet(deskCard_));
}

TEST_F(SmsWire, AnUnknownModemOnlyAnswersTheClient)
{
    // No resource 999 exists, so there is no card to pass the text to, yet the client still gets a
    // reply of the usual length.
    ASSERT_TRUE(acp_.sendFrame(outgoing(999, "5559876", "hello")));
    const Bytes back = nextOf(acp_, 20, 4);
    ASSERT_EQ(back.size(), kSmsLen);
    EXPECT_EQ(back[3], 6);
    EXPECT_TRUE(quiet(modemCard_));
}

// A text acts in a user's name: a card away from its confirmed address
// relays none.
TEST_F(SmsWire, ACardAwayFromItsConfirmedAddressRelaysNoText)
{
    // The login is complete and right. It has no effect because card 32 has no confirmed address
    // in its row, while card 31 is confirmed for 127.0.0.1.
    ASSERT_TRUE(deskCard_.sendFrame(smsText(kNumber, std::string("mb#l#texter#") + kPassword)));
    EXPECT_TRUE(quiet(deskCard_));
    EXPECT_EQ(number(std::string("select count(*) from sms_registration where mobile_phone_number='") + kNumber + "'"),
              0);
    EXPECT_EQ(alarms(120), 0);
}

TEST_F(SmsWire, AConnectionThatIsNotLoggedInSendsNoText)
{
    // This connection is known to the server but nobody has logged in on it. The modem it names
    // exists, so the missing login is what stops the text, and no reply is sent either.
    Connection stranger = connectClient();
    ASSERT_TRUE(stranger.sendFrame(outgoing(kModem, "5559876", "hello")));
    EXPECT_TRUE(quiet(modemCard_));
    EXPECT_TRUE(quiet(stranger));
}

}  // namespace
