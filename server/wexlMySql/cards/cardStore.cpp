// Gateway cards from a configuration client's add or modify request: the card
// row, its versions row and up to nine resources in one transaction, each
// record with its own result. Live private flags follow only a commit.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "liveModel.h"
#include "log.h"
#include "msgDevice.h"
#include "wireAccess.h"

namespace {

// Stores a card request by checking the territory, writing the card and versions rows, then
// walking the resource records. Adding runs this once; modifying first deletes the old rows and
// then runs the same steps, all in one transaction. Results go back inside the request itself, one
// for the whole and one per record, so the message is both input and output. New private flags are
// collected on the way and reach the live resources after the commit, because a rollback cannot
// undo a change in memory.
constexpr int8_t ERROR_DUPLICATE_CARD_ID = -66;
constexpr int8_t ERROR_DUPLICATE_CARD_NAME = -67;
constexpr int8_t ERROR_TOO_MANY_DEVICES_IN_PSAP = -73;
constexpr int8_t ERROR_NO_RESOURCE_FOR_CARD = -85;

// Request offsets (header included).
constexpr size_t kResultOffset = 8;
// Multi-byte fields read at these offsets come out of the reader in host order, so ids taken from
// here need htons before a call that expects network order.
constexpr size_t kCardIdOffset = 13;
constexpr size_t kCardIpOffset = 131;
constexpr size_t kPsapIdOffset = 135;
constexpr size_t kOrgIdOffset = 141;
constexpr size_t kNameOffset = offsetof(AddModifyDeviceConfMsg, trailerText);
constexpr size_t kNameSize = sizeof(AddModifyDeviceConfMsg::trailerText);
// The flags start right behind the name field, one byte per record, so this offset also tells
// whether the name was received in full.
constexpr size_t kFlagsOffset = kNameOffset + kNameSize;
// The caller's `psapName` buffer must hold at least this many bytes.
constexpr size_t kPsapNameSize = 20;

// Returns the code it writes, so that an error path can record and return it in one statement. The
// field is one signed byte, so codes must lie between -128 and 127.
int8_t setResult(AddModifyDeviceConfMsg* msg, int8_t result)
{
    wire::Writer(msg, sizeof(*msg)).u8(kResultOffset, static_cast<uint8_t>(result));
    return result;
}

// The cast restores the sign: -66 is written as 190 and read back as -66.
int8_t resultOf(const AddModifyDeviceConfMsg* msg)
{
    return static_cast<int8_t>(wire::Reader(msg, sizeof(*msg)).u8(kResultOffset));
}

// The records the request both counts and carries: the count is checked
// against the length only for older clients.
unsigned int recordsReceived(const AddModifyDeviceConfMsg* msg, uint16_t length)
{
    const size_t first = offsetof(AddModifyDeviceConfMsg, resources);
    // Also keeps the subtraction below from wrapping round to a huge unsigned value.
    if (length <= first) return 0;
    // The division drops a record that was cut off: room for two and a half records counts as two.
    const size_t room = (length - first) / sizeof(AddModifyResourcesConfig);
    return static_cast<unsigned int>(
        std::min<size_t>({msg->resourcesAmount, MAX_RESOURCE_ON_BOARD, room}));
}

// Whether the request carries the private flag of record `i`: only the
// first eight records have one, and an older client may end the request
// before the flags.
bool flagCarried(unsigned int i, uint16_t length)
{
    // With a length of kFlagsOffset + 3, records 0 to 2 have their flag and record 3 has none.
    return i < MAX_NUM_RADIO_RES_ON_BOARD && kFlagsOffset + i < length;
}

}  // namespace

// Adds a new card together with its status row. A nonzero result rolls everything back, while the
// codes written into the request stay there for the reply.
int8_t SqlFunctiond::insertCardAndResourcesToDB(AddModifyDeviceConfMsg* msg, uint16_t length, char* psapName,
                                                uint16_t userId)
{
    TRACE_LOG(20, "SqlFunctiond::insertCardAndResourcesToDB begin");
    std::vector<PendingPrivateFlag> flags;
    int8_t result;
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        result = insertCardAndResourcesToDB1(msg, length, psapName, userId, 1, flags);
        if (result == 0) transaction->commit();
        else transaction->rollback();
    } catch (...) {
        translateTransactionException(__LINE__);
    }
    if (result == 0) applyPrivateFlags(flags);
    TRACE_LOG(20, "SqlFunctiond::insertCardAndResourcesToDB end");
    return result;
}

