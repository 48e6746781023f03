// The release tables on the throwaway database and real release folders
// under a temporary FELDRUND_ROOT: install limits, removal, lists,
// reconciliation with the folders and activation.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../../wexlCommon/files/tempTree.h"
#include "Cerror.h"
#include "msgActiveSysInfo.h"
#include "msgReleaseList.h"
#include "releaseStore.h"
#include "sqlTestFixture.h"

namespace {

// Checks the bookkeeping of installed releases, where rows in two tables have to agree with real
// folders on disk. Each release is Active, Standby or Regular, stored as 1, 2 and 3, and most
// tests compare the whole table as "name:type" text after one call. Installing, removing and
// activating return codes, while a table name or kind outside the known ones throws.
// syncSWverDBWithDir drops rows and folders that lack their counterpart and hands the Active role
// on when its release has gone. The last group records per card which release and parameters were
// loaded. Most groups are tables of cases run by one parameterised test.
const std::string kGuDir = "home/wexl/versions/";
const std::string kDaDir = "home/wexl/da_versions/";
// complete() writes all five for a gateway release, while a dispatch-application release gets the
// single file update.exe.
const std::vector<std::string> kGuFiles = {"dsp_app.mod", "dsp_iloader.mod", "Main.out", "vxWorks", "fpgaload.hex"};

class ReleaseTest : public SqlTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, then the tables are emptied and both base folders created.
        // The folders must exist even when empty, because reconciliation returns -1 for a base
        // folder it cannot read.
        SqlTest::SetUp();
        clear({"wexl_versions", "wexl_da_versions", "wexl_card_versions"});
        tree.dir(kGuDir);
        tree.dir(kDaDir);
    }
    // A complete release folder of the kind.
    void complete(unsigned char kind, const std::string& name)
    {
        // Only files are created here; the matching row has to be added separately, which lets a
        // test build a folder without a row or a row without a folder.
        if (kind == kDispatchAppReleaseKind)
            tree.file(kDaDir + name + "/update.exe");
        else
            for (const std::string& f : kGuFiles) tree.file(kGuDir + name + "/" + f);
    }
    // "name:type" of every row, by name.
    std::string rows(const char* table)
    {
        // Adding 0 turns the enumerated type into its number, so an Active release r1 reads
        // "r1:1". An empty table gives the empty text instead of null.
        return scalar(std::string("select ifnull(group_concat(concat(version_name, ':', version_type+0) order by "
                                  "version_name separator ' '), '') from ") +
                      table);
    }
    // type is the number of the enumerated value, from 1 to 3, and loaded is in seconds since
    // 1970. The name is pasted into the statement, so it must not contain a quote.
    void addRow(const char* table, const std::string& name, int type, long loaded)
    {
        exec(std::string("insert into ") + table + " (version_name, version_type, load_date) values ('" + name +
             "', " + std::to_string(type) + ", from_unixtime(" + std::to_string(loaded) + "))");
    }

    // The test framework builds a new fixture object for each test, so each test has its own tree.
    TempTree tree;
};

// ---------------------------------------------------------------------------
// Install and removal results
// ---------------------------------------------------------------------------

struct ResultCase {
    const char* name;
    // Statements run before the call, in order.
    std::vector<std::string> setup;
    // The call under test as a function on the database object, so one test body can serve calls
    // with different arguments.
    std::function<int(SqlFunctiond&)> op;
    int expected;
    const char* table;
    std::string rowsAfter;  // every row after the call
    friend void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }
};

// Builds n inserts of Regular releases v0 to v(n-1). They have no load date, as the limit depends
// on the number of rows alone.
std::vector<std::string> releasesUpTo(const char* table, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::string("insert into ") + table + " (version_name, version_type) values ('v" +
                      std::to_string(i) + "', 3)");
    return out;
}

// The text rows() gives for releasesUpTo(n); n = 2 gives "v0:3 v1:3". It holds up to n = 10 only,
// because as text v10 would sort before v2.
std::string listOf(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " v" : "v") + std::to_string(i) + ":3";
    return out;
}

