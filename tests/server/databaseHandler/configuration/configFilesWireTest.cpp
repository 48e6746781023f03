// System configuration file updates (23/9) with the server's threads in this
// process over real TCP, the throwaway database and upload and storage
// folders under a FELDRUND_ROOT of the test's own. ACPs are protoclient
// connections with the kind a login would record.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "CCommonData.h"
#include "fileTree.h"
#include "tempTree.h"
#include "messageTable.h"
#include "utilities.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// A stored configuration file: a 128-byte header with the version at byte 19
// and the install time (big-endian) at 20.
std::string configFile(uint8_t version, uint32_t time, const std::string& tail = "")
{
    // The header starts as 128 zero bytes, so every byte but the version and the time reads 0, and
    // `tail` begins at offset 128.
    std::string data(128, '\0');
    data[19] = static_cast<char>(version);
    // Network order makes the time readable byte by byte: 0x01020304 is stored as 01 02 03 04 at
    // offsets 20 to 23, which is how the install test recognises it in the server's answer.
    const uint32_t be = htonl(time);
    std::memcpy(&data[20], &be, 4);
    return data + tail;
}

// A file that can't be opened reads as "", the same as an empty one. Comparing with non-empty
// content therefore also shows that the file exists. Symbolic links are followed, so tests that
// care about links check with lstat first.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The result of a 23/9 answer is a signed 16-bit number with its low byte first, unlike the id at
// byte 10. For example -79 is 0xFFB1 and arrives as B1 FF at bytes 33 and 34. The cast to int16_t
// turns 65457 back into -79.
int16_t resultOf(const Bytes& m) { return static_cast<int16_t>(m[33] | (m[34] << 8)); }

// One file a card reports holding.
struct FileRecord {
    // Values are in host order here; fileReport() converts them when it lays out the record.
    uint16_t id;
    uint8_t version;
    uint32_t time;
    uint32_t language;
};

// The body of a card's 23/11 report of `records`, claiming `claimed` of them.
Bytes fileReport(const std::vector<FileRecord>& records, size_t claimed)
{
    // Offsets in a body are 8 less than in the whole message, because the 8-byte header is not
    // part of it. The records start at message byte 110, so at body byte 102, and each takes 43
    // bytes: 80 records make 102 + 3440 = 3542 bytes.
    Bytes body(110 - 8 + 43 * records.size(), 0);
    // The count at message bytes 108 and 109 comes from `claimed`, not from the vector, so a test
    // can announce more records than the message holds.
    body[100] = static_cast<uint8_t>(claimed >> 8);
    body[101] = static_cast<uint8_t>(claimed);
    for (size_t i = 0; i < records.size(); ++i) {
        // Within a record the id is at 0, the version at 2, the time at 3 and the language code at
        // 27, all high byte first. The bytes between the time and the language stay 0.
        uint8_t* r = &body[102 + 43 * i];
        r[0] = static_cast<uint8_t>(records[i].id >> 8);
        r[1] = static_cast<uint8_t>(records[i].id);
        r[2] = records[i].version;
        const uint32_t t = htonl(records[i].time), l = htonl(records[i].language);
        // The time starts at an odd offset within the record, so it is copied bytewise rather than
        // stored through a wider pointer.
        std::memcpy(r + 3, &t, 4);
        std::memcpy(r + 27, &l, 4);
    }
    return body;
}
// The id sits high byte first at message bytes 10 and 11, the place where update() writes it at
// body offset 2.
uint16_t idOf(const Bytes& m) { return in(m).u16(10); }

// Fixture for the tests that speak to the server as an ACP or a card. Uploads go to DbStorageTmp,
// installed files are expected in DbStorage, and the `outside` folder holds a file that no install
// may read from or write to. The helpers build frames, read answers and look into the server's
// shared maps under their locks.
class ConfigFilesWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        files_ = std::make_unique<TempTree>();
        files_->dir("home/wexl/DbStorageTmp");
        files_->dir("home/wexl/DbStorage");
        files_->file("home/wexl/outside/secret.wav", "secret");
    }
    void TearDown() override
    {
        // The worker works on the files of the tree, so it must be idle before the base fixture is
        // taken down and before the tree is removed.
        common_.configFileWorker.waitIdle(10000);
        WireFixture::TearDown();
        files_.reset();
    }
    // An ACP connection; with `user`, the name its login recorded.
    int connectAcp(Connection& c, const std::string& user = "")
    {
        // No login is sent: the fields a login would fill are written straight into the client
        // map, under its lock and keyed by the server's own socket for this connection. Without
        // `user` the connection has the ACP kind but no recorded name. The server-side socket is
        // returned because download orders carry it as the requester.
        c = connectClient();
        const int sock = serverSocketOf(c);
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap[sock].loginKind = 6;
        if (!user.empty()) common_.clientMap[sock].connectedUser.setUserData(user, 0, -1);
        common_.clientMap[sock].ACPMsgVer.version = 4;
        return sock;
    }
    // Builds a whole 23/9 of 155 bytes. In message offsets the operation is at 8, the id at 10 and
    // the name at 17. The time at 13 stays 0 unless the caller fills it in, as packDone() does.
    static Bytes update(uint8_t operation, uint16_t id, const std::string& user)
    {
        Bytes body(155 - 8, 0);
        body[0] = operation;
        body[1] = 0x77;  // zeroed by the server
        out(body).u16(2, id);
        // The result field starts at message byte 33, so the name may run from 17 to 32. Copying
        // at most 15 characters leaves the last byte 0, and the name is terminated even when it is
        // cut.
        std::memcpy(body.data() + 9, user.data(), std::min<size_t>(user.size(), 15));
        return protoclient::message(23, 9, 6, 1, body.data(), body.size());
    }
    // A frame that is missing or short is padded with zeros to 155 bytes, so callers can index the
    // answer without a size check. A padded answer has result 0 and looks like success; it is the
    // expectation on the read result that reports a missing frame.
    static Bytes expectFrame(Connection& c, int ms = 10000)
    {
        Bytes m;
        EXPECT_EQ(c.readFrame(m, ms), protoclient::ReadResult::Frame);
        if (m.size() < 155) m.resize(155, 0);
        return m;
    }
    // Sends a 23/9 and returns the server's answer.
    Bytes ask(Connection& c, uint8_t operation, uint16_t id, const std::string& user)
    {
        // The next frame on the connection is taken as the answer, so nothing else may be waiting
        // there. Connections that went through a real login use askAs(), which picks the answer by
        // its message type.
        EXPECT_TRUE(c.sendFrame(update(operation, id, user)));
        return expectFrame(c);
    }
    // The map is keyed by the id in network order. count() is used because operator[] would create
    // the very entry the caller wants to find absent.
    bool entryFor(uint16_t id)
    {
        CStdMutexLock guard(common_.configFileLock);
        return common_.configFileMap.count(htons(id)) != 0;
    }
    // A registered, connected card of `id` named `name` on a connection of its own.
    // A connected card, stored with the address it speaks from confirmed.
    int connectCard(Connection& c, uint16_t id, const std::string& name)
    {
        // The stored card exists before the connection is made and registered. A test that wants
        // the card to speak from another address changes the stored one after this call.
        storeCard(id);
        c = connectClient();
        const int sock = serverSocketOf(c);
        card(id, sock, name.c_str());
        return sock;
    }
    void serverFile(uint16_t id, uint8_t version, uint32_t time, uint32_t language = 0, const char* name = "")
    {
        // The id, time and language code are kept in network order, and the map key is the same
        // swapped id. The entry starts zeroed, so the shortened strncpy calls below always leave a
        // terminating 0. An existing entry for the id is replaced.
        configFileInfo info{};
        info.fileId = htons(id);
        info.version = version;
        info.installTime = htonl(time);
        info.languageCode = htonl(language);
        std::strncpy(info.languageName, name, sizeof(info.languageName) - 1);
        std::strncpy(info.installer, "inst", sizeof(info.installer) - 1);
        CStdMutexLock guard(common_.configFileLock);
        common_.configFileMap[htons(id)] = info;
    }
    // Held by pointer so that TearDown can remove the tree at a chosen moment, after the server
    // side has been taken down.
    std::unique_ptr<TempTree> files_;
};

// Alice's begin takes the lock, and Bob's begin for the same file is refused until the shifted
// clock passes the deadline. The shifts 599 and 601 lie on either side of it. Bob's refused
// attempt at 599 must not prolong Alice's lock, or his attempt at 601 would fail as well.
TEST_F(ConfigFilesWire, ALockRefusesOthersUntilItsDoneOrItsDeadline)
{
    Connection a, b;
    connectAcp(a, "alice");
    connectAcp(b, "bob");
    Bytes m = ask(a, 1, 2, "alice");
    EXPECT_EQ(resultOf(m), 0);
    EXPECT_EQ(m[9], 0);
    EXPECT_EQ(idOf(m), 2);

    m = ask(b, 1, 2, "bob");
    EXPECT_EQ(resultOf(m), -79);
    // A refusal carries the holder, not the asker: the name at byte 35 and the address at byte 51.
    // inet_addr() returns network order, so the address is compared with the raw four bytes
    // without swapping.
    EXPECT_EQ(in(m).text(35, kToFrameEnd), "alice");
    EXPECT_EQ(in(m).raw32(51), inet_addr("127.0.0.1"));
    EXPECT_EQ(m[2], 1);
    EXPECT_EQ(m[3], 6);

    // Just before the deadline the lock still holds; past it, it is free.
    common_.configFileClockShift = 599;
    EXPECT_EQ(resultOf(ask(b, 1, 2, "bob")), -79);
    common_.configFileClockShift = 601;
    EXPECT_EQ(resultOf(ask(b, 1, 2, "bob")), 0);
    // Bob's lock was taken on the shifted clock and has its own full term, so Alice, the earlier
    // holder, is now the one refused.
    EXPECT_EQ(resultOf(ask(a, 1, 2, "alice")), -79);
}

