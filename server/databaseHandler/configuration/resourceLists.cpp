// Resource lists for the clients (ACP and dispatch forms, removed resources,
// gateway names, radio links) and the peer addresses a gateway is told.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "liveModel.h"
#include "log.h"
#include "msgConnectionsReport.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

// Builds list messages from the live resource, card and connection data and sends them to one
// socket. A sender fills a zeroed buffer record by record, completes the head before sending and
// trims the length to the records used; where several messages may be needed, the buffer is
// cleared between them. The two resource lists share the walk over the visible resources and the
// resource record, but only the ACP list carries a card part and only the dispatch list an id
// list. What goes out when there is nothing to list differs between the senders, so each ending
// has its own condition.
constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessResourceLists";

constexpr size_t kBasicRecordLen = 73;
constexpr size_t kGroupListLen = 84;
// The 32-byte head ends with the 4-byte record count at offset 28, so the first record starts
// right behind it.
constexpr size_t kListHead = 32;
constexpr size_t kRecordsPerList = 15;
constexpr size_t kAcpRecordLen = 177;
constexpr size_t kGuiRecordLen = 157;
constexpr size_t kAcpListLen = kListHead + kRecordsPerList * kAcpRecordLen;  // 2687
constexpr size_t kGuiListLen = kListHead + kRecordsPerList * kGuiRecordLen;  // 2387

// The 2-byte count at 128 closes this head; the ids follow as 2-byte values, so three ids make a
// message of 130 + 6 = 136 bytes.
constexpr size_t kLgclIdsHead = 130;
constexpr size_t kLgclIdsPerMsg = 2300;
constexpr size_t kLgclIdsLen = kLgclIdsHead + 2 * kLgclIdsPerMsg;  // 4730

constexpr size_t kRemovedHead = 32;
// Sized from the limit of the database read, so one read fills at most one message. A total of
// 4832 means 2400 ids of 2 bytes behind the 32-byte head.
constexpr size_t kRemovedLen = kRemovedHead + 2 * SqlFunctiond::kMaxRemovedResourceIds;  // 4832

constexpr size_t kGuNameHead = 50;
constexpr size_t kGuNameLen = 42;
constexpr size_t kGuNamesPerMsg = 116;
constexpr size_t kGuNamesMsgLen = kGuNameHead + kGuNamesPerMsg * kGuNameLen;  // 4922

constexpr size_t kLinkHead = 10;
constexpr size_t kLinkLen = 32;
constexpr size_t kLinksPerMsg = 155;
constexpr size_t kLinksMsgLen = kLinkHead + kLinksPerMsg * kLinkLen;  // 4970

constexpr size_t kAddressHead = 35;
constexpr size_t kAddressLen = 12;
constexpr size_t kAddressesPerMsg = 400;
constexpr size_t kAddressMsgLen = kAddressHead + kAddressesPerMsg * kAddressLen;  // 4835

// Message ids are only unique within their message group: 33 below is the gateway name list in the
// routing data group and also the end of the links in the indications group. The voter type is not
// a message id but a device type.
constexpr uint8_t kRemovedResources = 2;
constexpr uint8_t kVoterType = 9;
constexpr uint8_t kGuNames = 33;
constexpr uint8_t kLgclIdsWhole = 34;
constexpr uint8_t kLgclIdsChanges = 35;
constexpr uint8_t kLinksFirst = 12;
constexpr uint8_t kLinksNext = 13;
constexpr uint8_t kLinksEnd = 33;

// The totals are written out a second time on purpose: a changed head, record length or database
// limit stops the build here instead of silently shifting what the clients receive.
static_assert(kAcpListLen == 2687 && kGuiListLen == 2387 && kLgclIdsLen == 4730 && kRemovedLen == 4832 &&
                  kGuNamesMsgLen == 4922 && kLinksMsgLen == 4970 && kAddressMsgLen == 4835,
              "wire sizes");