class ReleaseResults : public ReleaseTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ReleaseResults, GiveTheirCodeAndLeaveTheRowsAsSaid)
{
    const ResultCase& c = GetParam();
    for (const std::string& s : c.setup) exec(s);
    EXPECT_EQ(c.op(db_), c.expected);
    // The rows are compared after failures too, so a call that returns the right code but has
    // changed the table still fails.
    EXPECT_EQ(rows(c.table), c.rowsAfter);
}

// Ten releases are the limit of each table: with nine stored the new one is added as Regular, with
// ten the answer is -108. A name already present gives -86 and keeps its type. Deleting an Active
// release gives -10 and an unknown one -87, both without change. The last argument of the delete
// call selects the table, 14 for gateway and 22 for dispatch-application releases. The last case
// stores a name with both kinds of quote as it stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseResults,
    ::testing::Values(
        ResultCase{"guEleventhRefused", releasesUpTo("wexl_versions", 10),
                   [](SqlFunctiond& db) { return db.insertWEXLGUVersionToDataBase("new", "d", 1); }, -108,
                   "wexl_versions", listOf(10)},
        ResultCase{"guTenthAdded", releasesUpTo("wexl_versions", 9),
                   [](SqlFunctiond& db) { return db.insertWEXLGUVersionToDataBase("w", "d", 1); }, 0, "wexl_versions",
                   listOf(9) + " w:3"},
        ResultCase{"daEleventhRefused", releasesUpTo("wexl_da_versions", 10),
                   [](SqlFunctiond& db) { return db.insertWEXLDAVersionToDataBase("d", "new", "ann", 1); }, -108,
                   "wexl_da_versions", listOf(10)},
        ResultCase{"guDuplicate", {"insert into wexl_versions (version_name, version_type) values ('r1', 2)"},
                   [](SqlFunctiond& db) { return db.insertWEXLGUVersionToDataBase("r1", "d", 1); }, -86,
                   "wexl_versions", "r1:2"},
        ResultCase{"daDuplicate", {"insert into wexl_da_versions (version_name, version_type) values ('r1', 2)"},
                   [](SqlFunctiond& db) { return db.insertWEXLDAVersionToDataBase("d", "r1", "ann", 1); }, -86,
                   "wexl_da_versions", "r1:2"},
        ResultCase{"deleteActive", {"insert into wexl_versions (version_name, version_type) values ('r1', 1)"},
                   [](SqlFunctiond& db) { return db.deleteWEXLVersionFromDataBase("r1", 14); }, -10, "wexl_versions",
                   "r1:1"},
        ResultCase{"deleteUnknown", {"insert into wexl_da_versions (version_name, version_type) values ('r1', 3)"},
                   [](SqlFunctiond& db) { return db.deleteWEXLVersionFromDataBase("r2", 22); }, -87,
                   "wexl_da_versions", "r1:3"},
        ResultCase{"deleteStandby",
                   {"insert into wexl_da_versions (version_name, version_type) values ('r1', 2), ('r2', 1)"},
                   [](SqlFunctiond& db) { return db.deleteWEXLVersionFromDataBase("r1", 22); }, 0,
                   "wexl_da_versions", "r2:1"},
        ResultCase{"quotedName", {},
                   [](SqlFunctiond& db) { return db.insertWEXLGUVersionToDataBase("a\"b'c", "x\"); --", 1); }, 0,
                   "wexl_versions", "a\"b'c:3"}));

TEST_F(ReleaseTest, ExistenceIsToldPerTable)
{
    addRow("wexl_versions", "r1", 3, 1);
    EXPECT_EQ(db_.checkIfWEXLVersionExists("r1", "wexl_versions"), 1);
    EXPECT_EQ(db_.checkIfWEXLVersionExists("r1", "wexl_da_versions"), 0);
    // Pasted into a statement, this name would close the quote after r1 and match the row; treated
    // as plain text, it matches nothing.
    EXPECT_EQ(db_.checkIfWEXLVersionExists("r1'; --", "wexl_versions"), 0);
}

