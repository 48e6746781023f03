// The connection part of a client's login download: connection tables,
// resource status, radios that are down, connection additions and the
// logical-index aliases, built from the live model for one socket.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "CCommonData.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {
constexpr uint8_t kGroupConnTables = 3;
// Caps the connection triples in one row's details: two leading bytes and 60 triples of three
// bytes fill bytes 0 to 181, the last triple starting at 2 + 3 * 59 = 179.
constexpr unsigned kMaxListedConnections = 60;
constexpr unsigned kAliasMaxEntries = 200;
constexpr unsigned kAliasEntriesAt = 132;
// An alias entry uses 18 of its 24 bytes: id at 0, index at 2 and up to 15 name characters from 3;
// the rest stays zero. A full message is 132 + 200 * 24 = 4932 bytes.
constexpr unsigned kAliasEntry = 24;
constexpr unsigned kAliasFull = kAliasEntriesAt + kAliasMaxEntries * kAliasEntry;
constexpr size_t kAliasStampAt = 8;
constexpr size_t kAliasUserAt = 12;
constexpr size_t kAliasCountAt = 128;

// Byte 2 is this server as the source, byte 3 the receiver.
template <typename T>
void head(T& msg, uint8_t group, uint8_t id, uint8_t dest)
{
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(&msg), group, id, dest);
}
template <typename T>
void setCount16(T& msg, size_t at, unsigned n)
{
    wire::Writer(&msg, sizeof(msg)).u16(at, static_cast<uint16_t>(n));
}
template <typename T>
void zeroBody(T& msg, size_t from)
{
    // Clears from the offset `from` to the end and leaves what stands before it, so a header
    // filled once survives while the buffer is reused.
    std::memset(reinterpret_cast<char*>(&msg) + from, 0, sizeof(T) - from);
}
uint16_t deviceStatusLen(unsigned n)
{
    // Takes the unused entries off the full struct size, so n must not exceed
    // RADIO_DEVICE_STATUS_MAX_ENTRIES. With n = 3 only three entries go out.
    return static_cast<uint16_t>(sizeof(UpdateRadioDeviceStatusMsg) -
                                 (RADIO_DEVICE_STATUS_MAX_ENTRIES - n) * sizeof(RadioDeviceStatusEntry));
}
}  // namespace

void COMCMsgProcess::HandleSendRadioDeviceStatusMessage(const std::vector<UpdateRadioDeviceStatusMsg>& messages,
                                                        int socket)
{
    for (const UpdateRadioDeviceStatusMsg& m : messages) {
        // The length is the one closeDeviceStatus stored in the message; the cap at sizeof(m)
        // keeps the send from reading past the struct.
        const uint16_t length = std::min<uint16_t>(
            wire::Reader(&m, sizeof(m)).u16(offsetof(UpdateRadioDeviceStatusMsg, length)), sizeof(m));
        sendMessage(socket, reinterpret_cast<const char*>(&m), length, false);
    }
}

void COMCMsgProcess::HandleSendResourceConMessage(const std::vector<CONN_TBL_MSG_Ver2Sub0>& tables, int socket)
{
    for (const CONN_TBL_MSG_Ver2Sub0& t : tables) {
        const unsigned n = std::min<unsigned>(wire::Reader(&t, sizeof(t)).u16(offsetof(CONN_TBL_MSG_Ver2Sub0, count)),
                                              CONN_TBL_VER2_MAX_ENTRIES);
        sendMessage(socket, reinterpret_cast<const char*>(&t),
                    static_cast<uint16_t>(sizeof(t) - (CONN_TBL_VER2_MAX_ENTRIES - n) * sizeof(CONN_ENTITY_Ver2Sub0)),
                    false);
    }
}