// The lengths are cast to 16 bits when sent, and the two largest list buffers that fill whole
// batches must stay within the message limit.
static_assert(kAddressMsgLen <= MAX_MSG_LEN && kLinksMsgLen <= MAX_MSG_LEN, "fits a message");

// Heads of the lists.
constexpr size_t kHeadStamp = 8;
constexpr size_t kHeadUserName = 12;
constexpr size_t kHeadCount = 28;
constexpr size_t kLgclIdsCount = 128;
constexpr size_t kGuNamesServerValue = 8;
constexpr size_t kGuNamesStamp = 12;
constexpr size_t kGuNamesCount = 48;
constexpr size_t kLinksCount = 8;
constexpr size_t kAddressServerValue = 8;
constexpr size_t kAddressWhole = 12;
constexpr size_t kAddressCount = 33;

// An ACP record: the card's part, then the resource record.
constexpr size_t kAcpCardId = 0;
// The two coordinates take 8 bytes each, 3 to 10 and 11 to 18. Byte 19 is not written and stays
// zero, and the resource record begins at 20.
constexpr size_t kAcpOnline = 2;
constexpr size_t kAcpLatitude = 3;
constexpr size_t kAcpLongitude = 11;
constexpr size_t kAcpResource = 20;
static_assert(kAcpResource + kGuiRecordLen == kAcpRecordLen, "an ACP record ends with the resource record");

// The 73-byte resource record, then its group list.
constexpr size_t kResCardIp = 0;
// The fields are packed without alignment, for example the 2-byte id at 5 and the name at 7, which
// is why they are placed by offset and not through a struct.
constexpr size_t kResDeviceType = 4;
constexpr size_t kResId = 5;
constexpr size_t kResName = 7;
constexpr size_t kResProxyName = 27;
constexpr size_t kResPttPriority = 51;
constexpr size_t kResPrivilege = 52;
constexpr size_t kResTerritory = 53;
constexpr size_t kResDetails = 61;
// The group list is a 4-byte count at 73 and a fixed number of 4-byte slots from 77 on, so the
// record has the same length whatever number of groups a resource has.
constexpr size_t kGroupsCount = kBasicRecordLen;
constexpr size_t kGroups = kBasicRecordLen + 4;
static_assert(kBasicRecordLen + kGroupListLen == kGuiRecordLen, "a resource record ends with its groups");
static_assert(4 + 4 * MAX_GROUPS_PER_RESOURCE == kGroupListLen, "group list");

// A link between two resources.
constexpr size_t kLinkFirst = 0;
constexpr size_t kLinkSecond = 2;
constexpr size_t kLinkConType = 4;
constexpr size_t kLinkMulticast = 5;
constexpr size_t kLinkFlagA = 6;
constexpr size_t kLinkFlagB = 7;
constexpr size_t kLinkCaller = 8;
constexpr size_t kLinkUserId = 12;

// A peer address.
constexpr size_t kAddressCardId = 0;
constexpr size_t kAddressResId = 2;
constexpr size_t kAddressIp = 4;

// Copies at most USER_NAME_LEN - 1 characters and writes no terminator. The closing zero is the
// one already in the buffer, so the buffer must have been cleared before.
void putUserName(wire::Writer& out, size_t at, const std::string& name)
{
    out.bytes(at, name.data(), std::min<size_t>(name.size(), USER_NAME_LEN - 1));
}

// The live resources in ascending id order. The map is keyed by the id in
// wire order, so among the ids of one high byte it already runs by the low
// byte (on either byte order): a stable placing by the high byte orders them
// all, without a sort (a login walks the list twice).
std::vector<ResRecExt*> resourcesById(ResourceMap& resources)
{
    // One slot more than there are high bytes, because each count is kept one place further up.
    // After the summing, start[h] is the first position for high byte h. With ids 0x0102, 0x0105
    // and 0x0201 the counts are start[2] = 2 and start[3] = 1, and the sums give start[1] = 0 and
    // start[2] = 2.
    std::array<size_t, 257> start{};
    for (const auto& entry : resources) ++start[(ntohs(entry.first) >> 8) + 1];
    for (size_t high = 1; high < start.size(); ++high) start[high] += start[high - 1];
    std::vector<ResRecExt*> ordered(resources.size());
    // The increment moves the start on to the next free place of that high byte, which keeps the
    // map's order within it. The result points into the map, so no entry may be removed while the
    // list is in use.
    for (auto& entry : resources) ordered[start[ntohs(entry.first) >> 8]++] = &entry.second;
    return ordered;
}