TEST_F(ReleaseTest, TableNamesOutsideTheReleaseTablesAreRefused)
{
    addRow("wexl_versions", "r1", 3, 1);
    EXPECT_THROW(db_.checkIfWEXLVersionExists("r1", "user"), Cerror);
    // SQL cannot take a table name as a bound value, so it has to be checked against the known
    // names before it enters a statement.
    EXPECT_THROW(db_.setWEXLVersionActive("r1", "wexl_versions; delete from user"), Cerror);
    EXPECT_THROW(db_.switchActiveStandbySWversions("user"), Cerror);
    // 15 is neither the gateway kind, 14, nor the dispatch-application kind, 22, so no table
    // belongs to it.
    EXPECT_THROW(db_.deleteWEXLVersionFromDataBase("r1", 15), Cerror);
    EXPECT_EQ(rows("wexl_versions"), "r1:3");
}

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------

TEST_F(ReleaseTest, GatewayListHasActiveThenStandbyThenRegularWithTheirUsers)
{
    // Works whether or not user 4321 is already there, since the user table is not among those
    // emptied in SetUp.
    exec("insert into user (user_id, user_name) values (4321, 'ann') on duplicate key update user_name='ann'");
    // The rows go in as Regular, Active, Standby, so the expected order cannot come from
    // insertion. User 9999 belongs to the Active release and is expected to be shown as "N/A".
    exec("insert into wexl_versions (version_name, version_type, load_date, user_id, description) values "
         "('reg', 3, from_unixtime(100), 4321, 'third'), ('act', 1, from_unixtime(200), 9999, 'first'), "
         "('sby', 2, from_unixtime(300), 4321, 'second')");
    // Every row gets a complete folder, so reconciling with the folders gives no reason to drop
    // one.
    for (const char* n : {"reg", "act", "sby"}) complete(kGatewayReleaseKind, n);

    ReleaseInfo entries[10];
    WEXLReleaseProperties properties[10];
    // The filler has no zero byte, so a text field left without its terminator would fail the
    // string comparisons.
    std::memset(entries, 0x5A, sizeof(entries));
    std::memset(properties, 0x5A, sizeof(properties));
    ASSERT_EQ(db_.getWEXLGUVersionListVer4Sub0(entries, properties), 3);
    const char* names[] = {"act", "sby", "reg"};
    const char* users[] = {"N/A", "ann", "ann"};
    const char* descriptions[] = {"first", "second", "third"};
    const uint32_t dates[] = {200, 300, 100};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(entries[i].name, names[i]);
        // In the list the types count from 0, one less than in the table: Active is 0, Standby 1,
        // Regular 2.
        EXPECT_EQ(static_cast<int>(entries[i].type), i);
        EXPECT_STREQ(entries[i].user, users[i]);
        EXPECT_EQ(ntohl(fieldValue(entries[i].loadDate)), dates[i]);
        EXPECT_STREQ(entries[i].description, descriptions[i]);
        EXPECT_STREQ(properties[i].name, names[i]);
        EXPECT_EQ(static_cast<int>(properties[i].type), i);
    }
}

TEST_F(ReleaseTest, DispatchListOfAnEmptyTableIsEmpty)
{
    ReleaseInfo entries[10];
    EXPECT_EQ(db_.getWEXLDAVersionList(entries), 0);
}

TEST_F(ReleaseTest, DispatchListCarriesTheStoredUserName)
{
    // The user is passed as a name here and stored with the release, so no row in the user table
    // is needed.
    ASSERT_EQ(db_.insertWEXLDAVersionToDataBase("desc", "da1", "bob", 7), 0);
    complete(kDispatchAppReleaseKind, "da1");
    ReleaseInfo entries[10];
    ASSERT_EQ(db_.getWEXLDAVersionList(entries), 1);
    EXPECT_STREQ(entries[0].name, "da1");
    EXPECT_STREQ(entries[0].user, "bob");
    EXPECT_STREQ(entries[0].description, "desc");
    // A new release is Regular, which is 3 in the table and 2 in the list.
    EXPECT_EQ(static_cast<int>(entries[0].type), 2);
}