// A device-status message ready for `list`: count, length and the server's versions.
static void closeDeviceStatus(UpdateRadioDeviceStatusMsg& m, unsigned n, const CCommonData& common)
{
    // The header is written at closing time because the callers zero the whole buffer, header
    // included, before they fill it again.
    head(m, kGroupConnTables, 26, MSG_PEER_ACP);
    wire::Writer out(&m, sizeof(m));
    out.u8(offsetof(UpdateRadioDeviceStatusMsg, count), static_cast<uint8_t>(n));
    out.u16(offsetof(UpdateRadioDeviceStatusMsg, length), deviceStatusLen(n));
    out.raw16(offsetof(UpdateRadioDeviceStatusMsg, msgVersion), common.msgVersion);
    out.raw16(offsetof(UpdateRadioDeviceStatusMsg, msgSubVersion), common.msgSubVersion);
}

// Writes one row for each active resource with an online card. Tables go out as they fill up; the
// radios that are down are gathered meanwhile and sent after the last table.
void COMCMsgProcess::UpdateAllConTblData(int socket)
{
    TRACE_LOG(50, "COMCMsgProcess::UpdateAllConTblData");
    // An empty model sends nothing at all, whereas a model whose resources are all filtered out
    // still gets one table with count 0 from the closing flush.
    if (m_commonData.resourceMap.empty()) return;
    auto table = std::make_unique<CONN_TBL_MSG>();
    auto device = std::make_unique<UpdateRadioDeviceStatusMsg>();
    std::memset(table.get(), 0, sizeof(*table));
    std::memset(device.get(), 0, sizeof(*device));
    std::vector<UpdateRadioDeviceStatusMsg> devices;
    unsigned n = 0;
    unsigned downs = 0;
    unsigned total = 0;
    bool sent = false;
    // Sends the n rows gathered so far, cut to length, and starts over. It captures by reference,
    // so it resets n for the loop; the header is set on each call because the memset wipes it.
    auto flush = [&]() {
        head(*table, kGroupConnTables, 20, MSG_PEER_ACP);
        setCount16(*table, offsetof(CONN_TBL_MSG, count), n);
        sendMessage(socket, reinterpret_cast<const char*>(table.get()),
                    static_cast<uint16_t>(sizeof(CONN_TBL_MSG) - (CONN_TBL_MAX_ENTRIES - n) * sizeof(CONN_ENTITY)), false);
        std::memset(table.get(), 0, sizeof(*table));
        n = 0;
        sent = true;
    };
    for (const auto& entry : m_commonData.resourceMap) {
        const ResRecExt& res = entry.second;
        if (res.activeStatus != 1 || res.card == nullptr || res.card->onlineStatus != 1) continue;
        CONN_ENTITY row{};
        row.resourceId = res.resId;
        row.status = res.card->onlineStatus;
        row.details[0] = static_cast<uint8_t>(res.card->bridgeFlag);
        // Counts all connections, also those left out below, up to 255 since it is one byte. With
        // 70 connections on own index 0 this byte says 70 while 60 are listed.
        row.details[1] = static_cast<uint8_t>(std::min<size_t>(res.connections.size(), 255));
        unsigned listed = 0;
        for (const auto& con : res.connections) {
            if (listed == kMaxListedConnections) break;
            // Only connections on the resource's own logical index 0 are listed, and skipped ones
            // use up no place.
            if (con.first.second != 0) continue;
            // Each triple is the peer's id in two bytes and the connection type in one: for listed
            // = 2 the id goes to bytes 8 and 9, the type to byte 10.
            wire::Writer(row.details, sizeof(row.details)).raw16(2 + 3 * listed, con.first.first.first);
            row.details[4 + 3 * listed] = con.second.conType;
            ++listed;
        }
        total += listed;
        std::memcpy(&table->entries[n], &row, sizeof(row));
        if (res.readyFlag == 0) {
            RadioDeviceStatusEntry down{};
            down.resourceId = res.resId;
            std::memcpy(&device->entries[downs], &down, sizeof(down));
            if (++downs == RADIO_DEVICE_STATUS_MAX_ENTRIES) {
                closeDeviceStatus(*device, downs, m_commonData);
                devices.push_back(*device);
                std::memset(device.get(), 0, sizeof(*device));
                downs = 0;
            }
        }
        if (++n == CONN_TBL_MAX_ENTRIES) flush();
    }
    // Sends the remaining rows. If the last row just filled a table, n is 0 and sent is true, so
    // no empty table follows.
    if (n != 0 || !sent) flush();
    if (downs != 0) {
        closeDeviceStatus(*device, downs, m_commonData);
        devices.push_back(*device);
    }
    HandleSendRadioDeviceStatusMessage(devices, socket);
    TRACE_LOG(50, "COMCMsgProcess::UpdateAllConTblData : totalCnt = %d", total);
}