// The 73-byte record of a resource for clients, then its group list.
void SetResource(wire::Writer at, const ResRecExt& res, int privilege)
{
    // A resource may have no card. Its address, proxy name and territory are then skipped, not
    // cleared, so the record must be zero on entry or it would show another resource's data.
    const CardData* card = res.card;
    if (card != nullptr) at.raw32(kResCardIp, card->cardIp);
    at.u8(kResDeviceType, static_cast<uint8_t>(res.deviceType));
    at.raw16(kResId, res.resId);
    at.bytes(kResName, res.resName, sizeof(res.resName));
    if (card != nullptr) at.bytes(kResProxyName, card->proxyName, sizeof(card->proxyName));
    at.u8(kResPttPriority, static_cast<uint8_t>(res.pttPriority));
    // A resource with a group privilege is sent with privilege 0, whatever was calculated for the
    // user.
    at.u8(kResPrivilege, static_cast<uint8_t>(res.groupPrivilege != 0 ? 0 : privilege));
    if (card != nullptr) at.bytes(kResTerritory, &card->territory, sizeof(card->territory));
    // The order of this array is the wire order of bytes 61 to 72; the zeros hold places and must
    // stay for the later fields to keep their offsets.
    const uint8_t details[12] = {res.radioType, res.radioInterface, res.radioEncrypted, res.audioRecognitionMode,
                                 res.pttMode,   res.rfMode,         0,                  res.radioFlags,
                                 res.silenceMs, res.crossMuteTableIdx, 0,               0};
    at.bytes(kResDetails, details, sizeof(details));

    size_t n = 0;
    for (uint32_t group : res.groups) {
        // Groups past the limit are left out, and the count written below covers only those that
        // were placed.
        if (n == MAX_GROUPS_PER_RESOURCE) break;
        at.u32(kGroups + 4 * n++, group);
    }
    at.u32(kGroupsCount, static_cast<uint32_t>(n));
    // Unused slots are marked with all bits set, not zero. With three groups the count is 3, the
    // groups stand at 77, 81 and 85, and the slots from 89 to the end of the record are filled.
    for (; n < MAX_GROUPS_PER_RESOURCE; ++n) at.u32(kGroups + 4 * n, 0xFFFFFFFFu);
}

}  // namespace

void COMCMsgProcess::fillGuNameData(sGUName& entry, CardData& card)
{
    // The caller passes an uninitialised entry whose bytes go out as they are, so all of it,
    // padding included, is cleared first.
    std::memset(&entry, 0, sizeof(entry));
    entry.cardId = card.cardId;
    // Copies the full width of the target field, so cardName must be at least that wide; no
    // terminator is added.
    std::memcpy(entry.guName, card.cardName, sizeof(entry.guName));
}

// Walks the visible resources; `fill` writes one record and says nothing.
template <typename Fill>
static int walkVisible(ResourceMap& resources, const WexlUserDetails& user, uint32_t since, Fill fill)
{
    int total = 0;
    for (ResRecExt* res : resourcesById(resources)) {
        // The comparison is strict: with since = 100 a resource modified at 100 is left out and
        // one modified at 101 is sent. Inactive resources are left out even if they changed, as
        // removals travel in their own message.
        if (res->activeStatus == 0 || res->lastModified <= since) continue;
        const int privilege = user.CalculateResPriv(*res);
        // A privilege of -1 hides the resource from this user; 0 is an ordinary value and is
        // passed on.
        if (privilege == -1) continue;
        fill(*res, privilege);
        ++total;
    }
    return total;
}