// Replaces a card by deleting and storing it again. The card deleted is the `cardId` argument, in
// network order, while the card stored is the one named in the request, so both must agree.
// `removedResources` is filled before the outcome is known and is meaningful only when 0 is
// returned.
int8_t SqlFunctiond::updateWEXLCardInTheDB(std::set<uint16_t>& removedResources, uint16_t cardId,
                                           AddModifyDeviceConfMsg* msg, uint16_t length, char* psapName,
                                           uint16_t userId)
{
    TRACE_LOG(20, "SqlFunctiond::updateWEXLCardInTheDB begin");
    std::vector<PendingPrivateFlag> flags;
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        // The private flags the card's radios have now: a record whose flag
        // the request does not carry keeps its own.
        std::map<uint16_t, uint8_t> storedFlags;  // by resource id, host order
        {
            mysqlpp::Query query = newQuery();
            // Must run before the deletion, which removes these radio_details rows.
            query << "select rd.res_id, rd.private_flag from radio_details rd join res_element re on "
                     "re.res_id = rd.res_id where re.card_id = "
                  << ntohs(cardId) << ";";
            mysqlpp::StoreQueryResult rows = runStored(query);
            for (const mysqlpp::Row& row : rows)
                storedFlags[static_cast<uint16_t>(static_cast<unsigned long>(row.at(0)) & 0xFFFFu)] =
                    static_cast<uint8_t>(static_cast<unsigned int>(row.at(1)));
        }
        int r = deleteCardFromDB1(removedResources, cardId, userId, 0);
        if (r != 0 && r != -45) {
            TRACE_LOG(21, "SqlFunctiond:: error {%d} occured while trying to delete the card", r);
            return static_cast<int8_t>(r);  // rolled back on the way out, quietly
        }
        // -45: no stored card, so the request stores it as new (without a status row).
        r = insertCardAndResourcesToDB1(msg, length, psapName, userId, 0, flags);
        if (r != 0) {
            TRACE_LOG(21, "SqlFunctiond:: error {%d} occured while trying to add the card", r);
            transaction->rollback();
            return static_cast<int8_t>(r);
        }
        const unsigned int records = recordsReceived(msg, length);
        for (unsigned int i = 0; i < records; ++i) {
            const AddModifyResourcesConfig& record = msg->resources[i];
            // Refused records have no new row to correct, and a flag that came with the request
            // takes precedence over the old one.
            if (record.result != 0 || flagCarried(i, length)) continue;
            const auto kept = storedFlags.find(ntohs(record.id));
            if (kept == storedFlags.end() || kept->second == 0) continue;  // the new row holds 0
            mysqlpp::Query query = newQuery();
            query << "update radio_details set private_flag=" << static_cast<unsigned int>(kept->second)
                  << " where res_id=" << ntohs(record.id) << ";";
            runStored(query);
        }
        transaction->commit();
    } catch (...) {
        translateTransactionException(__LINE__);
    }
    // Reached only after the commit, as the handler above must not return.
    applyPrivateFlags(flags);
    TRACE_LOG(20, "SqlFunctiond::updateWEXLCardInTheDB end");
    return 0;
}

// Does nothing without the live data, and passes over a resource that is no longer in the live
// map.
void SqlFunctiond::applyPrivateFlags(const std::vector<PendingPrivateFlag>& flags)
{
    if (m_commonData == nullptr) return;
    for (const PendingPrivateFlag& pending : flags) {
        ResourceMap::iterator where;
        if (findResourceIter(m_commonData->resourceMap, pending.resIdBe, where, 1))
            where->second.privateFlag = pending.flag;
    }
}