// Adds one row per connection, whatever its logical index. index is the next free slot and lives
// with the caller, so one table takes rows from several resources; full tables are copied to
// `tables`.
void COMCMsgProcess::FillResConDataVer2(std::vector<CONN_TBL_MSG_Ver2Sub0>& tables, CONN_TBL_MSG_Ver2Sub0& table,
                                        const ResRecExt& res, int& index)
{
    for (const auto& con : res.connections) {
        if (index < 0 || index >= static_cast<int>(CONN_TBL_VER2_MAX_ENTRIES)) index = 0;
        CONN_ENTITY_Ver2Sub0 e{};
        e.resId = res.resId;
        e.ownLogicalIndex = con.first.second;
        e.peerResId = con.first.first.first;
        e.peerLogicalIndex = con.first.first.second;
        e.conType = con.second.conType;
        e.startTime = con.second.startTime;
        std::memcpy(e.userName, con.second.userId, sizeof(e.userName));
        e.firstSide = con.second.flagA;
        e.secondSide = con.second.flagB;
        e.multicastConType = con.second.multicastConType;
        e.firstValue = con.second.callerValue;
        std::memcpy(&table.entries[index], &e, sizeof(e));
        // A full table is stored at once, so index is back in range before the next row. Only the
        // entries are cleared: the header stays, and the count is set again before every store.
        if (++index == static_cast<int>(CONN_TBL_VER2_MAX_ENTRIES)) {
            setCount16(table, offsetof(CONN_TBL_MSG_Ver2Sub0, count), CONN_TBL_VER2_MAX_ENTRIES);
            tables.push_back(table);
            zeroBody(table, offsetof(CONN_TBL_MSG_Ver2Sub0, entries));
            index = 0;
        }
    }
}

// Puts the conferences after the connection rows in the same partly filled table, then stores what
// is left. It has to run last, since FillResConDataVer2 stores full tables only.
void COMCMsgProcess::FillConfAdditionalDataVer2(std::vector<CONN_TBL_MSG_Ver2Sub0>& tables,
                                                CONN_TBL_MSG_Ver2Sub0& table, int& index)
{
    for (const auto& entry : m_commonData.conferenceMap) {
        if (index < 0 || index >= static_cast<int>(CONN_TBL_VER2_MAX_ENTRIES)) index = 0;
        CONN_ENTITY_Ver2Sub0 e{};
        e.resId = entry.first;
        e.startTime = entry.second.beginTime;
        std::memcpy(e.userName, entry.second.initiatorUserName, sizeof(e.userName) - 1);
        e.isConference = 1;
        std::memcpy(&table.entries[index], &e, sizeof(e));
        if (++index == static_cast<int>(CONN_TBL_VER2_MAX_ENTRIES)) {
            setCount16(table, offsetof(CONN_TBL_MSG_Ver2Sub0, count), CONN_TBL_VER2_MAX_ENTRIES);
            tables.push_back(table);
            zeroBody(table, offsetof(CONN_TBL_MSG_Ver2Sub0, entries));
            index = 0;
        }
    }
    if (index > 0) {
        setCount16(table, offsetof(CONN_TBL_MSG_Ver2Sub0, count), static_cast<unsigned>(index));
        tables.push_back(table);
        zeroBody(table, offsetof(CONN_TBL_MSG_Ver2Sub0, entries));
        index = 0;
    }
}