// One connection holds two files at once, and finishing one must leave the other locked. Nothing
// was uploaded, so the done fails, which also shows that a failed install frees its file.
TEST_F(ConfigFilesWire, ADoneReleasesOnlyItsOwnFile)
{
    Connection a, b;
    connectAcp(a);
    connectAcp(b);
    EXPECT_EQ(resultOf(ask(a, 1, 1, "alice")), 0);
    EXPECT_EQ(resultOf(ask(a, 1, 2, "alice")), 0);
    // Done for file 1 without an upload: answered -2, the lock of 1 is gone.
    const Bytes done = ask(a, 0, 1, "alice");
    EXPECT_EQ(done[8], 2);
    EXPECT_EQ(idOf(done), 1);
    EXPECT_EQ(resultOf(done), -2);
    EXPECT_EQ(resultOf(ask(b, 1, 1, "bob")), 0);
    // File 2 is still refused although the same connection finished file 1: a done frees by file
    // id, not all that the connection holds.
    EXPECT_EQ(resultOf(ask(b, 1, 2, "bob")), -79);
}

// For an id the table doesn't know, the request comes back with its operation unchanged, byte 9
// cleared and result 0. The check on the map makes sure that such ids leave no entry behind,
// whichever of begin and done was sent.
TEST_F(ConfigFilesWire, IdsOutsideTheTableAreEchoedWithoutAnEntry)
{
    Connection a;
    connectAcp(a);
    for (uint16_t id : {7, 9, 0xFFFF}) {
        for (uint8_t operation : {1, 0}) {
            const Bytes m = ask(a, operation, id, "alice");
            EXPECT_EQ(idOf(m), id);
            EXPECT_EQ(m[8], operation);
            EXPECT_EQ(m[9], 0);
            EXPECT_EQ(resultOf(m), 0);
            EXPECT_FALSE(entryFor(id));
        }
    }
    // A done without a begin is echoed and installs nothing.
    files_->file("home/wexl/DbStorageTmp/cross_busy.data", configFile(1, 1));
    const Bytes m = ask(a, 0, 3, "alice");
    // An install that was tried is answered with operation 2, even when it fails. Operation 0 here
    // means the request was only echoed, and the upload must still be lying in its folder.
    EXPECT_EQ(m[8], 0);
    EXPECT_TRUE(files_->exists("home/wexl/DbStorageTmp/cross_busy.data"));
    EXPECT_FALSE(files_->exists("home/wexl/DbStorage/cross_busy.data"));
}

// File 2 consists of a main file and a companion, and both are moved: the stored copies get the
// new content and the uploads disappear. The version and time in the answer come from the header
// of the uploaded main file, not from the request, whose time field is 0.
TEST_F(ConfigFilesWire, DoneInstallsTheFileWithItsCompanion)
{
    Connection a;
    connectAcp(a, "alice");
    files_->file("home/wexl/DbStorage/cross_mute.data", configFile(1, 100, "old"));
    files_->file("home/wexl/DbStorageTmp/cross_mute.data", configFile(5, 0x01020304, "new main"));
    files_->file("home/wexl/DbStorageTmp/cross_mute_.data", "new companion");
    // The begin has to come first: a done that holds no lock is only echoed and installs nothing.
    EXPECT_EQ(resultOf(ask(a, 1, 2, "alice")), 0);
    const Bytes m = ask(a, 0, 2, "alice");
    EXPECT_EQ(m[0], 23);
    EXPECT_EQ(m[1], 9);
    EXPECT_EQ(m[8], 2);
    EXPECT_EQ(idOf(m), 2);
    // The version byte of the file header, 5, comes back at byte 12 and the time at 13 to 16. Of
    // 01 02 03 04 the first and the last byte are checked, which also settles the byte order.
    EXPECT_EQ(m[12], 5);
    EXPECT_EQ(m[13], 1);
    EXPECT_EQ(m[16], 4);
    EXPECT_EQ(resultOf(m), 0);
    EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/cross_mute.data")), configFile(5, 0x01020304, "new main"));
    EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/cross_mute_.data")), "new companion");
    EXPECT_FALSE(files_->exists("home/wexl/DbStorageTmp/cross_mute.data"));
    EXPECT_FALSE(files_->exists("home/wexl/DbStorageTmp/cross_mute_.data"));
    // The entry is read under the lock that guards the map. The guard ends with the test body, so
    // it is released before TearDown waits for the worker.
    CStdMutexLock guard(common_.configFileLock);
    const configFileInfo& entry = common_.configFileMap[htons(2)];
    EXPECT_EQ(entry.version, 5);
    // The lock taken by the begin is gone once the install is answered.
    EXPECT_EQ(entry.updateInProgress, 0);
    EXPECT_STREQ(entry.installer, "alice");
}

// The stored wave folder is replaced as a whole, not merged: a.wav arrives and old.wav is gone.
// The uploaded link b.wav is left out without failing the install, so the result stays 0 and the
// version 3 comes from pagesData.ltc.
TEST_F(ConfigFilesWire, PageDataReplacesTheWaveFolderAndFollowsNoLink)
{
    Connection a;
    connectAcp(a);
    files_->file("home/wexl/DbStorage/WAVESPAGE/old.wav", "old");
    files_->file("home/wexl/DbStorageTmp/pagesData.ltc", configFile(3, 7));
    files_->file("home/wexl/DbStorageTmp/WAVESPAGE/a.wav", "a");
    ASSERT_EQ(symlink(files_->path("home/wexl/outside/secret.wav").c_str(),
                      files_->path("home/wexl/DbStorageTmp/WAVESPAGE/b.wav").c_str()),
              0);
    EXPECT_EQ(resultOf(ask(a, 1, 4, "alice")), 0);
    const Bytes m = ask(a, 0, 4, "alice");
    EXPECT_EQ(resultOf(m), 0);
    EXPECT_EQ(m[12], 3);
    EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/WAVESPAGE/a.wav")), "a");
    EXPECT_FALSE(files_->exists("home/wexl/DbStorage/WAVESPAGE/old.wav"));
    EXPECT_FALSE(files_->exists("home/wexl/DbStorage/WAVESPAGE/b.wav"));
    EXPECT_EQ(readFile(files_->path("home/wexl/outside/secret.wav")), "secret");
}

// Only what was uploaded replaces what is stored: page data without a wave
// folder keeps the stored one; an alias book without its companion replaces
// nothing and is answered -2, not with the old companion's version.
TEST_F(ConfigFilesWire, PageDataWithoutAWaveFolderKeepsTheStoredOne)
{
    Connection a;
    connectAcp(a);
    files_->file("home/wexl/DbStorage/WAVESPAGE/old.wav", "old");
    files_->file("home/wexl/DbStorageTmp/pagesData.ltc", configFile(3, 7));
    EXPECT_EQ(resultOf(ask(a, 1, 4, "alice")), 0);
    const Bytes m = ask(a, 0, 4, "alice");
    // The missing folder is no error for page data: the answer is 0 with the version 3 of the new
    // pagesData.ltc, while the stored folder keeps its old file.
    EXPECT_EQ(resultOf(m), 0);
    EXPECT_EQ(m[12], 3);
    EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/WAVESPAGE/old.wav")), "old");
}

TEST_F(ConfigFilesWire, AnAliasBookWithoutItsCompanionReplacesNothingAndIsAnsweredMinusTwo)
{
    Connection a;
    connectAcp(a);
    files_->file("home/wexl/DbStorage/alias_book.csv", "kept");
    // The stored companion has a valid header with version 1. An install that looked for the
    // companion in the storage folder instead of among the uploads would find this one and
    // succeed.
    files_->file("home/wexl/DbStorage/alias_book_.data", configFile(1, 100));
    files_->file("home/wexl/DbStorageTmp/alias_book.csv", "new book");
    EXPECT_EQ(resultOf(ask(a, 1, 5, "alice")), 0);
    const Bytes m = ask(a, 0, 5, "alice");
    EXPECT_EQ(m[8], 2);
    EXPECT_EQ(resultOf(m), -2);
    EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/alias_book.csv")), "kept");
    // The failed install doesn't consume the upload; the book stays where the client put it.
    EXPECT_TRUE(files_->exists("home/wexl/DbStorageTmp/alias_book.csv"));
}

TEST_F(ConfigFilesWire, AMissingOrLinkedUploadIsAnsweredMinusTwo)
{
    Connection a;
    connectAcp(a);
    files_->file("home/wexl/DbStorage/alias_book.csv", "kept");
    ASSERT_EQ(symlink(files_->path("home/wexl/outside/secret.wav").c_str(),
                      files_->path("home/wexl/DbStorageTmp/cross_busy.data").c_str()),
              0);
    // File 5 has no upload at all, while the upload of file 3 is a link to an existing, readable
    // file. Both must look the same to the client: operation 2 with -2.
    for (uint16_t id : {5, 3}) {
        EXPECT_EQ(resultOf(ask(a, 1, id, "alice")), 0);
        const Bytes m = ask(a, 0, id, "alice");
        EXPECT_EQ(m[8], 2);
        EXPECT_EQ(resultOf(m), -2) << id;
    }
    EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/alias_book.csv")), "kept");
    EXPECT_FALSE(files_->exists("home/wexl/DbStorage/cross_busy.data"));
    // Each request got exactly one answer; nothing more may follow on the connection.
    EXPECT_TRUE(quiet(a));
}