TEST_F(ReleaseTest, AnUnreadableFolderStillListsTheRows)
{
    addRow("wexl_da_versions", "da1", 1, 5);
    // rmdir succeeds only on an empty folder, so no release may be created in this test before it.
    ASSERT_EQ(rmdir(tree.path(kDaDir).c_str()), 0);
    EXPECT_EQ(db_.syncSWverDBWithDir(kDispatchAppReleaseKind), -1);
    ReleaseInfo entries[10];
    EXPECT_EQ(db_.getWEXLDAVersionList(entries), 1);
    // A base folder that cannot be read must not be taken for one without releases, or every row
    // would be deleted.
    EXPECT_EQ(rows("wexl_da_versions"), "da1:1");
}

// ---------------------------------------------------------------------------
// Reconciliation with the folders
// ---------------------------------------------------------------------------

struct Row {
    // One row to insert before the reconciliation, with the arguments of addRow() in the same
    // order.
    std::string name;
    int type;
    long loaded;
};

struct SyncCase {
    const char* name;
    unsigned char kind;
    std::vector<Row> rows;
    // Folders filled by complete(); a name that is not also in rows is a stray folder.
    std::vector<std::string> completeFolders;
    // Folders that exist but hold only an unrelated file.
    std::vector<std::string> incompleteFolders;
    std::string rowsAfter;
    std::vector<std::string> foldersAfter;  // every folder that still exists
    friend void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }
};

class ReleaseSync : public ReleaseTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(ReleaseSync, BringsTableAndFoldersInLine)
{
    const SyncCase& c = GetParam();
    // Table and base folder both follow from the kind and must be chosen together, or the rows
    // would be compared with the wrong folders.
    const char* table = c.kind == kDispatchAppReleaseKind ? "wexl_da_versions" : "wexl_versions";
    const std::string& base = c.kind == kDispatchAppReleaseKind ? kDaDir : kGuDir;
    for (const Row& r : c.rows) addRow(table, r.name, r.type, r.loaded);
    for (const std::string& f : c.completeFolders) complete(c.kind, f);
    // The extra file makes the folder exist without any of the files that complete() would write.
    for (const std::string& f : c.incompleteFolders) tree.file(base + f + "/other.bin");

    ASSERT_EQ(db_.syncSWverDBWithDir(c.kind), 0);
    EXPECT_EQ(rows(table), c.rowsAfter);
    std::vector<std::string> all = c.completeFolders;
    all.insert(all.end(), c.incompleteFolders.begin(), c.incompleteFolders.end());
    for (const std::string& f : all) {
        // Every folder the case created is checked both ways: it must exist if listed in
        // foldersAfter and be gone if not.
        const bool expected = std::find(c.foldersAfter.begin(), c.foldersAfter.end(), f) != c.foldersAfter.end();
        EXPECT_EQ(tree.exists(base + f), expected) << f;
    }
}

// A long name tests that the table and the folder comparison use the whole name; if either cut it,
// the release would look like a stray and be removed.
const std::string k20 = "abcdefghijklmnopqrst";  // 20 characters

// When the Active release has no complete folder, its row goes and the Standby takes over, even if
// a Regular one is newer: s, loaded at 5, wins over r, loaded at 20. Without a Standby the latest
// Regular is chosen, r2 at 30 before r1 at 20. With nothing left the table ends empty. A complete
// folder without a row is deleted, and so are an incomplete folder and its row.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseSync,
    ::testing::Values(
        SyncCase{"activeGoneStandbyTakesOver", 22, {{"a", 1, 10}, {"s", 2, 5}, {"r", 3, 20}}, {"s", "r"}, {},
                 "r:3 s:1", {"s", "r"}},
        SyncCase{"activeGoneLatestRegularTakesOver", 22, {{"a", 1, 10}, {"r1", 3, 20}, {"r2", 3, 30}}, {"r1", "r2"},
                 {}, "r1:3 r2:1", {"r1", "r2"}},
        SyncCase{"activeGoneNothingLeft", 22, {{"a", 1, 10}}, {}, {}, "", {}},
        SyncCase{"activeIncompleteOnGateway", 14, {{"a", 1, 10}, {"s", 2, 5}}, {"s"}, {"a"}, "s:1", {"s"}},
        SyncCase{"strayFolderRemoved", 22, {{"a", 1, 10}}, {"a", "stray"}, {}, "a:1", {"a"}},
        SyncCase{"incompleteFolderAndRowRemoved", 22, {{"a", 1, 10}, {"half", 3, 2}}, {"a"}, {"half"}, "a:1",
                 {"a"}},
        SyncCase{"twentyCharacterNameSurvives", 22, {{"a", 1, 10}, {k20, 3, 2}}, {"a", k20}, {},
                 "a:1 " + k20 + ":3", {"a", k20}}));