// Sends the visible resources in batches of 15 and then the voters. With 32 resources two full
// messages of 2687 bytes go out, then one with two records of 32 + 2 * 177 = 386 bytes. With
// exactly 30 there is no third message, and with none a single head with count 0 is sent.
void COMCMsgProcess::UpdateResourceListOMC(int socket, WexlUserDetails& user, uint32_t since, uint8_t msgId,
                                           uint32_t stamp, uint16_t version)
{
    std::vector<char> message(kAcpListLen, 0);
    wire::Writer out(message.data(), message.size());
    std::vector<const ResRecExt*> voters;
    size_t n = 0;
    bool sent = false;
    // Called anew before each send, because clearing the buffer after a batch wipes the head as
    // well.
    auto head = [&] {
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message.data()), MSG_GROUP_ROUTING_DATA, msgId, MSG_PEER_ACP);
        out.u32(kHeadStamp, stamp);
        putUserName(out, kHeadUserName, user.getUserName());
    };
    const int total = walkVisible(m_commonData.resourceMap, user, since, [&](const ResRecExt& res, int privilege) {
        wire::Writer record = out.record(kListHead, kAcpRecordLen, n);
        // Without a card the first 20 bytes of the record stay zero.
        if (res.card != nullptr) {
            record.raw16(kAcpCardId, res.card->cardId);
            record.u8(kAcpOnline, static_cast<uint8_t>(res.card->onlineStatus));
            // The coordinates are copied as they lie in memory, with no byte order conversion.
            record.bytes(kAcpLatitude, &res.card->location.latitude, 8);
            record.bytes(kAcpLongitude, &res.card->location.longitude, 8);
        }
        SetResource(record.record(kAcpResource, kGuiRecordLen, 0), res, privilege);
        // Only remembered here, so that the voters' own list follows once all resource records are
        // out. The pointers lead into the resource map.
        if (res.deviceType == kVoterType) voters.push_back(&res);
        if (++n == kRecordsPerList) {
            head();
            out.u32(kHeadCount, static_cast<uint32_t>(n));
            sendMessage(socket, message.data(), static_cast<uint16_t>(kAcpListLen), false);
            // Needed before the next batch, since a resource without a card leaves fields of its
            // record unwritten.
            std::fill(message.begin(), message.end(), 0);
            n = 0;
            sent = true;
        }
    });
    // Sends the partly filled last batch, or an empty one if no full batch went out, so the client
    // gets an answer even when nothing changed.
    if (n > 0 || !sent) {
        head();
        out.u32(kHeadCount, static_cast<uint32_t>(n));
        sendMessage(socket, message.data(), static_cast<uint16_t>(kAcpListLen - (kRecordsPerList - n) * kAcpRecordLen),
                    false);
    }
    sendVotersList(voters, MSG_PEER_ACP, stamp, since, user.getUserName().c_str(), version, socket);
    TRACE_LOG(50, "COMCMsgProcess::UpdateResourceListOMC Completed:  Count = %d", total);
}