// Links planted in the storage folder, where the server writes as root:
// each is replaced by what was installed, and what it points to (an existing
// file, a path not yet there, a folder) is left as it was.
TEST_F(ConfigFilesWire, LinksPlantedInTheStorageFolderAreReplacedNotWrittenThrough)
{
    // One file id with its uploads, the links planted at its places in the storage folder, and the
    // names that must have become real files.
    struct PlantCase {
        uint16_t id;
        std::vector<std::string> uploads;  // into DbStorageTmp
        std::vector<std::pair<std::string, std::string>> links;  // DbStorage name -> below home/wexl/outside
        std::vector<std::string> regular;  // DbStorage names that must be regular files afterwards
    };
    // Gives the linked folder a content of its own, so that emptying it through a link would be
    // noticed at the end of the test.
    files_->file("home/wexl/outside/waves/keep.wav", "keep");
    const std::vector<PlantCase> cases = {
        {1, {"acoustic_cross_mute.data"}, {{"acoustic_cross_mute.data", "created.data"}}, {"acoustic_cross_mute.data"}},
        {2,
         {"cross_mute.data", "cross_mute_.data"},
         {{"cross_mute.data", "secret.wav"}, {"cross_mute_.data", "secret.wav"}},
         {"cross_mute.data", "cross_mute_.data"}},
        {4,
         {"pagesData.ltc", "WAVESPAGE/a.wav"},
         {{"WAVESPAGE.new", "waves"}, {"WAVESPAGE.old", "waves"}, {"WAVESPAGE", "waves"}},
         {"pagesData.ltc", "WAVESPAGE/a.wav"}},
    };
    Connection a;
    connectAcp(a);
    for (const PlantCase& c : cases) {
        // The trace names the file id in a failure, since all cases run in one test over one
        // connection.
        SCOPED_TRACE(c.id);
        // Each upload has its own name as the tail after the header, so the later comparison also
        // notices content that landed under the wrong name. The header is the same for all of
        // them, which is why each answer shows version 6.
        for (const std::string& name : c.uploads)
            files_->file("home/wexl/DbStorageTmp/" + name, configFile(6, 60, name));
        for (const auto& link : c.links)
            ASSERT_EQ(symlink(files_->path("home/wexl/outside/" + link.second).c_str(),
                              files_->path("home/wexl/DbStorage/" + link.first).c_str()),
                      0);
        EXPECT_EQ(resultOf(ask(a, 1, c.id, "alice")), 0);
        const Bytes m = ask(a, 0, c.id, "alice");
        EXPECT_EQ(resultOf(m), 0);
        EXPECT_EQ(m[12], 6);
        // lstat() judges the last path component itself, whereas readFile() would read through a
        // link and see the right content. Only both checks together show that the link is gone.
        // For WAVESPAGE/a.wav the folder part is still followed, and the final look for a.wav in
        // the outside folder covers that.
        for (const std::string& name : c.regular) {
            struct stat st;
            ASSERT_EQ(lstat(files_->path("home/wexl/DbStorage/" + name).c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/" + name)), configFile(6, 60, name));
        }
        // The names WAVESPAGE.new and WAVESPAGE.old were planted as links in the case of file 4;
        // nothing may remain under them once the install is answered.
        EXPECT_FALSE(files_->exists("home/wexl/DbStorage/WAVESPAGE.new"));
        EXPECT_FALSE(files_->exists("home/wexl/DbStorage/WAVESPAGE.old"));
    }
    // The link of file 1 points to a path that doesn't exist. Opening it for writing would have
    // created this file.
    EXPECT_FALSE(files_->exists("home/wexl/outside/created.data"));
    EXPECT_EQ(readFile(files_->path("home/wexl/outside/secret.wav")), "secret");
    EXPECT_EQ(readFile(files_->path("home/wexl/outside/waves/keep.wav")), "keep");
    EXPECT_FALSE(files_->exists("home/wexl/outside/waves/a.wav"));
}

TEST_F(ConfigFilesWire, TheListHoldsEveryFileAndThePackFromItsTable)
{
    // The table is emptied first so that the one row inserted here is the only source for the
    // pack's record.
    exec("delete from vozo_languages_pack");
    exec("insert into vozo_languages_pack (language_id, version, language, user_name, file_id) "
         "values (9, 3, 'English', 'bob', 6)");
    // The entries go in from 6 down to 1 with versions 16 to 11, while the list is expected in
    // ascending order of id. File 6 gets version 16 here, so a record built from the map can be
    // told from one built from the table, which holds 3.
    for (uint16_t id = 6; id >= 1; --id) serverFile(id, static_cast<uint8_t>(10 + id), 1000 + id);
    Connection a;
    connectAcp(a);
    ASSERT_TRUE(a.sendFrame(protoclient::message(23, 11, 6, 1, nullptr, 0)));
    Bytes m;
    ASSERT_EQ(a.readFrame(m, 10000), protoclient::ReadResult::Frame);
    // A list of six records takes 110 + 6 * 43 = 368 bytes.
    ASSERT_EQ(m.size(), 368u);
    EXPECT_EQ(m[3], 6);
    EXPECT_EQ(m[8], 0);
    const wire::Reader list = in(m);
    EXPECT_EQ(list.u16(108), 6);
    for (size_t i = 0; i < 5; ++i) {
        const wire::Reader r = list.record(110, 43, i);
        EXPECT_EQ(r.u16(0), static_cast<int>(i + 1));
        EXPECT_EQ(r.u8(2), 11 + i);
    }
    // The sixth record shows version 3 and the user bob from the table, not version 16 and the
    // installer "inst" that serverFile() put in the map.
    const wire::Reader pack = list.record(110, 43, 5);
    EXPECT_EQ(pack.u16(0), 6);
    EXPECT_EQ(pack.u8(2), 3);
    EXPECT_EQ(pack.text(7, kToFrameEnd), "bob");
    exec("delete from vozo_languages_pack");
}

// Each of the four records differs from the server's state in another way, and each must raise one
// alarm. Only the two files the server has, 2 and 6, may leave a row for the card.
TEST_F(ConfigFilesWire, AGatewayReportRaisesAlarmsForDifferencesAndKeepsItsRows)
{
    exec("delete from wexl_card_config_file_versions");
    serverFile(2, 4, 5000);
    serverFile(6, 3, 6000, 9, "English");
    Connection card;
    connectCard(card, 7, "gu-seven");
    const std::vector<FileRecord> records = {
        {2, 5, 5000, 0},   // another version: 165 "different"
        {6, 2, 6000, 11},  // another pack: 168 naming French
        {3, 1, 1, 0},      // not on the server: 165, no row
        {9, 1, 1, 0},      // no such file: 165, no row
    };
    // One record more is claimed than the message holds: it is not read.
    Bytes body = fileReport(records, records.size() + 1);
    ASSERT_TRUE(card.sendFrame(protoclient::message(23, 11, 4, 1, body.data(), body.size())));
    // The alarms are stored after the frame was sent, with no answer to wait for, so the test
    // polls until all four are there. The texts are then checked one at a time; a doubled quote in
    // them is SQL's way to write one.
    ASSERT_TRUE(eventually([&] { return number("select count(*) from wexl_alarms where alarm_type in (165, 168)") == 4; }));
    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_type = 165 and card_id = 7 and alarm_description = "
                     "'GU name <gu-seven>: <cross_mute.data> configuration file is different from system'"),
              1);
    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_type = 168 and alarm_description = "
                     "'GU <gu-seven>: active language pack does not match system''s. GU: Language <French> Version <2>. "
                     "SYS: Language  <English> Version <3>'"),
              1);
    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_description like '%<cross_busy.data> configuration "
                     "file is not configured in system'"),
              1);
    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_description = "
                     "'GU name <gu-seven>: Unknown system configuration file id <9>'"),
              1);
    // The row holds the version the card reported, 5, and not the server's 4.
    EXPECT_EQ(number("select version_ix from wexl_card_config_file_versions where card_id = 7 and file_id = 2"), 5);
    EXPECT_EQ(number("select count(*) from wexl_card_config_file_versions where card_id = 7"), 2);
    EXPECT_TRUE(quiet(card));

    // A code outside the list is named "unknown".
    body[101] = 1;
    body[102 + 1] = 6;
    body[102 + 30] = 99;
    body[102 + 2] = 3;
    // Without emptying the table the earlier alarm of type 168 would satisfy the wait below at
    // once.
    exec("delete from wexl_alarms");
    ASSERT_TRUE(card.sendFrame(protoclient::message(23, 11, 4, 1, body.data(), 110 - 8 + 43)));
    ASSERT_TRUE(eventually([&] { return number("select count(*) from wexl_alarms where alarm_type = 168") == 1; }));
    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_description like '%GU: Language <unknown> Version <3>%'"),
              1);
    exec("delete from wexl_card_config_file_versions");
}

// A card's report of the files it holds (23/11) is its own report, asked by
// a download order (23/12) or not: from a registered card at its confirmed
// address it stores the card's rows and an alarm per record that differs; a
// card elsewhere and a connection that is no card store nothing.
struct FileReportCase {
    const char* name;
    bool order;       // a download order went to the card before
    bool confirmed;   // the card speaks from its confirmed address
    bool registered;  // the connection is a registered card
    long alarms;      // alarms stored (80 records: 78 unknown ids, one different, one not on the server)
    long rows;        // the card's file rows stored
};

// GoogleTest prints a parameter through this operator, so failures show the case's name instead of
// its raw bytes.
std::ostream& operator<<(std::ostream& out, const FileReportCase& c) { return out << c.name; }