// Sends the resource status and the down radios on the socket itself, but only collects the
// connection tables in `tables`; HandleSendResourceConMessage can send them afterwards.
void COMCMsgProcess::UpdateAllConTblDataVer2(int socket, std::vector<CONN_TBL_MSG_Ver2Sub0>& tables)
{
    TRACE_LOG(50, "COMCMsgProcess::UpdateAllConTblDataVer2");
    auto status = std::make_unique<sResourceStatusMsg>();
    auto table = std::make_unique<CONN_TBL_MSG_Ver2Sub0>();
    auto device = std::make_unique<UpdateRadioDeviceStatusMsg>();
    std::memset(status.get(), 0, sizeof(*status));
    std::memset(table.get(), 0, sizeof(*table));
    std::memset(device.get(), 0, sizeof(*device));
    head(*status, kGroupConnTables, 28, MSG_PEER_ACP);
    // The tables of the login stream carry id 20.
    head(*table, kGroupConnTables, 20, MSG_PEER_ACP);
    std::vector<UpdateRadioDeviceStatusMsg> devices;
    unsigned slots = 0;
    unsigned downs = 0;
    int index = 0;
    auto sendStatus = [&]() {
        setCount16(*status, offsetof(sResourceStatusMsg, count), slots);
        sendMessage(socket, reinterpret_cast<const char*>(status.get()),
                    static_cast<uint16_t>(sizeof(sResourceStatusMsg) -
                                          (RES_STATUS_MAX_ENTRIES - slots) * sizeof(sResourceStatusEntry)),
                    false);
        zeroBody(*status, offsetof(sResourceStatusMsg, entries));
        slots = 0;
    };
    for (const auto& entry : m_commonData.resourceMap) {
        const ResRecExt& res = entry.second;
        if (res.activeStatus != 1) continue;
        sResourceStatusEntry line{};
        line.resourceId = res.resId;
        // A resource without a card still gets its status line, with the card fields left at zero.
        if (res.card != nullptr) {
            line.cardState = res.card->onlineStatus;
            line.bridge = (res.deviceType == 1 && res.card->bridgeFlag != 0) ? 1 : 0;
            line.cardByte = res.card->registrationByte;
        }
        // Bit value 4 reports a voter on top of the stored flags: connectivityFlags 1 with a
        // nonzero voterId gives 5.
        line.flags = static_cast<uint8_t>(res.connectivityFlags | (res.voterId != 0 ? 4 : 0));
        std::memcpy(&status->entries[slots], &line, sizeof(line));
        if (res.card != nullptr && res.card->onlineStatus == 1) {
            FillResConDataVer2(tables, *table, res, index);
            if (res.readyFlag == 0) {
                RadioDeviceStatusEntry down{};
                down.resourceId = res.resId;
                std::memcpy(&device->entries[downs], &down, sizeof(down));
                if (++downs == RADIO_DEVICE_STATUS_MAX_ENTRIES) {
                    closeDeviceStatus(*device, downs, m_commonData);
                    devices.push_back(*device);
                    std::memset(device.get(), 0, sizeof(*device));
                    downs = 0;
                }
            }
        }
        if (++slots == RES_STATUS_MAX_ENTRIES) sendStatus();
    }
    if (slots != 0) sendStatus();
    if (downs != 0) {
        closeDeviceStatus(*device, downs, m_commonData);
        devices.push_back(*device);
    }
    HandleSendRadioDeviceStatusMessage(devices, socket);
    // Must follow the loop: it also stores the rows that the last resources left in the table,
    // which would otherwise be lost.
    FillConfAdditionalDataVer2(tables, *table, index);
    TRACE_LOG(50, "COMCMsgProcess::UpdateAllConTblDataVer2 : totalCnt = %d", 0);
}