// Fills two messages during one walk: resource records in batches of 15 and, for clients of
// version 4 or later, the ids of the resources that have logical indexes in batches of 2300. Each
// batch is sent when it is full, independently of the other, and the remainders follow after the
// walk.
void COMCMsgProcess::UpdateResourceListGUI(int socket, WexlUserDetails& user, uint32_t since, uint8_t msgId,
                                           uint32_t stamp, uint16_t version)
{
    std::vector<char> message(kGuiListLen, 0);
    std::vector<char> ids(kLgclIdsLen, 0);
    wire::Writer out(message.data(), message.size());
    wire::Writer idsOut(ids.data(), ids.size());
    std::vector<const ResRecExt*> voters;
    size_t n = 0;
    size_t idCount = 0;
    bool sent = false;
    bool idsSent = false;
    const bool withIds = version >= 4;
    auto head = [&] {
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message.data()), MSG_GROUP_ROUTING_DATA, msgId,
                      MSG_PEER_DA_OR_GU);
        out.u32(kHeadStamp, stamp);
        putUserName(out, kHeadUserName, user.getUserName());
    };
    auto sendIds = [&](size_t count) {
        // Only the first id message of a full request (since is 0) is marked as the whole list.
        // With 2301 ids the first message has id 34 and 2300 ids, and the second has id 35 and one
        // id.
        const uint8_t id = (since == 0 && !idsSent) ? kLgclIdsWhole : kLgclIdsChanges;
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(ids.data()), MSG_GROUP_ROUTING_DATA, id, MSG_PEER_DA_OR_GU);
        putUserName(idsOut, kHeadUserName, user.getUserName());
        idsOut.u16(kLgclIdsCount, static_cast<uint16_t>(count));
        // Cuts the unused id places off the end: one id gives 4730 - 2299 * 2 = 132 bytes.
        sendMessage(socket, ids.data(), static_cast<uint16_t>(kLgclIdsLen - (kLgclIdsPerMsg - count) * 2), false);
        std::fill(ids.begin(), ids.end(), 0);
        idsSent = true;
    };
    walkVisible(m_commonData.resourceMap, user, since, [&](const ResRecExt& res, int privilege) {
        SetResource(out.record(kListHead, kGuiRecordLen, n), res, privilege);
        if (res.deviceType == kVoterType) voters.push_back(&res);
        if (++n == kRecordsPerList) {
            head();
            out.u32(kHeadCount, static_cast<uint32_t>(n));
            sendMessage(socket, message.data(), static_cast<uint16_t>(kGuiListLen), false);
            std::fill(message.begin(), message.end(), 0);
            n = 0;
            sent = true;
        }
        // Runs after the record has been placed, so a resource with logical indexes appears in
        // both lists.
        if (withIds && !res.logicalIndexes.empty()) {
            idsOut.raw16(kLgclIdsHead + 2 * idCount, res.resId);
            if (++idCount == kLgclIdsPerMsg) {
                sendIds(idCount);
                idCount = 0;
            }
        }
    });
    if (n > 0 || !sent) {
        head();
        out.u32(kHeadCount, static_cast<uint32_t>(n));
        sendMessage(socket, message.data(), static_cast<uint16_t>(kGuiListLen - (kRecordsPerList - n) * kGuiRecordLen),
                    false);
    }
    // A full request without such ids still gets an empty whole list; an update without them gets
    // no id message.
    if (withIds && (idCount > 0 || (since == 0 && !idsSent))) sendIds(idCount);
    sendVotersList(voters, MSG_PEER_DA_OR_GU, stamp, since, user.getUserName().c_str(), version, socket);
}

// Sends the ids removed after the given time, page by page. At least one message goes out, with
// count 0 if there is nothing to tell or the read gave a negative value.
void COMCMsgProcess::SendRemovedResourceMsg(int socket, WexlUserDetails& user, uint32_t since, unsigned char dest,
                                            uint32_t stamp)
{
    constexpr int kCapacity = SqlFunctiond::kMaxRemovedResourceIds;
    std::vector<char> message(kRemovedLen, 0);
    wire::Writer out(message.data(), message.size());
    std::vector<uint16_t> ids(kCapacity, 0);
    unsigned short after = 0;
    // More removed ids than one message holds go in further messages, each
    // read after the last id sent.
    for (;;) {
        // Capped at the capacity because the count is used below as an index and as a copy length
        // into the id buffer.
        const int count = std::min(m_database.getResourceRemovedList(ids.data(), static_cast<unsigned short>(user.getUserID()), since, after),
                                   kCapacity);
        std::fill(message.begin(), message.end(), 0);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message.data()), MSG_GROUP_ROUTING_DATA, kRemovedResources, dest);
        out.u32(kHeadStamp, stamp);
        putUserName(out, kHeadUserName, user.getUserName());
        out.u32(kHeadCount, static_cast<uint32_t>(std::max(count, 0)));
        // The ids are in wire order as read and are copied unconverted. Three of them make a
        // message of 32 + 6 = 38 bytes.
        if (count > 0) out.bytes(kRemovedHead, ids.data(), 2 * static_cast<size_t>(count));
        sendMessage(socket, message.data(),
                    static_cast<uint16_t>(kRemovedLen - (kCapacity - std::max(count, 0)) * 2), false);
        // A page that is not full is the last one. An exactly full page cannot show whether more
        // follow, so another read is made, and its message may be empty.
        if (count < kCapacity) break;
        // The read takes its starting point in host order. Paging depends on the list coming in
        // the order by which it compares this id.
        after = ntohs(ids[count - 1]);
    }
}