// The fixture already derives from the GoogleTest base class, so only the parameter interface is
// added. TestWithParam would bring in that base a second time.
class FileReports : public ConfigFilesWire, public ::testing::WithParamInterface<FileReportCase> {};

TEST_P(FileReports, ACardsOwnReportIsStoredWithAnAlarmPerRecord)
{
    const FileReportCase& c = GetParam();
    exec("delete from wexl_card_config_file_versions");
    serverFile(2, 4, 5000);
    Connection card;
    if (c.registered) {
        connectCard(card, 7, "gu-seven");
        // connectCard() stored the address the card speaks from as confirmed; overwriting it
        // afterwards makes the same live connection come from the wrong place.
        if (!c.confirmed) exec("update wexl_card set confirmed_ip = '10.9.9.9' where card_id = 7");
        if (c.order) orderWent(serverSocketOf(card), 23, 12);
    } else {
        card = connectClient();
    }
    std::vector<FileRecord> records;
    // Ids 100 to 177 give 78 unknown files. With file 2, whose version differs, and file 3, which
    // the server doesn't have, the report holds 80 records and should raise 80 alarms. Only file 2
    // is in the server's map, hence the single row.
    for (uint16_t id = 100; id < 178; ++id) records.push_back({id, 1, 1, 0});
    records.push_back({2, 5, 5000, 0});
    records.push_back({3, 1, 1, 0});
    const Bytes body = fileReport(records, records.size());
    // The frame counter is read before sending, so the wait below covers this very frame. The
    // cases that expect no alarms depend on it: their poll for at least 0 alarms is true at once
    // and would prove nothing.
    const uint64_t start = framesTaken();
    ASSERT_TRUE(card.sendFrame(protoclient::message(23, 11, 4, 1, body.data(), body.size())));
    ASSERT_TRUE(tookFrames(start, 1));
    ASSERT_TRUE(eventually([&] { return number("select count(*) from wexl_alarms") >= c.alarms; }));
    EXPECT_EQ(alarms(165), c.alarms);
    EXPECT_EQ(number("select count(*) from wexl_card_config_file_versions"), c.rows);
    if (c.alarms != 0) {
        // The first and the last unknown id are looked up along with the two known ones, so a
        // report cut short at either end is noticed.
        for (const char* text : {"Unknown system configuration file id <100>", "Unknown system configuration file id <177>",
                                 "<cross_mute.data> configuration file is different from system",
                                 "<cross_busy.data> configuration file is not configured in system"}) {
            EXPECT_EQ(number(std::string("select count(*) from wexl_alarms where card_id = 7 and alarm_description = "
                                         "'GU name <gu-seven>: ") + text + "'"),
                      1)
                << text;
        }
        EXPECT_EQ(number("select version_ix from wexl_card_config_file_versions where card_id = 7 and file_id = 2"),
                  5);
    }
    EXPECT_TRUE(quiet(card));
    exec("delete from wexl_card_config_file_versions");
}

// The first two cases expect the same numbers, as an order makes no difference to what is stored.
// The last two change one condition each and expect nothing. The case names become test names, so
// they must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Senders, FileReports,
    ::testing::Values(FileReportCase{"unasked", false, true, true, 80, 1},
                      FileReportCase{"afterADownloadOrder", true, true, true, 80, 1},
                      FileReportCase{"awayFromItsConfirmedAddress", false, false, true, 0, 0},
                      FileReportCase{"noCard", false, true, false, 0, 0}),
    [](const ::testing::TestParamInfo<FileReportCase>& info) { return std::string(info.param.name); });

// A card's file reports are stored at most so many a minute: the rest of the
// minute's store neither rows nor alarms.
TEST_F(ConfigFilesWire, ACardsFileReportsAreBoundedPerMinute)
{
    exec("delete from wexl_card_config_file_versions");
    Connection card;
    connectCard(card, 7, "gu-seven");
    // The limit is taken from the server's message table, so the test follows when the table
    // changes. It must be above 0, or the test would have nothing to measure.
    const long bound = messagetable::perCardPerMinute(23, 11);
    ASSERT_GT(bound, 0);
    // One unknown file per report means one alarm per stored report, so counting alarms counts
    // reports.
    const Bytes body = fileReport({{100, 1, 1, 0}}, 1);
    const long long started = monotonicMs();
    const uint64_t start = framesTaken();
    for (long i = 0; i < bound + 5; ++i)
        ASSERT_TRUE(card.sendFrame(protoclient::message(23, 11, 4, 1, body.data(), body.size())));
    ASSERT_TRUE(tookFrames(start, static_cast<uint64_t>(bound + 5)));
    // A slow run may spread over more than one minute, and each minute allows the bound anew. A
    // run of 500 ms counts as 0 + 1 = 1 window, one of 61000 ms as 1 + 1 = 2, and the upper limit
    // for the alarms grows with it.
    const long windows = static_cast<long>((monotonicMs() - started) / 60000 + 1);
    ASSERT_TRUE(eventually([&] { return alarms(165) >= bound; }));
    EXPECT_LE(alarms(165), bound * windows);
}

// One client orders a download for three gateways: 7 is up, 8 is known but down, 9 is unknown. The
// client gets an answer for each of them, only gateway 7 gets the order, and only that order
// carries the system password.
TEST_F(ConfigFilesWire, ADownloadOrderAnswersPerGatewayWithoutThePassword)
{
    std::strncpy(common_.systemUserPassword, "Sys-Pw-4711", sizeof(common_.systemUserPassword) - 1);
    Connection acp, other, gu7, gu8;
    const int acpSock = connectAcp(acp);
    connectAcp(other);
    connectCard(gu7, 7, "gu-seven");
    connectCard(gu8, 8, "gu-eight");
    common_.cardMap[htons(8)].onlineStatus = 0;  // known, not up
    Bytes body(275 - 8 + 6, 0);
    body[103] = 1;  // one file: id 2
    body[106] = 2;
    // The list of gateways starts at message byte 275 with two bytes each, high byte first, and
    // its count is at 273. Three ids make the message 275 + 6 bytes long.
    body[266] = 3;  // three gateways: 7, 8, 9
    body[268] = 7;
    body[270] = 8;
    body[272] = 9;
    ASSERT_TRUE(acp.sendFrame(protoclient::message(23, 12, 6, 1, body.data(), body.size())));
    std::vector<int16_t> results;
    // Each answer names a single gateway, which makes it 275 + 2 = 277 bytes. The answers are
    // expected in the order of the request.
    for (int i = 0; i < 3; ++i) {
        Bytes m;
        ASSERT_EQ(acp.readFrame(m, 10000), protoclient::ReadResult::Frame);
        ASSERT_EQ(m.size(), 277u);
        EXPECT_EQ(m[8], 2);
        EXPECT_EQ(m[3], 6);
        // In this message the result is read high byte first at byte 9, unlike the result of a
        // 23/9, so resultOf() doesn't fit here.
        results.push_back(static_cast<int16_t>(in(m).u16(9)));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[15]), 4), std::string("wexl", 4));
        // The 16 bytes from 31 on are the field in which the gateway's order carries the password.
        // In the client's answer they must all be 0.
        EXPECT_EQ(Bytes(m.begin() + 31, m.begin() + 47), Bytes(16, 0)) << "no password";
    }
    EXPECT_EQ(results, (std::vector<int16_t>{0, -9, -45}));
    EXPECT_TRUE(quiet(gu8));

    Bytes order;
    ASSERT_EQ(gu7.readFrame(order, 10000), protoclient::ReadResult::Frame);
    ASSERT_EQ(order.size(), 277u);
    EXPECT_EQ(order[8], 3);
    EXPECT_EQ(order[3], 0);
    EXPECT_EQ(in(order).u16(273), 1);
    EXPECT_EQ(in(order).u16(275), 7);
    // The order carries the server-side socket of the client that asked. The gateway sends it back
    // in its reply.
    EXPECT_EQ(in(order).u32(48), static_cast<uint32_t>(acpSock));
    EXPECT_EQ(in(order).text(31, kToFrameEnd), "Sys-Pw-4711");

    // The gateway's answer reaches the ordering client alone.
    Bytes reply(order.begin() + 8, order.end());
    reply[0] = 4;
    ASSERT_TRUE(gu7.sendFrame(protoclient::message(23, 12, 4, 1, reply.data(), reply.size())));
    Bytes passed;
    ASSERT_EQ(acp.readFrame(passed, 10000), protoclient::ReadResult::Frame);
    EXPECT_EQ(passed[8], 5);
    EXPECT_EQ(passed[3], 6);
    EXPECT_TRUE(quiet(other));
}