void COMCMsgProcess::UpdateConTblAdditionalData(int socket)
{
    auto msg = std::make_unique<sConAdditionalDataMsg>();
    std::memset(msg.get(), 0, sizeof(*msg));
    head(*msg, kGroupConnTables, 25, MSG_PEER_ACP);
    int index = 0;
    unsigned total = 0;
    for (const auto& entry : m_commonData.resourceMap) {
        const ResRecExt& res = entry.second;
        if (res.activeStatus != 1 || res.card == nullptr || res.card->onlineStatus != 1) continue;
        for (const auto& con : res.connections) {
            // Both ends must be on logical index 0; connections on other indexes carry no
            // addition.
            if (con.first.second != 0 || con.first.first.second != 0) continue;
            sConAdditionalData a{};
            a.resId = res.resId;
            a.peerResId = con.first.first.first;
            a.startTime = con.second.startTime;
            std::memcpy(a.userName, con.second.userId, sizeof(a.userName) - 1);
            std::memcpy(&msg->entries[index], &a, sizeof(a));
            ++total;
            // A full message goes out with its whole size. The clearing then starts right after
            // the header, so the count is wiped too and has to be written again for the next
            // message.
            if (++index == static_cast<int>(CON_ADDITIONAL_MAX_ENTRIES)) {
                setCount16(*msg, offsetof(sConAdditionalDataMsg, count), CON_ADDITIONAL_MAX_ENTRIES);
                sendMessage(socket, reinterpret_cast<const char*>(msg.get()), sizeof(*msg), false);
                zeroBody(*msg, sizeof(WEXLCHeader));
                index = 0;
            }
        }
    }
    // The conferences continue the same message; it sends what is pending.
    FillConfAdditionalData(socket, *msg, index);
    TRACE_LOG(50, "COMCMsgProcess::UpdateConTblAditionalData : totalCnt = %d", total);
}

// Lists the aliases of resources changed after `since` that the user has rights to. The entries
// are written at fixed offsets into a byte buffer rather than through a struct.
void COMCMsgProcess::UpdateExtLgclMsg(int socket, const WexlUserDetails& user, uint32_t since, uint32_t stamp,
                                      uint8_t dest)
{
    TRACE_LOG(50, "COMCMsgProcess::UpdateExtLgclMsg begin");
    std::vector<char> msg(kAliasFull, 0);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(msg.data()), kGroupConnTables, 27, dest);
    wire::Writer out(msg.data(), msg.size());
    out.u32(kAliasStampAt, stamp);
    const std::string& name = user.getUserName();
    out.bytes(kAliasUserAt, name.data(), std::min<size_t>(name.size(), 15));
    unsigned n = 0;
    auto send = [&]() {
        out.u32(kAliasCountAt, n);
        // With n = 3 the length is 4932 - 197 * 24 = 204, which is 132 + 3 * 24.
        sendMessage(socket, msg.data(), static_cast<uint16_t>(kAliasFull - (kAliasMaxEntries - n) * kAliasEntry), false);
        // Only the entries are cleared; header, stamp and user name serve every message of this
        // call.
        std::fill(msg.begin() + kAliasEntriesAt, msg.end(), 0);
        n = 0;
    };
    for (const auto& entry : m_commonData.resourceMap) {
        const ResRecExt& res = entry.second;
        // A resource changed exactly at `since` is skipped, as is one for which CalculateResPriv
        // gives -1.
        if (res.lastModified <= since || res.activeStatus != 1 || user.CalculateResPriv(res) == -1) continue;
        for (const auto& alias : res.logicalIndexes) {
            wire::Writer e = out.record(kAliasEntriesAt, kAliasEntry, n);
            e.raw16(0, res.resId);
            e.u8(2, alias.first);
            e.bytes(3, alias.second.data(), std::min<size_t>(alias.second.size(), 15));
            if (++n == kAliasMaxEntries) send();
        }
    }
    // With no matching alias no message is sent. 450 aliases go out as 200, 200 and 50.
    if (n != 0) send();
    TRACE_LOG(50, "COMCMsgProcess::UpdateExtLgclMsg Completed");
}