TEST_F(ReleaseTest, AFailedHandOverKeepsTheActiveRelease)
{
    addRow("wexl_da_versions", "a", 1, 10);
    addRow("wexl_da_versions", "s", 2, 5);
    // The promotion of the Standby fails after the demotion of the Active one.
    exec("create trigger no_promotion before update on wexl_da_versions for each row "
         "if new.version_type = 'Active' then signal sqlstate '45000' set message_text = 'refused'; end if");
    // Unlike a refused network segment part, this failure reaches the caller as an exception.
    EXPECT_THROW(db_.switchActiveStandbySWversions("wexl_da_versions"), Cerror);
    exec("drop trigger no_promotion");
    // Release a is Active again, so the demotion was rolled back together with the failed
    // promotion. Otherwise the table would be left with no Active release.
    EXPECT_EQ(rows("wexl_da_versions"), "a:1 s:2");
}

// ---------------------------------------------------------------------------
// Activation
// ---------------------------------------------------------------------------

struct ActivationCase {
    const char* name;
    // The release to activate, out of r1 Active, r2 Standby and r3 Regular.
    const char* activate;
    int expected;
    std::string rowsAfter;
    friend void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.name; }
};

class Activation : public ReleaseTest, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(Activation, RotatesThreeGenerations)
{
    const ActivationCase& c = GetParam();
    // Both tables start from the same three rows and have to give the same result; the table name
    // in the messages tells which one failed.
    for (const char* table : {"wexl_versions", "wexl_da_versions"}) {
        addRow(table, "r1", 1, 1);
        addRow(table, "r2", 2, 2);
        addRow(table, "r3", 3, 3);
        EXPECT_EQ(db_.setWEXLVersionActive(c.activate, table), c.expected) << table;
        EXPECT_EQ(rows(table), c.rowsAfter) << table;
    }
}

// Activating r3 moves each of the others down one step: r1 becomes Standby and r2 Regular.
// Activating the Standby r2 only swaps it with r1, and r3 stays. An unknown name returns -87
// before anything is demoted. Activating r1 again must not rotate, or r1 would be demoted and r2
// would lose its place as Standby.
INSTANTIATE_TEST_SUITE_P(Cases, Activation,
                         ::testing::Values(ActivationCase{"regularBecomesActive", "r3", 0, "r1:2 r2:3 r3:1"},
                                           ActivationCase{"standbyBecomesActive", "r2", 0, "r1:2 r2:1 r3:3"},
                                           ActivationCase{"unknownChangesNothing", "r9", -87, "r1:1 r2:2 r3:3"},
                                           ActivationCase{"activeAgainKeepsTheStandby", "r1", 0, "r1:1 r2:2 r3:3"}));

TEST_F(ReleaseTest, ActivatedReleaseIsReadBackAsActive)
{
    // Starts as the only row and Regular, so activation has to work without a previous Active
    // release.
    addRow("wexl_versions", "r1", 3, 1600000000);
    ASSERT_EQ(db_.setWEXLVersionActive("r1", "wexl_versions"), 0);
    std::string name;
    EXPECT_EQ(db_.getActiveVersionName(name, "wexl_versions"), 0);
    EXPECT_EQ(name, "r1");
    SwReleaseInfo info{};
    EXPECT_EQ(db_.GetActiveVersion(info, "wexl_versions"), 0);
    // The time reported is the stored load date, not the moment of activation, and it comes in
    // network order.
    EXPECT_EQ(ntohl(fieldValue(info.loadTime)), 1600000000u);
}

// ---------------------------------------------------------------------------
// Per-card dispatch-application release and parameters version
// ---------------------------------------------------------------------------

struct CardLoadCase {
    const char* name;
    // Returns nothing, so each case checks the result of its call inside the function.
    std::function<void(SqlFunctiond&)> op;
    std::string after;  // sw_da_ver_name, da date, system_parms_key_id, parameters date set
    friend void PrintTo(const CardLoadCase& c, std::ostream* os) { *os << c.name; }
};