// The report holds 81 records. The first 80 are about file 2 and the last about file 3, so a row
// for file 3 would show that the server read past the eightieth.
TEST_F(ConfigFilesWire, ProgressReportsReadAtMostEightyRecords)
{
    exec("delete from wexl_card_config_file_versions");
    serverFile(2, 4, 5000);
    serverFile(3, 6, 7000);
    Connection acp, gu;
    common_.acpClientSockets.insert(connectAcp(acp));  // as its login would list it
    connectCard(gu, 7, "gu-seven");
    // The records of this message start at byte 115, which makes 107 + 43 * 81 = 3590 bytes of
    // body.
    Bytes body(115 - 8 + 43 * 81, 0);
    body[104] = 7;    // card 7
    body[105] = 0;
    body[106] = 81;   // 81 records claimed and held
    for (size_t i = 0; i < 81; ++i) {
        // The file id is at record offsets 1 and 2 here, not at 0 and 1 as in a 23/11 report.
        uint8_t* r = &body[107 + 43 * i];
        r[0] = 1;
        r[2] = i == 80 ? 3 : 2;
    }
    orderWent(serverSocketOf(gu), 23, 12);  // the download it reports on
    ASSERT_TRUE(gu.sendFrame(protoclient::message(23, 13, 4, 1, body.data(), body.size())));
    Bytes m;
    ASSERT_EQ(acp.readFrame(m, 10000), protoclient::ReadResult::Frame);
    // The client is sent the whole message, with all 81 records. The bound of eighty applies to
    // what the server stores from it.
    EXPECT_EQ(m.size(), 115u + 43 * 81);
    EXPECT_EQ(m[3], 6);
    ASSERT_TRUE(eventually([&] { return number("select count(*) from wexl_card_config_file_versions where card_id = 7") == 1; }));
    // The stored version 4 is that of the server's own file 2; the records contain no such value.
    // Eighty records about the same file end up as one row.
    EXPECT_EQ(number("select version_ix from wexl_card_config_file_versions where card_id = 7 and file_id = 2"), 4);
    EXPECT_EQ(number("select count(*) from wexl_card_config_file_versions where file_id = 3"), 0);
    exec("delete from wexl_card_config_file_versions");
}

// The client sends records with card ids, and the server fills in what it knows about each card's
// language pack. The count claims five records but the message ends after two, and the answer must
// have the same size as the request.
TEST_F(ConfigFilesWire, PackRowsFillOnlyTheRecordsTheRequestHolds)
{
    exec("delete from wexl_card_config_file_versions");
    // Card 7 gets a row for the pack, file 6, and one for file 2. Only the pack's row may be
    // counted in the answer.
    exec("insert into wexl_card_config_file_versions (card_id, file_id, version_ix, language_file_id) "
         "values (7, 6, 2, 9), (7, 2, 1, 0)");
    Connection acp;
    connectAcp(acp);
    Bytes body(112 - 8 + 2 * 28, 0);
    body[103] = 5;  // five claimed, two held: card 7 and card 8
    body[105] = 7;
    body[105 + 28] = 8;
    // The marker lies at offset 4 of the second record, where the first record is given its file
    // id. Its survival shows that the record of a card without rows isn't touched.
    body[105 + 28 + 3] = 0x44;  // card 8 has no rows: its record stays
    ASSERT_TRUE(acp.sendFrame(protoclient::message(23, 14, 6, 1, body.data(), body.size())));
    Bytes m;
    ASSERT_EQ(acp.readFrame(m, 10000), protoclient::ReadResult::Frame);
    ASSERT_EQ(m.size(), 168u);
    EXPECT_EQ(m[3], 6);
    // For card 7 the answer holds the number of rows at record offset 2, the file id at 4 and the
    // version at 6. The second record starts at 112 + 28 = 140.
    EXPECT_EQ(in(m).u16(112 + 2), 1);  // one pack row of card 7
    EXPECT_EQ(in(m).u16(112 + 4), 6);
    EXPECT_EQ(m[112 + 6], 2);
    EXPECT_EQ(m[140 + 4], 0x44);
    exec("delete from wexl_card_config_file_versions");
}

// The language pack: its data file (header, then the language code and name)
// and the folder of 30 screen files with the description.
const char* const kPackFiles[] = {
    "Main3.twl",          "login.twl",
    "resListW.twl",       "timeandDateSettings.twl",
    "logoff.twl",         "changePINNumber.twl",
    "WelcomeWnd.twl",     "ActivityLogHist.twl",
    "menuWnd.twl",        "Statistics.twl",
    "emerStackWnd.twl",   "DisplaySettings.twl",
    "LocalSettings.twl",  "Versions.twl",
    "RadioCallersList.twl", "EmerAlert.twl",
    "TetraSearchWnd.twl", "TetraDialWnd.twl",
    "TRCSearchWnd.twl",   "VIPWnd.twl",
    "TetraPhoneBookWND.twl", "UpdatePhoneBookWND.twl",
    "PagingGroupWND.twl", "PagingWND.twl",
    "TetraMessagesAndStatusesWnd.twl", "ReceivedSDSAndStatusesWnd.twl",
    "SpeedDialWND.twl",   "TetraScanListWnd.twl",
    "EnterQuitPINWnd.twl", "OtherLanguage.xml",
};

// Adds the language pack, file 6, to the fixture: a data file, a folder of 30 files and a row in
// the database. An install has to bring all three into agreement, so the tests look at each of
// them after an answer.
class LanguagePackWire : public ConfigFilesWire {
protected:
    void SetUp() override
    {
        ConfigFilesWire::SetUp();
        exec("delete from vozo_languages_pack");
    }
    void TearDown() override
    {
        // The base class waits for the worker first, so no install still under way can add a row
        // after the table has been emptied.
        ConfigFilesWire::TearDown();
        exec("delete from vozo_languages_pack");
    }
    // Behind the 128-byte header follow 52 bytes: the language code in the first four, high byte
    // first, then the name. The name must fit in the remaining 48 bytes, and the zeros behind it
    // terminate it.
    static std::string packData(uint8_t version, uint32_t time, uint32_t language, const std::string& name)
    {
        std::string block(52, '\0');
        const uint32_t be = htonl(language);
        std::memcpy(&block[0], &be, 4);
        std::memcpy(&block[4], name.data(), name.size());
        return configFile(version, time, block);
    }
    // An upload of the data file and the folder without the files in `left`.
    void upload(const std::set<std::string>& left = {})
    {
        // The data file says version 4 and the description in OtherLanguage.xml says 3. The
        // difference is needed: it lets the tests see which of the two sources a version was taken
        // from.
        files_->file("home/wexl/DbStorageTmp/LanguagePackDataA.data", packData(4, 5000, 9, "English"));
        for (const char* name : kPackFiles) {
            if (left.count(name) != 0) continue;
            const std::string content = std::string(name) == "OtherLanguage.xml"
                                            ? "<Pack>\r\n  <LanguageName value=\"English\"/>\r\n  <Version value=\"3\"/>\r\n"
                                            : std::string("screen ") + name;
            files_->file(std::string("home/wexl/DbStorageTmp/LanguagePackA/") + name, content);
        }
    }
    // Begin and done (operation 0 or 3) for file 6 at time 1700000000, the
    // messages' name field "mallory": the pack is the connection's user's.
    Bytes packDone(Connection& c, uint8_t operation)
    {
        // The begin must succeed before the done is sent, so this fails if another connection
        // holds the pack. Only the answer to the second request is returned.
        EXPECT_EQ(resultOf(ask(c, 1, 6, "mallory")), 0);
        Bytes m = update(operation, 6, "mallory");
        const uint32_t time = htonl(1700000000u);
        // The time is written at byte 13 of the finished message, header included. For the pack it
        // becomes the install date of the database row.
        std::memcpy(&m[13], &time, 4);
        EXPECT_TRUE(c.sendFrame(m));
        return expectFrame(c);
    }
    // Despite its name it compares the whole text for equality. The text is put into the SQL
    // statement as it is, so a quote in it has to be doubled by the caller.
    long alarmsLike(int code, const std::string& text)
    {
        return number("select count(*) from wexl_alarms where alarm_type = " + std::to_string(code) +
                      " and alarm_description = '" + text + "'");
    }
    // Counts the pack's own 30 names that exist in the folder and ignores any other file there. A
    // link whose target exists counts too, which the test of incomplete folders relies on.
    size_t filesIn(const std::string& relative)
    {
        size_t count = 0;
        for (const char* name : kPackFiles) count += files_->exists(relative + "/" + name) ? 1 : 0;
        return count;
    }
};

TEST_F(LanguagePackWire, ACompletePackIsStoredRecordedAndAnnounced)
{
    upload();
    files_->file("home/wexl/DbStorageTmp/LanguagePackA/notes.txt", "extra files do not matter");
    Connection a;
    connectAcp(a, "alice");
    const Bytes m = packDone(a, 0);
    EXPECT_EQ(m[0], 23);
    EXPECT_EQ(m[1], 9);
    EXPECT_EQ(m[3], 6);
    EXPECT_EQ(m[8], 2);
    EXPECT_EQ(idOf(m), 6);
    EXPECT_EQ(resultOf(m), 0);
    // This version is the description's 3, while the map entry checked at the end has the data
    // file's 4.
    EXPECT_EQ(m[12], 3);
    // The message named "mallory", but the answer and the database row carry the name recorded for
    // the connection.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[17])), "alice");
    EXPECT_EQ(in(m).u32(105), 9u);

    EXPECT_EQ(number("select count(*) from vozo_languages_pack"), 1);
    EXPECT_EQ(number("select count(*) from vozo_languages_pack where language_id = 9 and version = 3 and "
                     "language = 'English' and user_name = 'alice' and "
                     "unix_timestamp(install_modify_date) = 1700000000"),
              1);
    EXPECT_EQ(alarmsLike(166, "A new language pack was installed in the system. User <alice>  Language <English> "
                              "Version <3>"),
              1);
    EXPECT_EQ(filesIn("home/wexl/DbStorage/LanguagePackA"), 30u);
    // The pack's 30 files are stored, nothing else of the folder.
    EXPECT_FALSE(files_->exists("home/wexl/DbStorage/LanguagePackA/notes.txt"));
    // The whole upload folder is gone, including the extra file that wasn't taken over.
    EXPECT_FALSE(files_->exists("home/wexl/DbStorageTmp/LanguagePackA"));
    EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/LanguagePackDataA.data")), packData(4, 5000, 9, "English"));
    EXPECT_FALSE(files_->exists("home/wexl/DbStorageTmp/LanguagePackDataA.data"));
    CStdMutexLock guard(common_.configFileLock);
    const configFileInfo& entry = common_.configFileMap[htons(6)];
    EXPECT_EQ(entry.version, 4);
    EXPECT_EQ(entry.updateInProgress, 0);
    EXPECT_STREQ(entry.languageName, "English");
}