// Opens no transaction and catches nothing: the caller must hold one, and roll back on a nonzero
// result, since the card row may be written by then.
int8_t SqlFunctiond::insertCardAndResourcesToDB1(AddModifyDeviceConfMsg* msg, uint16_t length, char* psapName,
                                                 uint16_t userId, int withStatusRow,
                                                 std::vector<PendingPrivateFlag>& flags)
{
    // Clears what the client sent in the result byte, which is read back after the card row is
    // stored.
    setResult(msg, 0);
    const wire::Reader in(msg, length);
    const uint16_t cardId = in.u16(kCardIdOffset);
    {
        mysqlpp::Query query = newQuery();
        query << "select psap_name from psap where psap_id = " << in.u16(kPsapIdOffset) << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::insertCardAndResourcesToDB1 error ERROR_TERRITORY_DOESNT_EXIST");
            return setResult(msg, ERROR_TERRITORY_DOESNT_EXIST);
        }
        // The territory's name goes out to the caller and also serves insertWexlCardToDB for a
        // default card name.
        copyColumnText(psapName, kPsapNameSize, rows[0].at(0));
    }

    insertWexlCardToDB(msg, length, cardId, userId, psapName, withStatusRow);
    // Covers a full territory, a duplicate name or id and a missing parent row; nothing further is
    // stored then.
    if (resultOf(msg) != 0) return resultOf(msg);

    insertCardVersionsToDB(*msg, cardId);

    if (msg->resourcesAmount == 0) {
        TRACE_LOG(21, "SqlFunctiond::insertCardAndResourcesToDB1 error ERROR_NO_RESOURCE_FOR_CARD");
        return setResult(msg, ERROR_NO_RESOURCE_FOR_CARD);
    }

    const unsigned int records = recordsReceived(msg, length);
    bool anyStored = false;
    for (unsigned int i = 0; i < records; ++i) {
        AddModifyResourcesConfig& record = msg->resources[i];
        const int valid = checkResValidityBeforeInsertToDB(record);
        record.result = static_cast<int8_t>(valid);
        // Of three records with one refused, two are stored and the request succeeds; the refused
        // one keeps its own code. If all three are refused, the check after the loop fails the
        // request.
        if (valid != 0) continue;  // this record alone is refused

        const int r = insertResourceToDB(record, cardId, userId);
        record.result = static_cast<int8_t>(r);
        setResult(msg, static_cast<int8_t>(r));
        // Unlike a refused record, a record that fails while being stored ends the whole request,
        // and its code becomes the result of both the record and the message.
        if (r != 0) return static_cast<int8_t>(r);  // the caller rolls everything back
        anyStored = true;

        // The private flag of a stored record, when it was received.
        if (flagCarried(i, length) && m_commonData != nullptr) {
            ResourceMap::iterator where;
            if (findResourceIter(m_commonData->resourceMap, record.id, where, 1)) {
                // Only the lowest bit counts, so a byte of 3 gives flag 1.
                const uint8_t flag = in.u8(kFlagsOffset + i) & 1;
                UpdateRadioPrivateFlag(ntohs(record.id), flag);
                // The id stays in network order here because applyPrivateFlags looks it up in the
                // live map in that form; the live value waits for the commit.
                flags.push_back({record.id, flag});
            }
        }
    }
    if (!anyStored) {
        TRACE_LOG(21, "SqlFunctiond::insertCardAndResourcesToDB1 error ERROR_NO_RESOURCE_FOR_CARD");
        return setResult(msg, ERROR_NO_RESOURCE_FOR_CARD);
    }
    return setResult(msg, 0);
}

