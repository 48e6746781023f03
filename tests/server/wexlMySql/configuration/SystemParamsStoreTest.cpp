/*
 * Stores, changes and removes whole versions and checks that the database ends up with all of a
 * version's rows or exactly as it was before. A message built in memory goes through the store
 * method, which also writes the id and creation time back into it, so the same message then serves
 * as the expected record when the version is read again. Snapshots taken before a refused or
 * failing call are compared with the state after it. Temporary triggers make one chosen statement
 * fail in the middle of an operation. Message id 0 installs a new version and 9 changes an
 * existing one.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "ClientData.h"
#include "msgSystemParams.h"
#include "sysParamsVersionFixture.h"
#include "systemParamsRecords.h"

namespace {

using Msg = WEXLOmcSystemParamsDetailsMsg_Ver4Sub0;

// Leaves the last byte alone, so the field must be zeroed beforehand to be sure of its NUL. Longer
// texts are cut to size - 1 characters.
void put(char* field, size_t size, const std::string& text) { std::strncpy(field, text.c_str(), size - 1); }

RegionalSiteParams site(unsigned id, const std::string& name, const char* proxy)
{
    RegionalSiteParams s{};
    s.regionId = htons(static_cast<uint16_t>(id));
    put(s.name, sizeof(s.name), name);
    put(s.sipProxy, sizeof(s.sipProxy), proxy);
    return s;
}

// A whole version as a configuration client sends it. Locations stay 0 (they
// are not stored) and regions come in site-id order, so that the records read
// back equal the ones sent.
Msg message(uint8_t msgId, unsigned short id, const std::string& name, const std::vector<unsigned>& regions)
{
    Msg m;
    // Clears padding and unused slots too, because whole records are compared byte by byte later.
    std::memset(&m, 0, sizeof(m));
    m.header.groupID = 17;
    m.header.MsgID = msgId;
    SystemParameters& p = m.systemParams;
    // Used when a version is changed. For an install the tests pass 0, and the store replaces it
    // with the new id.
    p.versionId = htons(id);
    const uint32_t timers[] = {500, 4000, 32000, 4000000000U, 180000, 32000, 5000, 64000, 9000};
    // The nine values are copied in host order and then swapped one by one. This relies on the
    // timer struct being nine adjacent 32-bit fields from first_retransmit_intrv to
    // live_after_confirmed_intrv.
    std::memcpy(&p.sipTimerInfo, timers, sizeof(timers));
    for (uint32_t* t = &p.sipTimerInfo.first_retransmit_intrv; t <= &p.sipTimerInfo.live_after_confirmed_intrv; ++t)
        *t = htonl(*t);
    p.defaultSessionParam = {{1, 20}, {2, 30}, {3, 40}};
    p.sessionType4 = {4, 50};
    p.qosParam = {184, 104};
    WEXLSitesParameters& s = p.sitesParameters;
    // Ids 77 and 78 are deliberately not the system site ids, so the tests can see that the store
    // puts in 2000 and 2001.
    s.mainSite.site = site(77, "main", "10.0.0.1");  // the store sets 2000
    s.mainSite.activestatus = 1;
    s.mainSite.omcIp = inet_addr("192.168.1.10");
    s.mainSite.sntpIp = inet_addr("192.168.1.1");
    s.secondarySite.site = site(78, "backup", "10.0.0.2");  // the store sets 2001
    s.secondarySite.omcIp = inet_addr("192.168.1.11");
    s.secondarySite.sntpIp = inet_addr("192.168.1.2");
    s.regionsNum = htons(static_cast<uint16_t>(regions.size()));
    s.flags = 0x80;
    // The arrays have room for 20 regions and nothing here checks the size, so callers must not
    // pass a longer list.
    for (size_t i = 0; i < regions.size(); ++i)
        s.regionalSites[i] = site(regions[i], "region " + std::to_string(regions[i]), "10.0.5.1");

    SystemParamsExtention_Ver4Sub0& e = m.extension;
    e.talkExtendTime = htons(1234);
    e.tsgRetryConstant = 4;
    e.tsgLimitedPatienceSec = 9;
    e.audioPort = htons(5004);
    e.dataPort = htons(5005);
    e.disconSwOnlyNoAnswerTimeout = 7;
    e.disconGuNoAnswerPing = 3;
    e.disconGuNoAnswerPingTimeout = htons(500);
    e.sessionType5 = {5, 60};
    e.bsiRtcpKeepaliveInterval = htons(300);
    e.bsiRtcpKeepaliveTimeout = htons(301);
    e.rtpDtmfPayloadTypeFlag = 1;
    e.rtpDtmfPayloadType = 101;
    put(e.versionName, sizeof(e.versionName), name);
    e.versionType = 2;  // one below the column: older
    // Quotes and a backslash test the escaping of text on its way into the statements.
    put(e.versionDescription, sizeof(e.versionDescription), "with \"quotes\" and \\");
    e.dnsEnabled = 1;
    e.dnsServerIp1 = inet_addr("10.1.2.3");
    e.dnsServerIp2 = inet_addr("10.1.2.4");
    put(e.firstServerSiteDns.dnsName, sizeof(e.firstServerSiteDns.dnsName), "omc1.example");
    put(e.secondServerSiteDns.dnsName, sizeof(e.secondServerSiteDns.dnsName), "omc2.example");
    put(e.mainSystemSiteDns.dnsName, sizeof(e.mainSystemSiteDns.dnsName), "m.example");
    put(e.secondarySystemSiteDns.dnsName, sizeof(e.secondarySystemSiteDns.dnsName), "s.example");
    // DNS names are matched to regions by position, so this loop must follow the same order as the
    // one that fills the sites.
    for (size_t i = 0; i < regions.size(); ++i)
        put(e.regionalSiteDns[i].dnsName, sizeof(e.regionalSiteDns[i].dnsName), "r" + std::to_string(regions[i]));
    return m;
}

std::vector<unsigned char> bytesOf(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}

class Store : public SysParamsTest {
protected:
    void SetUp() override
    {
        SysParamsTest::SetUp();
        // The user row must exist because reading a version back looks up the user name by the
        // stored id 5.
        exec("insert into user (user_id, user_name) values (5, 'dispatcher')");
        client_.connectedUser.setUserData("dispatcher", 5, 1);
        // Version 4 clients are refused when ten versions exist. The overwrite test lowers this to
        // 3 to get the older behaviour.
        client_.ACPMsgVer.version = 4;
    }
    // Version rows only, for tests about names and ids.
    void addVersion(int id, const std::string& name, int type = 3, long created = 1000)
    {
        exec("insert into system_parameters_versions set sys_params_version=" + std::to_string(id) +
             ", version_type=" + std::to_string(type) + ", version_name='" + name +
             "', version_creation_time=from_unixtime(" + std::to_string(created) + ")");
    }
    // The message is passed by reference and changed by a successful store, so tests that need the
    // original values must build a new one.
    int store(Msg& m) { return db_.insertSystemParametersIntoTheDataBase(m, client_); }
    long rows(const std::string& table, int version)
    {
        return number("select count(*) from " + table + " where sys_params_version=" + std::to_string(version));
    }
    ClientData client_;
};

TEST_F(Store, InstalledVersionReadsBackAsSent)
{
    Msg m = message(0, 0, "alpha", {5, 9});
    ASSERT_EQ(store(m), 0);
    EXPECT_EQ(ntohs(m.systemParams.versionId), 1) << "first id of the ring";
    EXPECT_EQ(ntohs(m.systemParams.sitesParameters.mainSite.site.regionId), 2000);
    EXPECT_EQ(ntohs(m.systemParams.sitesParameters.secondarySite.site.regionId), 2001);
    // The creation time is set by the store and must be the same in both records and in the
    // version row, or the two halves of a version would disagree.
    EXPECT_EQ(fieldValue(m.systemParams.creationTime), fieldValue(m.extension.creationTime));
    EXPECT_EQ(number("select unix_timestamp(version_creation_time) from system_parameters_versions where "
                     "sys_params_version=1"),
              static_cast<long>(ntohl(m.extension.creationTime)));
    // The message carried type 2 and the column holds 3, the number for an older version. The user
    // id comes from the connected user.
    EXPECT_EQ(scalar("select concat(version_type+0, '/', user_id, '/', sntp_flag) from system_parameters_versions"),
              "3/5/1");

    SystemParameters core;
    ASSERT_EQ(db_.FillSystemParametersPrimary(core, m.systemParams.versionId), 0);
    // The stored message is the expected value, including the id, site ids and creation time that
    // the store wrote into it.
    EXPECT_EQ(differingOffsets(bytesOf(&m.systemParams, sizeof(core)), &core), "");

    SystemParamsExtention_Ver4Sub0 expected = m.extension;
    // Three fields legitimately differ from what was sent: the type is read as the column's
    // number, the user name is looked up from the id, and versionRowRead is set by the reading
    // side.
    expected.versionType = 3;
    put(expected.userName, sizeof(expected.userName), "dispatcher");
    expected.versionRowRead = 1;
    SystemParamsExtention_Ver4Sub0 ext;
    ASSERT_EQ(db_.FillSystemParamsDNSAndVersionExt(ext, m.systemParams.versionId), 0);
    EXPECT_EQ(differingOffsets(bytesOf(&expected, sizeof(ext)), &ext), "");
}

TEST_F(Store, ChangeReplacesEveryRowOfTheVersion)
{
    addKnownVersion(12, "spring");
    // The index is set to a value that choosing a fresh id would move to 4, so the check at the
    // end can tell whether an id was taken.
    exec("update table_rotate_index set table_index=3 where table_name='system_parameters_versions'");
    Msg m = message(9, 12, "spring", {7});
    ASSERT_EQ(store(m), 0) << "its own name is no duplicate";
    EXPECT_EQ(ntohs(m.systemParams.versionId), 12);
    // The known version had regions 5 and 9. Both must be gone and 7 present, which shows that a
    // change deletes the old rows instead of adding to them.
    EXPECT_EQ(scalar("select group_concat(site_id order by site_id) from wexl_system_sites"), "7,2000,2001");
    EXPECT_EQ(scalar("select group_concat(dns_name order by site_id) from omc_server_sites"),
              "omc1.example,omc2.example");
    EXPECT_EQ(rows("system_sip_timer", 12), 1);
    // Still five session rows: types 1 to 5 are written anew, with no leftovers beside them.
    EXPECT_EQ(rows("system_session_parm", 12), 5);
    EXPECT_EQ(scalar("select concat(user_id, '/', version_description) from system_parameters_versions"),
              "5/with \"quotes\" and \\");
    EXPECT_EQ(number("select table_index from table_rotate_index where table_name='system_parameters_versions'"), 3)
        << "a change takes no id";
}

struct NameCase {
    const char* label;
    uint8_t msgId;
    unsigned short id;  // for a change
    const char* name;
    int result;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }
};
class Names : public Store, public ::testing::WithParamInterface<NameCase> {};

// Versions 5 "north" and 6 "south" exist, and 9 is named "7"; the ring index is 6.
TEST_P(Names, DuplicateNamesAreRefusedWithoutAWrite)
{
    const NameCase c = GetParam();
    addVersion(5, "north");
    addVersion(6, "south");
    addVersion(9, "7");
    // The next id will be 7, which is also the name of version 9. The empty-name case depends on
    // that clash.
    exec("update table_rotate_index set table_index=6 where table_name='system_parameters_versions'");
    const std::string before = snapshot();
    Msg m = message(c.msgId, c.id, c.name, {4});
    EXPECT_EQ(store(m), c.result);
    if (c.result != 0) {
        // The ring index is part of the concern: an install that is refused must not use up an id.
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(ntohs(m.systemParams.versionId), c.id) << "the id stays as it came";
    }
}

// A change is compared with the other versions, so keeping its own name is allowed. The comparison
// is case-sensitive: North is accepted beside north. An empty name turns into 7, the id about to
// be given, and collides with the version already called 7.
INSTANTIATE_TEST_SUITE_P(
    Versions, Names,
    ::testing::Values(NameCase{"install under a taken name", 0, 0, "north", -86},
                      NameCase{"install under a new name", 0, 0, "west", 0},
                      NameCase{"change to another version's name", 9, 5, "south", -86},
                      NameCase{"change keeping its own name", 9, 5, "north", 0},
                      NameCase{"names differ in case", 0, 0, "North", 0},
                      NameCase{"empty name becomes an id that is taken as a name", 0, 0, "", -86}));

TEST_F(Store, EmptyNameIsStoredAsTheId)
{
    exec("update table_rotate_index set table_index=6 where table_name='system_parameters_versions'");
    Msg m = message(0, 0, "", {});
    ASSERT_EQ(store(m), 0);
    // Index 6 leads to id 7, and the name follows from it. The name can therefore be settled only
    // after the id is known.
    EXPECT_EQ(scalar("select version_name from system_parameters_versions where sys_params_version=7"), "7");
}

TEST_F(Store, TenVersionsRefuseNewClientsAndOverwriteForOlderOnes)
{
    addKnownVersion(1, "one");
    exec("update system_parameters_versions set version_type=1 where sys_params_version=1");
    addKnownVersion(2, "two");  // previous, but the oldest inactive one
    // Time 900 makes version 2 the oldest inactive one; the rows added below start at 2003.
    exec("update system_parameters_versions set version_creation_time=from_unixtime(900) where "
         "sys_params_version=2");
    for (int v = 3; v <= 10; ++v) addVersion(v, "v" + std::to_string(v), 3, 2000 + v);
    const std::string before = snapshot();

    Msg refused = message(0, 0, "new", {4});
    // With ten versions stored, a version 4 client gets -119 and nothing is changed, not even the
    // ring index.
    EXPECT_EQ(store(refused), -119);
    EXPECT_EQ(snapshot(), before);

    client_.ACPMsgVer.version = 3;
    Msg overwriting = message(0, 0, "new", {4});
    ASSERT_EQ(store(overwriting), 0);
    // The client receives the id of the version it has overwritten, so the id is not new to the
    // table.
    EXPECT_EQ(ntohs(overwriting.systemParams.versionId), 2);
    EXPECT_EQ(scalar("select version_name from system_parameters_versions where sys_params_version=2"), "new");
    // Regions 5 and 9 of the old version 2 must have been deleted before the new rows went in.
    EXPECT_EQ(scalar("select group_concat(site_id order by site_id) from wexl_system_sites where "
                     "sys_params_version=2"),
              "4,2000,2001")
        << "no row of the overwritten version is left";
    // Version 1 is active and must be left whole: one version row and its four sites.
    EXPECT_EQ(rows("system_parameters_versions", 1) + rows("wexl_system_sites", 1), 1 + 4);
}

struct RegionCase {
    const char* label;
    std::vector<unsigned> regions;
    int result;
    friend void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.label; }
};
class Regions : public Store, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(Regions, RegionRowsCommitOrRollBackWithTheVersion)
{
    const RegionCase c = GetParam();
    const std::string before = snapshot();
    Msg m = message(0, 0, "alpha", c.regions);
    // message() derives the name from the id, so two regions with id 4 would also share a name.
    // Renaming the second one leaves the id as the sole clash.
    if (c.regions.size() == 2 && c.regions[0] == c.regions[1])  // same id, distinct names
        put(m.systemParams.sitesParameters.regionalSites[1].name, 20, "other name");
    EXPECT_EQ(store(m), c.result);
    if (c.result == 0)
        EXPECT_EQ(number("select count(*) from wexl_system_sites where site_id<2000"),
                  static_cast<long>(c.regions.size()));
    else
        EXPECT_EQ(snapshot(), before);
}

// Both refusals come from the unique site id: region 4 is repeated, and region 2000 meets the main
// site that every store writes.
INSTANTIATE_TEST_SUITE_P(Versions, Regions,
                         ::testing::Values(RegionCase{"no region", {}, 0},
                                           RegionCase{"twenty regions",
                                                      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                       18, 19, 20},
                                                      0},
                                           RegionCase{"a repeated region id", {4, 4}, -61},
                                           RegionCase{"a region with a system site's id", {2000}, -61}));

TEST_F(Store, RegionCountBeyondTheArrayIsBounded)
{
    Msg m = message(0, 0, "alpha", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
    // The count is a field of the message and may claim more than the array holds. The store must
    // stop at 20 and not read on to 500.
    m.systemParams.sitesParameters.regionsNum = htons(500);
    ASSERT_EQ(store(m), 0);
    EXPECT_EQ(number("select count(*) from wexl_system_sites where site_id<2000"), 20);
}

struct FailureCase {
    const char* label;
    const char* trigger;  // created for one store only
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }
};
class FailedStore : public Store, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedStore, FailureInTheMiddleLeavesTheDatabaseAsItWas)
{
    // The change needs an existing version to replace. If its failure were not undone, the rows it
    // had deleted would be missing afterwards.
    addKnownVersion(12, "spring");
    const std::string before = snapshot();
    exec(GetParam().trigger);
    Msg install = message(0, 0, "alpha", {4});
    Msg change = message(9, 12, "spring", {4});
    // A database error reaches the caller as a Cerror, unlike a duplicate name or site, which
    // comes back as a code.
    EXPECT_THROW(store(install), Cerror);
    EXPECT_THROW(store(change), Cerror);
    // Without the trigger gone, the last store of this test would fail as well.
    exec("drop trigger if exists fail_store");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(install.systemParams.versionId, 0) << "the id stays as it came";
    // The same message works again because its id is still 0 and the failed attempt left no open
    // transaction or rows behind.
    EXPECT_EQ(store(install), 0) << "the connection is usable afterwards";
}

// The triggers stop the store at three different tables. The one on system sites lets 2000 and
// 2001 pass and refuses ids below 2000, so the failure falls on a region row and not on a system
// site.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStore,
    ::testing::Values(
        FailureCase{"server site insert", "create trigger fail_store before insert on omc_server_sites for each row "
                                          "signal sqlstate '45000' set message_text = 'refused'"},
        FailureCase{"version row insert", "create trigger fail_store before insert on system_parameters_versions "
                                          "for each row signal sqlstate '45000' set message_text = 'refused'"},
        FailureCase{"region insert", "create trigger fail_store before insert on wexl_system_sites for each row "
                                     "begin if new.site_id < 2000 then signal sqlstate '45000' set message_text = "
                                     "'refused'; end if; end"}));

// ---- removal ----

TEST_F(Store, RemovalDeletesEveryRowOfTheVersionOnly)
{
    addKnownVersion(12, "spring");
    addKnownVersion(13, "autumn");
    char name[20];
    // The buffer is filled without a NUL, so the string comparison also proves that the removal
    // writes a terminator.
    std::memset(name, 'x', sizeof(name));
    EXPECT_EQ(db_.RemoveSysParamsFromDB(12, name), 0);
    EXPECT_STREQ(name, "spring");
    for (const char* table : {"system_parameters_versions", "wexl_system_sites", "omc_server_sites",
                              "system_sip_timer", "system_session_parm"}) {
        EXPECT_EQ(rows(table, 12), 0) << table;
        // Version 13 has rows in the same five tables; a delete without the version condition
        // would empty them too.
        EXPECT_NE(rows(table, 13), 0) << table;
    }
}

TEST_F(Store, RemovalWithoutVersionRowStillDeletesTheOtherRows)
{
    addKnownVersion(12, "spring");
    exec("delete from system_parameters_versions");
    char name[20];
    std::memset(name, 'x', sizeof(name));
    // A missing version row is no failure. The name becomes empty and the remaining rows are still
    // cleared, so leftovers of a broken version can be removed.
    EXPECT_EQ(db_.RemoveSysParamsFromDB(12, name), 0);
    EXPECT_STREQ(name, "");
    // Counts cannot be negative, so a sum of 0 means that each of the three tables is free of
    // version 12.
    EXPECT_EQ(rows("wexl_system_sites", 12) + rows("omc_server_sites", 12) + rows("system_session_parm", 12), 0);
}

TEST_F(Store, FailedRemovalLeavesNoOrphanRows)
{
    addKnownVersion(12, "spring");
    const std::string before = snapshot();
    exec("create trigger fail_remove before delete on system_sip_timer for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    char name[20];
    const int result = db_.RemoveSysParamsFromDB(12, name);
    exec("drop trigger fail_remove");
    // The removal catches the database error and returns -2, while a failed store throws.
    EXPECT_EQ(result, -2);
    EXPECT_EQ(snapshot(), before) << "the version row deleted first comes back";
}

TEST_F(Store, DeletesCountTheRowsOfTheirTable)
{
    addKnownVersion(12, "spring");
    addKnownVersion(13, "autumn");
    EXPECT_EQ(db_.deleteVersionByVersion(12), 1);
    // The four sites are the regions 5 and 9 and the system sites 2000 and 2001.
    EXPECT_EQ(db_.deleteWexlSystemSitesByVersion(12), 4);
    EXPECT_EQ(db_.deleteSystemSessionParamByVersion(12), 5);
    EXPECT_EQ(db_.deleteSystemSipTimerByVersion(12), 1);
    EXPECT_EQ(db_.deleteSystemFeldrund(12), 2);
    // Deleting again finds nothing and returns 0, so a missing row is not treated as an error.
    EXPECT_EQ(db_.deleteSystemFeldrund(12), 0);
    EXPECT_EQ(rows("wexl_system_sites", 13), 4);
}

}  // namespace