// Sends the names of all cards in ascending id order, 116 to a message. With no cards nothing is
// sent, unlike the resource lists, which answer with an empty head.
void COMCMsgProcess::HandleUpdateGUNameMsg(int socket, uint32_t stamp, unsigned char dest)
{
    std::vector<char> message(kGuNamesMsgLen, 0);
    wire::Writer out(message.data(), message.size());
    size_t n = 0;
    auto flush = [&](size_t count) {
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message.data()), MSG_GROUP_ROUTING_DATA, kGuNames, dest);
        out.raw32(kGuNamesServerValue, m_commonData.confServerData.serverValue);
        out.u32(kGuNamesStamp, stamp);
        out.u16(kGuNamesCount, static_cast<uint16_t>(count));
        sendMessage(socket, message.data(), static_cast<uint16_t>(kGuNamesMsgLen - (kGuNamesPerMsg - count) * kGuNameLen),
                    false);
        std::fill(message.begin(), message.end(), 0);
    };
    std::vector<CardData*> cards;
    for (auto& entry : m_commonData.cardMap) cards.push_back(&entry.second);
    // The card ids are in wire order; compared without conversion they would not sort by their
    // numeric value on a little-endian machine.
    std::sort(cards.begin(), cards.end(),
              [](const CardData* a, const CardData* b) { return ntohs(a->cardId) < ntohs(b->cardId); });
    for (CardData* card : cards) {
        sGUName entry;
        fillGuNameData(entry, *card);
        out.record(kGuNameHead, kGuNameLen, n).bytes(0, &entry, sizeof(entry));
        if (++n == kGuNamesPerMsg) {
            flush(n);
            n = 0;
        }
    }
    if (n > 0) flush(n);
}

// Sends the links between active resources of device type 0 or 9, then an end message. The first
// link message has id 12 and later ones 13, so a client can tell a new list from its continuation.
int COMCMsgProcess::HandleUpdateRepeaterList(ClientData& client, unsigned char dest, unsigned short length)
{
    if (length < 8) throw Cerror(0, "Error in Update Repeater List View Msg length", kSourceName, __LINE__);
    std::vector<char> message(kLinksMsgLen, 0);
    wire::Writer out(message.data(), message.size());
    size_t n = 0;
    bool first = true;
    // Also resets the record count and the first-message mark, so callers only have to decide when
    // to send.
    auto flush = [&] {
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message.data()), MSG_GROUP_INDICATIONS,
                      first ? kLinksFirst : kLinksNext, dest);
        out.u16(kLinksCount, static_cast<uint16_t>(n));
        sendMessage(client.socket, message.data(), static_cast<uint16_t>(kLinksMsgLen - (kLinksPerMsg - n) * kLinkLen),
                    false);
        std::fill(message.begin(), message.end(), 0);
        n = 0;
        first = false;
    };
    auto linkable = [](const ResRecExt& r) { return r.activeStatus != 0 && (r.deviceType == 0 || r.deviceType == 9); };
    for (ResRecExt* res : resourcesById(m_commonData.resourceMap)) {
        if (!linkable(*res)) continue;
        for (const auto& con : res->connections) {
            const ResRecExt* peer = con.second.peer;
            // Each link is taken from the side with the lower id. A link between 5 and 9 is sent
            // while 5 is walked and passed over while 9 is; a link of a resource to itself is
            // dropped too.
            if (peer == nullptr || !linkable(*peer) || ntohs(peer->resId) <= ntohs(res->resId)) continue;
            wire::Writer entry = out.record(kLinkHead, kLinkLen, n);
            entry.raw16(kLinkFirst, res->resId);
            entry.raw16(kLinkSecond, peer->resId);
            entry.u8(kLinkConType, static_cast<uint8_t>(con.second.conType));
            entry.u8(kLinkMulticast, static_cast<uint8_t>(con.second.multicastConType));
            entry.u8(kLinkFlagA, static_cast<uint8_t>(con.second.flagA));
            entry.u8(kLinkFlagB, static_cast<uint8_t>(con.second.flagB));
            entry.bytes(kLinkCaller, &con.second.callerValue, 4);
            entry.bytes(kLinkUserId, con.second.userId, sizeof(con.second.userId));
            if (++n == kLinksPerMsg) flush();
        }
    }
    // With no links one message with id 12 and count 0 still goes out ahead of the end message.
    if (n > 0 || first) flush();
    // The end message is nothing but the 8-byte header.
    char end[8] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(end), MSG_GROUP_INDICATIONS, kLinksEnd, dest);
    sendMessage(client.socket, end, sizeof(end), false);
    return 0;
}