class CardLoads : public ReleaseTest, public ::testing::WithParamInterface<CardLoadCase> {};

TEST_P(CardLoads, RecordOnlyWhatLoaded)
{
    exec("insert into wexl_da_versions (version_name, version_type, load_date) values ('da1', 3, from_unixtime(1000))");
    // Card 2 is a bystander: whatever the case does to card 258, its row must stay as inserted.
    exec("insert into wexl_card_versions (card_id, system_parms_key_id) values (258, 1), (2, 1)");
    GetParam().op(db_);
    // Nulls are replaced by "-" because concat_ws would skip them and shift the later values. The
    // parameters date is shown only as set or not set, 1 or 0, rather than as an exact time.
    EXPECT_EQ(scalar("select concat_ws(',', ifnull(sw_da_ver_name,'-'), ifnull(unix_timestamp(sw_da_ver_install_date),"
                     "'-'), system_parms_key_id, system_parms_install_date is not null) from wexl_card_versions "
                     "where card_id = 258"),
              GetParam().after);
    EXPECT_EQ(scalar("select concat_ws(',', ifnull(sw_da_ver_name,'-'), system_parms_key_id) from wexl_card_versions "
                     "where card_id = 2"),
              "-,1");
}

// Twenty-byte arrays whose space after the name is filled with zeros.
const char kDa1[20] = "da1";
const char kDaUnknown[20] = "nope";

// In these entries the card number is in network order and the second value is the load result,
// where 0 means loaded. A failed load is ignored, yet the call still returns 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardLoads,
    ::testing::Values(
        CardLoadCase{"daLoaded",
                     [](SqlFunctiond& db) {
                         // The date 1000 expected below is the load date of release da1, copied to
                         // the card's row.
                         EXPECT_EQ(db.UpdateWexlCardDAVersionsTableWithSWVersion({htons(258), 0}, kDa1), 0);
                     },
                     "da1,1000,1,0"},
        CardLoadCase{"daUnknownReleaseHasNoDate",
                     [](SqlFunctiond& db) {
                         // A release without a row in wexl_da_versions is still recorded by name,
                         // but there is no load date to copy, so the date stays null.
                         EXPECT_EQ(db.UpdateWexlCardDAVersionsTableWithSWVersion({htons(258), 0}, kDaUnknown), 0);
                     },
                     "nope,-,1,0"},
        CardLoadCase{"daFailedLoadIgnored",
                     [](SqlFunctiond& db) {
                         EXPECT_EQ(db.UpdateWexlCardDAVersionsTableWithSWVersion({htons(258), -81}, kDa1), 0);
                     },
                     "-,-,1,0"},
        CardLoadCase{"paramsLoaded",
                     [](SqlFunctiond& db) {
                         const WEXLGuSystemParamsLoadDetails one[] = {{htons(258), 0}};
                         // The arguments after the entries are their count, 1, and the parameters
                         // key, 7, which replaces the card's former key 1.
                         EXPECT_EQ(db.UpdateWexlCardVersionsTableWithSysParams(one, 1, 7), 0);
                     },
                     "-,-,7,1"},
        CardLoadCase{"paramsTwoEntriesIgnored",
                     [](SqlFunctiond& db) {
                         // Both loads succeeded, but only a report with a single entry is
                         // recorded. Card 2 is the second entry, so the check on its row covers
                         // this case as well.
                         const WEXLGuSystemParamsLoadDetails two[] = {{htons(258), 0}, {htons(2), 0}};
                         EXPECT_EQ(db.UpdateWexlCardVersionsTableWithSysParams(two, 2, 7), 0);
                     },
                     "-,-,1,0"},
        CardLoadCase{"paramsFailedLoadIgnored",
                     [](SqlFunctiond& db) {
                         const WEXLGuSystemParamsLoadDetails one[] = {{htons(258), 1}};
                         EXPECT_EQ(db.UpdateWexlCardVersionsTableWithSysParams(one, 1, 7), 0);
                     },
                     "-,-,1,0"}));

}  // namespace