// Reports through the result byte as well as the return value. `cardId` is in host order, and
// `psapName` must already be filled.
int8_t SqlFunctiond::insertWexlCardToDB(AddModifyDeviceConfMsg* msg, uint16_t length, uint16_t cardId,
                                        uint16_t userId, const char* psapName, int withStatusRow)
{
    const wire::Reader in(msg, length);
    // A leftover card without resources is replaced once; a second duplicate is -66.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Without live data the limit is 20. A territory holding 19 cards takes one more and one
        // holding 20 refuses. When a card is modified, its old row is already deleted in this
        // transaction and does not count against it.
        const uint32_t limit = m_commonData != nullptr ? m_commonData->maxGuInPsap : 20;
        const uint16_t psapId = in.u16(kPsapIdOffset);
        if (getNumberOf(psapId, "psap_id", "wexl_card") >= static_cast<int>(limit)) {
            TRACE_LOG(21, "SqlFunctiond::insertWexlCardToDB error ERROR_TOO_MANY_DEVICES_IN_PSAP");
            return setResult(msg, ERROR_TOO_MANY_DEVICES_IN_PSAP);
        }

        // The name only as far as it was received; an empty one gets the default.
        std::string name = length >= kFlagsOffset ? fieldText(msg->trailerText, kNameSize) : std::string();
        if (name.empty()) {
            char made[kNameSize];
            // The name is cut to nine characters: territory "Springfield" and card 12 give
            // "MB-Springfie-12". With a five-digit id that makes at most 18 characters, and
            // snprintf cuts at the field size in any case.
            std::snprintf(made, sizeof(made), "MB-%.9s-%d", psapName, cardId);
            // Written back into the request so that it shows the name the row really gets.
            wire::Writer(msg, sizeof(*msg)).text(kNameOffset, kNameSize, made);
            name = made;
        }

        mysqlpp::Query check = newQuery();
        // The card's own id is excepted, so a leftover row of this card does not count as a name
        // clash. As names are checked here, a duplicate key in the insert below is reported as a
        // duplicate id.
        check << "select card_id from wexl_card where card_name = " << mysqlpp::quote << name
              << " and card_id != " << cardId << ";";
        if (!runStored(check).empty()) {
            TRACE_LOG(21, "SqlFunctiond::insertWexlCardToDB error ERROR_DUPLICATE_CARD_NAME");
            return setResult(msg, ERROR_DUPLICATE_CARD_NAME);
        }

        mysqlpp::Query insert = newQuery();
        // The address given here is the one an operator confirmed: a card
        // registering from another address moves card_ip, not confirmed_ip.
        insert << "insert into wexl_card set card_id = " << cardId << ", card_ip = INET_NTOA("
               << in.u32(kCardIpOffset) << "), confirmed_ip = INET_NTOA(" << in.u32(kCardIpOffset)
               << "), psap_id = " << psapId
               << ", organization_id = " << in.u16(kOrgIdOffset) << ", user_id = " << userId
               << ", card_name = " << mysqlpp::quote << name << ";";
        try {
            runStored(insert);
        } catch (const mysqlpp::BadQuery&) {
            // Read at once, before another statement on the connection can replace it.
            const unsigned int number = m_connection.errnum();
            // The territory was found earlier, but a missing parent of another column, such as the
            // organization, is reported with the same code.
            if (dberr::isMissingParent(number)) {
                TRACE_LOG(21, "SqlFunctiond::insertWexlCardToDB error ERROR_TERRITORY_DOESNT_EXIST");
                return setResult(msg, ERROR_TERRITORY_DOESNT_EXIST);
            }
            if (!dberr::isDuplicateKey(number)) throw;
            if (attempt == 0 && checkIfOnlyInCardAndNotInRes(cardId) == 1) {
                std::set<uint16_t> none;
                // A card without resources has no ids to report, so the set is thrown away. The
                // method wants network order, hence htons, while the check just above takes host
                // order. The next pass repeats the limit and name checks before inserting again.
                deleteCardFromDB1(none, htons(cardId), userId, 0);
                continue;
            }
            TRACE_LOG(21, "SqlFunctiond::insertWexlCardToDB error ERROR_DUPLICATE_CARD_ID");
            return setResult(msg, ERROR_DUPLICATE_CARD_ID);
        }
        // Comes after the card row is in, and its outcome is not checked: a status row left from
        // an earlier card is set to disconnected instead.
        if (withStatusRow != 0) insertCardStatuesToDB(cardId);
        return setResult(msg, 0);
    }
    return setResult(msg, ERROR_DUPLICATE_CARD_ID);
}