// Tells a gateway the address of the card behind each peer resource it reported and, if its own
// address changed, has those peers' cards informed as well. The flag for the changed address is
// read here but not reset.
void COMCMsgProcess::FindAndSendIPUpdatesToGU(int socket, TargetConnectionsReportVer2Sub0* report, CardData& card)
{
    std::vector<char> message(kAddressMsgLen, 0);
    wire::Writer out(message.data(), message.size());
    out.raw32(kAddressServerValue, m_commonData.confServerData.serverValue);
    out.u8(kAddressWhole, 1);
    size_t n = 0;
    std::set<CardData*> peers;
    // The reported number comes from the message, so it is capped at the size of the report's
    // array.
    const unsigned count = std::min<unsigned>(ntohs(report->connectionsNum), MAX_REPORTED_CONNECTIONS);
    for (unsigned i = 0; i < count && n < kAddressesPerMsg; ++i) {
        // Kept in wire order, which is both the key of the resource map and the form the entry
        // needs.
        const uint16_t peerId = report->connections[i].peerResId;
        ResourceMap::iterator peer;
        // A peer that is unknown or has no card is skipped before a record is taken, so the
        // entries stay without gaps.
        if (!findResourceIter(m_commonData.resourceMap, peerId, peer, 0) || peer->second.card == nullptr) continue;
        CardData* peerCard = peer->second.card;
        wire::Writer entry = out.record(kAddressHead, kAddressLen, n++);
        entry.raw16(kAddressCardId, peerCard->cardId);
        entry.raw16(kAddressResId, peerId);
        entry.raw32(kAddressIp, peerCard->cardIp);
        // Several reported resources may sit on one card. Each gets its own entry, but the set
        // holds the card once.
        if (peerCard->msgVersion > 3 && peerCard->onlineStatus == 1) peers.insert(peerCard);
    }
    out.u16(kAddressCount, static_cast<uint16_t>(n));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message.data()), MSG_GROUP_SYSTEM_UPDATES, 0, MSG_PEER_DA_OR_GU);
    // Older cards get no list, yet the method goes on, since their peers may still have to learn
    // the new address. A report without known peers gives a bare 35-byte head.
    if (card.msgVersion > 3)
        sendMessage(socket, message.data(), static_cast<uint16_t>(kAddressMsgLen - (kAddressesPerMsg - n) * kAddressLen),
                    false);
    // The remote users of the peer cards reach this card through their own
    // card's connection: each peer card is told this card's new address.
    if (card.ipChanged == 0) return;
    // Collects the sockets in a set, so each connection is named once.
    std::set<int> remoteUsers;
    for (const CardData* peerCard : peers)
        if (peerCard->socket > 0) remoteUsers.insert(peerCard->socket);
    SendMessagesToAllRemoteUsers(card, remoteUsers);
}