// The pack's folder and data file in the storage folder planted as links:
// both are replaced by the installed pack, their targets stay as they were.
TEST_F(LanguagePackWire, LinksPlantedAtThePacksPlacesAreReplacedNotWrittenThrough)
{
    upload();
    files_->file("home/wexl/outside/pack/keep.twl", "keep");
    ASSERT_EQ(symlink(files_->path("home/wexl/outside/pack").c_str(),
                      files_->path("home/wexl/DbStorage/LanguagePackA").c_str()),
              0);
    ASSERT_EQ(symlink(files_->path("home/wexl/outside/secret.wav").c_str(),
                      files_->path("home/wexl/DbStorage/LanguagePackDataA.data").c_str()),
              0);
    Connection a;
    connectAcp(a);
    EXPECT_EQ(resultOf(packDone(a, 0)), 0);
    struct stat st;
    ASSERT_EQ(lstat(files_->path("home/wexl/DbStorage/LanguagePackA").c_str(), &st), 0);
    // lstat() doesn't follow the link, so a folder here means that the link itself was replaced.
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(filesIn("home/wexl/DbStorage/LanguagePackA"), 30u);
    EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/LanguagePackDataA.data")), packData(4, 5000, 9, "English"));
    EXPECT_EQ(readFile(files_->path("home/wexl/outside/secret.wav")), "secret");
    // None of the pack's files was written through the old link, and the next check shows that the
    // folder behind it wasn't emptied either.
    EXPECT_EQ(filesIn("home/wexl/outside/pack"), 0u);
    EXPECT_EQ(readFile(files_->path("home/wexl/outside/pack/keep.twl")), "keep");
}

TEST_F(LanguagePackWire, AnIncompleteFolderIsKeptAndAnsweredMinus78)
{
    Connection a;
    connectAcp(a, "alice");
    // One file missing, or one that is a link and so no regular file.
    for (bool link : {false, true}) {
        // Each pass uploads everything again, because the first pass installs the data file and so
        // removes it from the upload folder.
        upload({"VIPWnd.twl"});
        if (link)
            ASSERT_EQ(symlink(files_->path("home/wexl/outside/secret.wav").c_str(),
                              files_->path("home/wexl/DbStorageTmp/LanguagePackA/VIPWnd.twl").c_str()),
                      0);
        const Bytes m = packDone(a, 0);
        EXPECT_EQ(m[8], 2);
        EXPECT_EQ(resultOf(m), -78) << link;
        // The description is complete in both passes, so its version 3 is reported although the
        // pack is refused.
        EXPECT_EQ(m[12], 3);
        EXPECT_EQ(number("select count(*) from vozo_languages_pack"), 0);
        // The planted link counts as present by name, so 30 are found with it and 29 without it.
        // The number shows that the server took nothing out of the folder.
        EXPECT_EQ(filesIn("home/wexl/DbStorageTmp/LanguagePackA"), link ? 30u : 29u);
        EXPECT_FALSE(files_->exists("home/wexl/DbStorage/LanguagePackA"));
        // The data file is installed all the same.
        EXPECT_TRUE(files_->exists("home/wexl/DbStorage/LanguagePackDataA.data"));
        EXPECT_FALSE(files_->exists("home/wexl/DbStorageTmp/LanguagePackDataA.data"));
        // The link is removed at the end of its pass; only the pass that planted it has one.
        if (link) unlink(files_->path("home/wexl/DbStorageTmp/LanguagePackA/VIPWnd.twl").c_str());
    }
    // Each of the two passes raises an alarm of its own, with a text that names the user but no
    // language or version.
    EXPECT_EQ(alarmsLike(166, "A new language pack was installed in the system by user alice"), 2);
    EXPECT_EQ(readFile(files_->path("home/wexl/outside/secret.wav")), "secret");
}

// A pack is installed first, so that the row, the folder and the data file are all there to be
// removed. The remove needs a begin like a done does, which packDone() sends.
TEST_F(LanguagePackWire, RemoveEmptiesTableFolderAndDataFile)
{
    Connection a;
    connectAcp(a);
    upload();
    EXPECT_EQ(resultOf(packDone(a, 0)), 0);
    ASSERT_EQ(number("select count(*) from vozo_languages_pack"), 1);
    const Bytes m = packDone(a, 3);
    // A remove is answered with its own operation, 3, where an install is answered with 2.
    EXPECT_EQ(m[8], 3);
    EXPECT_EQ(idOf(m), 6);
    EXPECT_EQ(resultOf(m), 0);
    EXPECT_EQ(number("select count(*) from vozo_languages_pack"), 0);
    EXPECT_FALSE(files_->exists("home/wexl/DbStorage/LanguagePackA"));
    EXPECT_FALSE(files_->exists("home/wexl/DbStorage/LanguagePackDataA.data"));
    EXPECT_EQ(alarmsLike(167, "Language pack was removed from the system"), 1);
}

TEST_F(LanguagePackWire, WithoutItsDatabaseTheWorkerAnswersMinusTwoAndTouchesNothing)
{
    Connection a;
    connectAcp(a);
    upload();
    const std::string password = common_.confServerData.databasePassword;
    // The wrong password makes the worker's database connection fail. It is put back as soon as
    // the answer is in, so that the second done below can connect again.
    common_.confServerData.databasePassword = "not-the-password";
    const Bytes m = packDone(a, 0);
    common_.confServerData.databasePassword = password;
    EXPECT_EQ(m[8], 2);
    EXPECT_EQ(resultOf(m), -2);
    // The database is needed before any file is moved: the data file and the folder are still
    // complete among the uploads, so the same upload can be installed by the next done.
    EXPECT_TRUE(files_->exists("home/wexl/DbStorageTmp/LanguagePackDataA.data"));
    EXPECT_EQ(filesIn("home/wexl/DbStorageTmp/LanguagePackA"), 30u);
    EXPECT_FALSE(files_->exists("home/wexl/DbStorage/LanguagePackDataA.data"));
    // The worker goes on: the next done installs.
    EXPECT_EQ(resultOf(packDone(a, 0)), 0);
    EXPECT_EQ(number("select count(*) from vozo_languages_pack"), 1);
}

TEST_F(LanguagePackWire, AGatewaysDownloadAnswerForThePackRecordsItAndReachesTheClient)
{
    exec("delete from wexl_card_config_file_versions");
    exec("insert into vozo_languages_pack (language_id, version, language, user_name, install_modify_date, file_id) "
         "values (9, 3, 'English', 'bob', FROM_UNIXTIME(1700000000), 6)");
    Connection acp, other, gu;
    const int acpSock = connectAcp(acp);
    connectAcp(other);
    connectCard(gu, 7, "gu-seven");
    Bytes body(277 - 8, 0);
    body[0] = 4;  // the gateway's answer
    const uint32_t requester = htonl(static_cast<uint32_t>(acpSock));
    // The requester's socket goes to message byte 48 in network order, the field that leads the
    // answer back to the ordering client.
    std::memcpy(&body[48 - 8], &requester, 4);
    body[112 - 8] = 1;  // one file: the pack
    body[114 - 8] = 6;
    body[274 - 8] = 1;  // one gateway: 7
    body[276 - 8] = 7;
    // Records the order for gateway 7 with the client's socket as its origin, as if the client had
    // sent the order itself.
    orderWent(serverSocketOf(gu), 23, 12, {}, acpSock);
    ASSERT_TRUE(gu.sendFrame(protoclient::message(23, 12, 4, 1, body.data(), body.size())));
    Bytes passed;
    ASSERT_EQ(acp.readFrame(passed, 10000), protoclient::ReadResult::Frame);
    EXPECT_EQ(passed[8], 5);
    EXPECT_EQ(passed[3], 6);
    EXPECT_EQ(in(passed).u16(113), 6);
    // The card's row gets version 3, language 9 and the install date from the pack's row in the
    // database. The gateway's message leaves its other fields 0, so these values can't have come
    // from there.
    EXPECT_EQ(number("select count(*) from wexl_card_config_file_versions where card_id = 7 and file_id = 6 and "
                     "version_ix = 3 and language_file_id = 9 and unix_timestamp(install_date) = 1700000000"),
              1);
    EXPECT_TRUE(quiet(other));
    exec("delete from wexl_card_config_file_versions");
}


// What an uploader plants where the install reads: a symbolic link to a file
// outside, a hard link to it, a FIFO, a socket. None is followed, copied or
// waited on; the install answers as for a missing upload, and the storage
// folder holds only folders and regular files, none of them the outside file.
enum class Planted { SymbolicLink, HardLink, Fifo, Socket };

// The text becomes the first part of a generated test name, so it may hold only letters, digits
// and underscores.
std::string plantedName(Planted kind)
{
    switch (kind) {
    case Planted::SymbolicLink: return "symbolicLink";
    case Planted::HardLink: return "hardLink";
    case Planted::Fifo: return "fifo";
    case Planted::Socket: return "socket";
    }
    return "";
}

struct UploadPlace {
    const char* name;
    uint16_t id;
    const char* entry;  // below the upload folder
    // The result the client is expected to see, e.g. 0 when the planted entry is merely left out
    // of a folder.
    int16_t result;
    std::vector<std::pair<std::string, std::string>> stored;  // storage folder name -> content afterwards
    std::vector<std::string> absent;                            // storage folder names not there afterwards
    int version;  // the answer's version byte, -1: not checked
};

// Shared steps of the tests that plant something among the uploads: uploadsOf() lays out a
// complete upload, plant() swaps one entry of it, install() sends begin and done, and
// expectCleanStore() looks at what has arrived in the storage folder.
class UploadPlants : public LanguagePackWire {
protected:
    // Every upload of file `id` as a client leaves it, and earlier stored files.
    void uploadsOf(uint16_t id)
    {
        // Files 2 and 4 also get stored files with other content, which shows whether a failed
        // install replaced anything. For the pack nothing is stored beforehand, so there the
        // storage folder must stay without it.
        if (id == 2) {
            files_->file("home/wexl/DbStorage/cross_mute.data", configFile(1, 100, "kept main"));
            files_->file("home/wexl/DbStorage/cross_mute_.data", "kept companion");
            files_->file("home/wexl/DbStorageTmp/cross_mute.data", configFile(5, 200, "new main"));
            files_->file("home/wexl/DbStorageTmp/cross_mute_.data", "new companion");
        } else if (id == 4) {
            files_->file("home/wexl/DbStorage/WAVESPAGE/old.wav", "old");
            files_->file("home/wexl/DbStorageTmp/pagesData.ltc", configFile(3, 7));
            files_->file("home/wexl/DbStorageTmp/WAVESPAGE/a.wav", "a");
            files_->file("home/wexl/DbStorageTmp/WAVESPAGE/b.wav", "b");
        } else {
            upload();
        }
    }
    void plant(Planted kind, const std::string& relative)
    {
        const std::string at = files_->path(relative);
        const std::string secret = files_->path("home/wexl/outside/secret.wav");
        // The planted entry takes the place of a real upload. The check on unlink() makes sure
        // that the place existed, so a misspelt entry can't pass unnoticed.
        ASSERT_EQ(unlink(at.c_str()), 0);
        switch (kind) {
        case Planted::SymbolicLink: ASSERT_EQ(symlink(secret.c_str(), at.c_str()), 0); break;
        // A hard link is a regular file in its own right and passes a check of the file type. What
        // sets it apart is its link count, which is 2 here.
        case Planted::HardLink: ASSERT_EQ(link(secret.c_str(), at.c_str()), 0); break;
        case Planted::Fifo: ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); break;
        case Planted::Socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The path must be shorter than sun_path, so that at least one of the structure's zero
            // bytes remains behind it as the terminator.
            ASSERT_LT(at.size(), sizeof(address.sun_path));
            std::memcpy(address.sun_path, at.c_str(), at.size());
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
            // Closing the descriptor doesn't remove the socket's entry from the folder; that entry
            // is what the install finds.
            close(fd);
            break;
        }
        }
    }
    Bytes install(Connection& c, uint16_t id)
    {
        // The pack goes through packDone(), which sends the begin itself and adds the install
        // time. The other files need their begin here.
        if (id == kLanguagePackId) return packDone(c, 0);
        EXPECT_EQ(resultOf(ask(c, 1, id, "alice")), 0);
        return ask(c, 0, id, "alice");
    }
    // Only folders and regular files in the storage folder, none of them a
    // copy of the outside file.
    void expectCleanStore()
    {
        // An entry's description is "l" for a link, and "f" followed by the content for a regular
        // file. "fsecret" would therefore be a copy of, or a hard link to, the outside file.
        for (const auto& entry : testfs::treeOf(files_->path("home/wexl/DbStorage"), false)) {
            EXPECT_NE(entry.second, "l") << entry.first;
            EXPECT_NE(entry.second, "fsecret") << entry.first;
        }
    }
    static constexpr uint16_t kLanguagePackId = 6;
};

class PlantedUploads : public UploadPlants,
                       public ::testing::WithParamInterface<std::tuple<Planted, UploadPlace>> {};

// An install that opened the FIFO and waited for a writer would never answer, and the read of the
// answer would run into its time limit. For the other kinds the contents of the storage folder and
// of the outside folder decide.
TEST_P(PlantedUploads, AreNeitherFollowedNorCopiedNorWaitedOn)
{
    const Planted kind = std::get<0>(GetParam());
    const UploadPlace& place = std::get<1>(GetParam());
    uploadsOf(place.id);
    plant(kind, std::string("home/wexl/DbStorageTmp/") + place.entry);
    // The snapshot is taken after planting and before the install, so a difference found later is
    // the install's doing.
    const auto outside = testfs::treeOf(files_->path("home/wexl/outside"), false);
    Connection a;
    connectAcp(a);
    const Bytes m = install(a, place.id);
    EXPECT_EQ(m[8], 2);
    EXPECT_EQ(idOf(m), place.id);
    EXPECT_EQ(resultOf(m), place.result);
    if (place.version >= 0) {
        EXPECT_EQ(m[12], place.version);
    }
    for (const auto& file : place.stored)
        EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/" + file.first)), file.second) << file.first;
    for (const std::string& name : place.absent) EXPECT_FALSE(files_->exists("home/wexl/DbStorage/" + name)) << name;
    expectCleanStore();
    EXPECT_EQ(testfs::treeOf(files_->path("home/wexl/outside"), false), outside);
    struct stat st;
    ASSERT_EQ(lstat(files_->path("home/wexl/outside/secret.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    if (place.id == kLanguagePackId) {
        // A pack that wasn't stored completely must not be listed as installed.
        EXPECT_EQ(number("select count(*) from vozo_languages_pack"), 0);
    }
}

// Four kinds at six places give 24 tests. The expected version tells how far a pack got: 3 when
// the description could be read and a screen file was the plant, 0 when the description itself was
// the plant. A plant at the data file ends the install with -2 before the folder is taken.
INSTANTIATE_TEST_SUITE_P(
    Places, PlantedUploads,
    ::testing::Combine(
        ::testing::Values(Planted::SymbolicLink, Planted::HardLink, Planted::Fifo, Planted::Socket),
        ::testing::Values(
            // Nothing of the file is replaced without its companion, nor the companion without the file.
            UploadPlace{"mainFile", 2, "cross_mute.data", -2,
                        {{"cross_mute.data", configFile(1, 100, "kept main")}, {"cross_mute_.data", "kept companion"}},
                        {}, -1},
            UploadPlace{"companion", 2, "cross_mute_.data", -2,
                        {{"cross_mute.data", configFile(1, 100, "kept main")}, {"cross_mute_.data", "kept companion"}},
                        {}, -1},
            // A wave file that is none is left out of the folder, as a link always was.
            UploadPlace{"waveFile", 4, "WAVESPAGE/b.wav", 0,
                        {{"pagesData.ltc", configFile(3, 7)}, {"WAVESPAGE/a.wav", "a"}},
                        {"WAVESPAGE/b.wav", "WAVESPAGE/old.wav"}, 3},
            UploadPlace{"packDataFile", 6, "LanguagePackDataA.data", -2, {},
                        {"LanguagePackDataA.data", "LanguagePackA"}, 0},
            UploadPlace{"packScreenFile", 6, "LanguagePackA/VIPWnd.twl", -78, {}, {"LanguagePackA"}, 3},
            UploadPlace{"packDescription", 6, "LanguagePackA/OtherLanguage.xml", -78, {}, {"LanguagePackA"}, 0})),
    [](const ::testing::TestParamInfo<std::tuple<Planted, UploadPlace>>& info) {
        // Joins both parts of the parameter, e.g. "fifo_waveFile".
        return plantedName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// The uploaded folders planted as a link to a folder outside, or as a FIFO:
// the install takes nothing from it, and the outside folder is neither
// emptied nor copied.
struct FolderPlant {
    // Unlike UploadPlace, this replaces a whole folder. `fifo` chooses between a FIFO and a link
    // to the outside folder.
    const char* name;
    uint16_t id;
    const char* folder;  // below the upload folder
    bool fifo;
    int16_t result;
};

class PlantedUploadFolders : public UploadPlants {};

TEST_F(PlantedUploadFolders, AreNeitherFollowedNorEmptied)
{
    const std::vector<FolderPlant> cases = {
        {"waveFolderLinked", 4, "WAVESPAGE", false, -2},
        {"waveFolderFifo", 4, "WAVESPAGE", true, -2},
        {"packFolderLinked", 6, "LanguagePackA", false, -78},
        {"packFolderFifo", 6, "LanguagePackA", true, -78},
    };
    // Outside: a whole pack and a wave file, as the uploader would want them taken.
    for (const char* name : kPackFiles) files_->file(std::string("home/wexl/outside/folder/") + name, "outside");
    files_->file("home/wexl/outside/folder/a.wav", "outside");
    Connection a;
    connectAcp(a);
    for (const FolderPlant& c : cases) {
        SCOPED_TRACE(c.name);
        uploadsOf(c.id);
        const std::string at = files_->path(std::string("home/wexl/DbStorageTmp/") + c.folder);
        // The folder holds only plain files, so unlinking each entry empties it. rmdir() then
        // succeeds only if nothing was left, and the plant can take the folder's name.
        for (const auto& entry : testfs::treeOf(at, false)) unlink((at + "/" + entry.first).c_str());
        ASSERT_EQ(rmdir(at.c_str()), 0);
        if (c.fifo)
            ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
        else
            ASSERT_EQ(symlink(files_->path("home/wexl/outside/folder").c_str(), at.c_str()), 0);
        // Taken anew for each case, directly before the install, so that any file added to or
        // missing from the outside folder is put down to this case.
        const auto outside = testfs::treeOf(files_->path("home/wexl/outside"), false);
        const Bytes m = install(a, c.id);
        EXPECT_EQ(resultOf(m), c.result);
        EXPECT_EQ(testfs::treeOf(files_->path("home/wexl/outside"), false), outside);
        expectCleanStore();
        // Every file in the outside folder that was made for this test contains "outside", so a
        // single copied file would show up by its content.
        for (const auto& entry : testfs::treeOf(files_->path("home/wexl/DbStorage"), false))
            EXPECT_NE(entry.second, "foutside") << entry.first;
        if (c.id == 4) {
            // Nothing is replaced: the stored folder and page data stay.
            EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/WAVESPAGE/old.wav")), "old");
            // No case stores page data beforehand, so this file could only have come from the
            // refused install.
            EXPECT_FALSE(files_->exists("home/wexl/DbStorage/pagesData.ltc"));
        } else {
            EXPECT_FALSE(files_->exists("home/wexl/DbStorage/LanguagePackA"));
            EXPECT_EQ(number("select count(*) from vozo_languages_pack"), 0);
        }
        // The plant has to go before the next case, whose uploads need a real folder at the same
        // path.
        unlink(at.c_str());
    }
}

// The update lock is the login's that took it: logged-in ACPs (ann, ben)
// over real TCP, the lock's name field of each message set to someone else.
class ConfigFileLockOwner : public ConfigFilesWire {
protected:
    void SetUp() override
    {
        ConfigFilesWire::SetUp();
        // Removes what an earlier run may have left, which would collide with the fixed ids
        // inserted next. The group goes in before the users that refer to it.
        cleanUsers();
        exec("insert into wexl_group (group_id, group_name) values (904, 'config-file-locks')");
        addUser(661, "ann", "Secret1!", 904);
        addUser(662, "ben", "Secret2!", 904);
        addUser(663, "cid", "Secret3!", 904);
        addUser(664, "dan", "Secret4!", 904);
    }
    void TearDown() override
    {
        cleanUsers();
        ConfigFilesWire::TearDown();
    }
    void cleanUsers()
    {
        // The range 660 to 669 covers the four users added in SetUp. They are removed before their
        // group.
        removeUsers(660, 669);
        exec("delete from wexl_group where group_id = 904");
        for (const char* t : {"wexl_active_connections", "wexl_alarms"}) exec(std::string("delete from ") + t);
    }
    static void logIn(Connection& c, const std::string& user, const std::string& password)
    {
        // Here the server itself records the user and the kind, instead of the test writing them
        // into the client map. The login's answer is awaited, so the connection is logged in when
        // this returns.
        ASSERT_TRUE(c.sendFrame(protoclient::login(MSG_PEER_ACP, user, password)));
        expectLoggedIn(c);
    }
    Connection loggedIn(const std::string& user, const std::string& password)
    {
        Connection c = connectClient();
        logIn(c, user, password);
        return c;
    }
    static void logOut(Connection& c, const std::string& user)
    {
        // The user name follows the 8-byte header. No answer is awaited, so the server may still
        // be busy with the logout when this returns.
        Bytes logout = header(44, 12, 1, 6);
        std::memcpy(logout.data() + 8, user.data(), user.size());
        ASSERT_TRUE(c.sendFrame(logout));
    }
    // A 23/9 from a logged-in client, the lock's name field "SOMEBODY"; its answer.
    static Bytes askAs(Connection& c, uint8_t operation, uint16_t id)
    {
        EXPECT_TRUE(c.sendFrame(update(operation, id, "SOMEBODY")));
        // Takes the 23/9 by its type, as a logged-in client may be sent other messages too. Like
        // expectFrame() it pads a short answer to 155 bytes, so that the fields can be read.
        Bytes m = nextOf(c, 23, 9);
        if (m.size() < 155) m.resize(155, 0);
        return m;
    }
    // The holder's name fills the 16 bytes from 35 up to the address at 51.
    static std::string holderOf(const Bytes& m) { return in(m).text(35, 16); }
};

// Another login's begin, done or remove is refused while the lock stands,
// naming the user the server recorded for the holder; the holder's own done
// installs and frees the file.
TEST_F(ConfigFileLockOwner, OnlyTheHoldingLoginFinishesAndItsRecordedNameIsShown)
{
    files_->file("home/wexl/DbStorageTmp/cross_mute.data", configFile(5, 0x01020304, "new main"));
    files_->file("home/wexl/DbStorageTmp/cross_mute_.data", "new companion");
    Connection a = loggedIn("ann", "Secret1!");
    Connection b = loggedIn("ben", "Secret2!");
    ASSERT_EQ(resultOf(askAs(a, 1, 2)), 0);
    ASSERT_EQ(resultOf(askAs(a, 1, 6)), 0);
    {
        // The inner block gives the lock back before the next message is sent, so it isn't held
        // while the server answers.
        CStdMutexLock guard(common_.configFileLock);
        // The recorded name is the login's, although the message said "SOMEBODY".
        EXPECT_STREQ(common_.configFileMap[htons(2)].updater, "ann");
    }
    struct Case {
        const char* name;
        uint8_t operation;
        uint16_t id;
    };
    // Each operation that could take, finish or remove is tried on a file that ann holds. A
    // refusal comes back with the operation as it was sent, so it can't be taken for the answer to
    // an install, which has operation 2.
    for (const Case& c : {Case{"begin", 1, 2}, Case{"done", 0, 2}, Case{"begin pack", 1, 6},
                          Case{"done pack", 0, 6}, Case{"remove pack", 3, 6}}) {
        SCOPED_TRACE(c.name);
        const Bytes m = askAs(b, c.operation, c.id);
        EXPECT_EQ(resultOf(m), -79);
        EXPECT_EQ(m[8], c.operation);
        EXPECT_EQ(idOf(m), c.id);
        EXPECT_EQ(holderOf(m), "ann");
        EXPECT_EQ(in(m).raw32(51), inet_addr("127.0.0.1"));
    }
    // Nothing was installed by the refused done: the upload waits for ann.
    EXPECT_TRUE(files_->exists("home/wexl/DbStorageTmp/cross_mute.data"));
    EXPECT_FALSE(files_->exists("home/wexl/DbStorage/cross_mute.data"));

    const Bytes done = askAs(a, 0, 2);
    EXPECT_EQ(done[8], 2);
    EXPECT_EQ(resultOf(done), 0);
    EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/cross_mute.data")), configFile(5, 0x01020304, "new main"));
    {
        CStdMutexLock guard(common_.configFileLock);
        EXPECT_STREQ(common_.configFileMap[htons(2)].installer, "ann");
    }
    // Ben gets the file without any shift of the clock, so ann's done freed it. Ann's next begin
    // is then refused with his name.
    EXPECT_EQ(resultOf(askAs(b, 1, 2)), 0);
    EXPECT_EQ(holderOf(askAs(a, 1, 2)), "ben");
}

// The lock ends with the login that took it, long before its deadline: the
// next login, on the same connection or another, takes it at once and the
// lock names that login's user.
enum class LockEnd { LogoutThenLogin, SecondLogin, ConnectionLost };

class ConfigFileLockEnds : public ConfigFileLockOwner, public ::testing::WithParamInterface<LockEnd> {};

TEST_P(ConfigFileLockEnds, TheNextLoginTakesTheLockAtOnce)
{
    Connection a = loggedIn("ann", "Secret1!");
    Connection b = loggedIn("ben", "Secret2!");
    ASSERT_EQ(resultOf(askAs(a, 1, 2)), 0);
    // Shows that the lock really stands before it is ended; otherwise a later success would say
    // nothing.
    ASSERT_EQ(resultOf(askAs(b, 1, 2)), -79);
    // The connection that is to take the lock next. It is ann's own, except when that one is
    // closed and ben's has to do it.
    Connection* next = &a;
    std::string holder = "ben";
    switch (GetParam()) {
        case LockEnd::LogoutThenLogin:
            logOut(a, "ann");
            logIn(a, "cid", "Secret3!");
            holder = "cid";
            break;
        case LockEnd::SecondLogin:
            // Logs in again on a connection that is still logged in, with no logout in between.
            logIn(a, "ann", "Secret1!");
            holder = "ann";
            break;
        case LockEnd::ConnectionLost:
            a.close();
            next = &b;
            break;
    }
    Bytes m;
    // The server notices a logout or a closed connection in its own time, so the begin is repeated
    // until it succeeds. A refused attempt changes nothing. The last answer is kept outside the
    // lambda, so that a failure can name who still holds the file.
    EXPECT_TRUE(eventually([&] {
        m = askAs(*next, 1, 2);
        return resultOf(m) == 0;
    })) << "still held by " << holderOf(m);
    // A user who took no part in the change asks last: the refusal must name the new holder, which
    // shows that the lock was taken anew and not just dropped.
    Connection c = loggedIn("dan", "Secret4!");
    m = askAs(c, 1, 2);
    EXPECT_EQ(resultOf(m), -79);
    EXPECT_EQ(holderOf(m), holder);
}

INSTANTIATE_TEST_SUITE_P(Ends, ConfigFileLockEnds,
                         ::testing::Values(LockEnd::LogoutThenLogin, LockEnd::SecondLogin, LockEnd::ConnectionLost),
                         [](const ::testing::TestParamInfo<LockEnd>& info) {
                             // The default branch stands for ConnectionLost and gives every path a
                             // return value. The names use underscores because GoogleTest allows
                             // no blanks in them.
                             switch (info.param) {
                                 case LockEnd::LogoutThenLogin: return std::string("logout_then_login");
                                 case LockEnd::SecondLogin: return std::string("second_login");
                                 default: return std::string("connection_lost");
                             }
                         });

}  // namespace
