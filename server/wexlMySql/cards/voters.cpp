// Voters of the gateway cards: a card's voters from a configuration client or
// from a gateway's target configuration, each written in one transaction with
// the voters' radio links, the radios' groups and the removal records, and a
// voter's radio list acknowledged by its gateway, also in one transaction.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "sharedHelpers.h"
#include "columnNumber.h"
#include "dbErrors.h"
#include "log.h"
#include "msgVoters.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_RESOURCE_NAME_DUPLICATED = -14;
constexpr int ERROR_DUPLICATE_CARD_SIP_PHONE_NUM = -68;
// Used by two statements in InsertVoterData, one storing the default groups and one reading them
// back; both must use the same number.
constexpr unsigned int kDefaultGroupCount = 5;
// Marks a slot of a group list that holds no group. With all bits set it reads the same in either
// byte order.
constexpr uint32_t kEmptyGroupSlot = 0xFFFFFFFFu;

// How many records of `size` bytes, from byte `head` on, the stated count may
// name: no more than the array holds and than the bytes that arrived.
unsigned int boundedCount(unsigned int stated, unsigned int capacity, size_t received, size_t head, size_t size)
{
    // The first test keeps the unsigned subtraction from wrapping when less than the head arrived.
    // The division counts whole records only: with 358 bytes received, a head of 8 and records of
    // 100, 3 records arrived, so a stated 10 becomes 3.
    const size_t arrived = received > head ? (received - head) / size : 0;
    return static_cast<unsigned int>(std::min<size_t>({stated, capacity, arrived}));
}

std::string text(const char* field, size_t size) { return storedText(field, size); }

}  // namespace

// Takes a query that selects voters, adds their ids to removed in network order and turns their
// radio links into removal records. It opens no transaction and catches nothing: the caller
// supplies the transaction and empties the list when the write fails.
void SqlFunctiond::UpdateRemovedVoters(mysqlpp::Query& query, std::vector<uint16_t>& removed, uint16_t)
{
    // The whole result is stored before the loop, so the statements inside can use the same
    // connection.
    mysqlpp::StoreQueryResult voters = runStored(query);
    for (const mysqlpp::Row& row : voters) {
        const unsigned int voter = columnNumber<unsigned int>(row.at(0));
        removed.push_back(htons(static_cast<uint16_t>(voter)));
        mysqlpp::Query older = newQuery();
        // The three statements depend on their order, because the first two read the links that
        // the last one deletes. With links to radios 5 and 6 and old records for 5 and 9, the
        // record of 5 is dropped, 5 and 6 are recorded with the current time, and 9 keeps its
        // older time.
        older << "delete from removed_voter_res where voter_id=" << voter
              << " and res_id in (select res_id from voter_res where voter_id=" << voter << ");";
        runStored(older);
        mysqlpp::Query record = newQuery();
        record << "insert into removed_voter_res select voter_id,res_id,now() from voter_res where voter_id=" << voter
               << " and res_id not in (select res_id from removed_voter_res where voter_id=" << voter << ")";
        runStored(record);
        mysqlpp::Query links = newQuery();
        links << "delete from voter_res where voter_id=" << voter;
        runStored(links);
    }
}

// Deletes all the card's voters, including those that the new list keeps; InsertVoterData writes
// these again afterwards. No statement here touches voter_res, so the radio links of kept voters
// are not part of this deletion. It has to run inside the caller's transaction, or a failure would
// leave the card without its voters.
void SqlFunctiond::RemoveDeviceVotersData(uint16_t cardIdBe, uint16_t userId)
{
    const unsigned int card = ntohs(cardIdBe);
    // The subselect reads res_element, so the voters' own rows have to be deleted last; the
    // statements before that would otherwise find no ids.
    const std::string voters =
        "(select res_id from res_element where card_id=" + std::to_string(card) + " and res_type='VOTER')";
    mysqlpp::Query details = newQuery();
    details << "delete from radio_details where res_id in " << voters << ";";
    runStored(details);
    mysqlpp::Query groups = newQuery();
    groups << "delete from res_groups where resource_id in " << voters << ";";
    runStored(groups);
    mysqlpp::Query older = newQuery();
    // Older removal records of the same ids make way for the new ones, which are copied from
    // res_element while the rows are still there.
    older << "delete from removed_res_element where rem_id in " << voters << ";";
    runStored(older);
    mysqlpp::Query record = newQuery();
    record << "insert into removed_res_element select res_id," << userId
           << ",now() from res_element where card_id=" << card << " and  res_type='VOTER';";
    runStored(record);
    mysqlpp::Query resources = newQuery();
    resources << "delete from res_element where card_id=" << card << " and res_type='VOTER';";
    runStored(resources);
}

// Writes one voter with its radio details and groups. Returns 0, -14 for a taken name or -68 for a
// taken phone number; other failures are thrown. The voter's former row must be gone, since this
// is an insertion and not an update. groups is also an output: when none of its groups could be
// stored, it is overwritten with the default ones.
int SqlFunctiond::InsertVoterData(const ResourceDataParams& resource, uint16_t cardIdBe, uint8_t bsiEnabled,
                                  uint8_t topology, const VoterResourceRadioDetails& details,
                                  ResourceGroupList& groups, uint16_t userId, const std::string& sipPhoneNum,
                                  uint8_t voterMode)
{
    const unsigned int voter = ntohs(resource.resId);
    const std::string name = text(resource.resName, sizeof(resource.resName));

    // Looking the name up first gives the caller a code instead of a key error. The callers have
    // deleted all the card's voters by now, so two voters of one list can exchange their names
    // without being refused.
    mysqlpp::Query byName = newQuery();
    byName << "select res_id from res_element where res_id!=" << voter << " and res_name=" << mysqlpp::quote << name
           << ";";
    if (!runStored(byName).empty()) return ERROR_RESOURCE_NAME_DUPLICATED;
    if (!sipPhoneNum.empty()) {
        mysqlpp::Query bySip = newQuery();
        bySip << "select res_id from res_element where res_id!=" << voter << " and sip_phone_num="
              << mysqlpp::quote << sipPhoneNum << ";";
        if (!runStored(bySip).empty()) return ERROR_DUPLICATE_CARD_SIP_PHONE_NUM;
    }

    mysqlpp::Query element = newQuery();
    // The type is written by its number, while the other statements select voters by the text
    // 'VOTER'; both must mean the same entry, or the next rewrite would not find this row. The
    // topology counts from 0 in the message and from 1 in the column, so 0 is stored as 1.
    element << "insert into res_element set sip_phone_num=" << mysqlpp::quote << sipPhoneNum << ", res_id=" << voter
            << ", res_name=" << mysqlpp::quote << name << ", res_type=10, card_id=" << ntohs(cardIdBe)
            << ", user_id=" << userId << ", bsi_enabled=" << static_cast<unsigned int>(bsiEnabled)
            << ", voter_radio_system_topology=" << static_cast<unsigned int>(topology) + 1 << ", last_modify=now();";
    runStored(element);

    mysqlpp::Query radio = newQuery();
    radio << "insert into radio_details set res_id=" << voter
          << ", radio_encrypted=" << static_cast<unsigned int>(details.encrypted)
          << ", full_duplex_flag=" << static_cast<unsigned int>(details.fullDuplex)
          << ", silence_ms=" << static_cast<unsigned int>(details.silenceTime)
          << ", cross_mute_table_idx=" << static_cast<unsigned int>(details.crossMuteTableIdx)
          << ", voter_sample_duration=" << ntohs(details.sampleDuration)
          << ", voter_mode=" << static_cast<unsigned int>(voterMode) + 1 << ", last_modify=now(), user_id=" << userId
          << ";";
    runStored(radio);

    // The stated count is not trusted: the list has 20 slots.
    const uint32_t stated = ntohl(groups.groupsNum);
    TRACE_LOG(29, "groupsNum=%d\n", static_cast<int>(stated));
    const unsigned int slots = std::min<uint32_t>(stated, MAX_GROUPS_PER_RESOURCE);
    unsigned int stored = 0;
    for (unsigned int slot = 0; slot < slots; ++slot) {
        const uint32_t group = ntohl(groups.groupIds[slot]);
        // An empty slot is passed over and does not end the loop, because a used one may follow
        // it.
        if (group == kEmptyGroupSlot) continue;
        // Each group has its own try, so one bad id does not cost the voter the others. For the
        // list 7, 7, 9, with both groups existing, the second 7 is skipped and stored ends at 2.
        try {
            mysqlpp::Query insert = newQuery();
            insert << "insert into res_groups set resource_id=" << voter << ", group_id=" << group
                   << ", last_modify=now();";
            runStored(insert);
            ++stored;
        } catch (const mysqlpp::BadQuery&) {
            // A group that does not exist, or one listed twice, is skipped;
            // anything else is a failure of the whole write.
            const unsigned int number = m_connection.errnum();
            if (!dberr::isMissingParent(number) && !dberr::isDuplicateKey(number)) throw;
            logException(__FILE__, __LINE__);
        }
    }
    // One stored group is enough to keep the list as it was sent, even if other entries were
    // skipped.
    if (stored > 0) return 0;

    mysqlpp::Query defaults = newQuery();
    // Without any stored group the voter gets the five groups with the lowest ids. No columns are
    // named, so the values rely on the table's order: resource, time, group.
    defaults << "insert into res_groups select " << voter << ",now(),group_id from wexl_group order by group_id limit "
             << kDefaultGroupCount << ";";
    runStored(defaults);
    mysqlpp::Query chosen = newQuery();
    // The same order and limit as in the insertion, so the list sent back names the groups just
    // stored. With only 3 groups in the table the count becomes 3.
    chosen << "select group_id from wexl_group order by group_id limit " << kDefaultGroupCount << ";";
    mysqlpp::StoreQueryResult rows = runStored(chosen);
    std::memset(&groups, 0, sizeof(groups));
    uint32_t count = 0;
    for (const mysqlpp::Row& row : rows) {
        groups.groupIds[count++] = htonl(columnNumber<uint32_t>(row.at(0)));
    }
    groups.groupsNum = htonl(count);
    return 0;
}

namespace {

// The statement that selects a card's voters that the new list does not keep.
void streamRemovedVoters(mysqlpp::Query& query, unsigned int card, const std::vector<unsigned int>& kept)
{
    // With voters 4, 5 and 6 on the card and 4 and 5 kept, this selects 6. An empty list returns
    // early, as "not in ()" is no valid SQL, and then all the card's voters are selected.
    query << "select res_id from res_element where card_id=" << card << " and res_type='VOTER' ";
    if (kept.empty()) return;
    query << " and res_id not in (";
    for (size_t i = 0; i < kept.size(); ++i) query << (i ? "," : "") << kept[i];
    query << ");";
}

}  // namespace

// The radios of voter V carry exactly V's groups.
static void giveRadiosVoterGroups(mysqlpp::Query& clear, mysqlpp::Query& give, unsigned int voter)
{
    // Both statements are only built here; the caller runs clear before give, as the other order
    // would delete the groups just given. Both find the radios through voter_res, so the voter's
    // links and its own groups must be final by then.
    clear << "delete from res_groups where resource_id in (select res_id from voter_res where voter_id=" << voter
          << ");";
    give << "insert into res_groups select distinct vr.res_id,now(),rg.group_id from voter_res vr join res_groups rg "
            "on vr.voter_id=rg.resource_id and vr.voter_id="
         << voter;
}

// Replaces a card's voters with the list of a configuration client. The list has no radio links,
// so those of kept voters stay. Returns 0, the code of a refused voter, or -2 for other failures,
// which are logged and not thrown. The ids in removed count only when 0 is returned; in the other
// cases the vector is emptied, including what the caller had put there.
int SqlFunctiond::UpdateDeviceVoters(std::vector<uint16_t>& removed, sAddModifyDeviceVoterConfMsg& msg,
                                     uint16_t userId, size_t received)
{
    TRACE_LOG(20, "SqlFunctiond::UpdateDeviceVoters begin");
    const unsigned int count = boundedCount(msg.votersNum, MAX_VOTERS_PER_CARD, received,
                                            offsetof(sAddModifyDeviceVoterConfMsg, voters), sizeof(DeviceVoterConf));
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);

        std::vector<unsigned int> kept;
        // Holds the ids in host order and in the order of the message, so kept[i] belongs to
        // voters[i] in the loop below.
        for (unsigned int i = 0; i < count; ++i) kept.push_back(ntohs(msg.voters[i].resource.resId));
        mysqlpp::Query select = newQuery();
        streamRemovedVoters(select, ntohs(msg.cardId), kept);
        // This has to come before RemoveDeviceVotersData: the query looks for voters in
        // res_element, and once their rows are deleted it would find none, leaving removed empty
        // and their links in place.
        UpdateRemovedVoters(select, removed, userId);
        RemoveDeviceVotersData(msg.cardId, userId);

        for (unsigned int i = 0; i < count; ++i) {
            DeviceVoterConf& voter = msg.voters[i];
            const int result = InsertVoterData(voter.resource, msg.cardId, voter.bsiEnabled, voter.topology,
                                               voter.details, voter.groups, userId,
                                               text(voter.sipPhoneNum, sizeof(voter.sipPhoneNum)), 0);
            if (result != 0) {
                // One refused voter undoes the whole list, including the voters already written
                // and the removals.
                transaction.reset();
                removed.clear();
                // The code is carried as 16 bits in network order. -14 becomes 65522 as an
                // unsigned value, is swapped, and reads as -14 again after the receiver's ntohs.
                // Only the refused voter's result is written.
                voter.result = static_cast<int16_t>(htons(static_cast<uint16_t>(static_cast<int16_t>(result))));
                return result;
            }
            const unsigned int id = kept[i];
            mysqlpp::Query touch = newQuery();
            // The voter's radios are about to get its groups, so their rows are stamped as
            // modified too.
            touch << "update res_element set last_modify=now() where  res_id in (select res_id from voter_res where "
                     "voter_id="
                  << id << ")";
            runStored(touch);
            mysqlpp::Query clear = newQuery();
            mysqlpp::Query give = newQuery();
            giveRadiosVoterGroups(clear, give, id);
            runStored(clear);
            runStored(give);
        }

        transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::UpdateDeviceVoters end");
        return 0;
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        TRACE_LOG(21, "SqlFunctiond::UpdateDeviceVoters rollback");
        transaction.reset();
        // Nothing was removed: the caller must not drop these voters.
        removed.clear();
        return ERROR_UNKNOWN_ERROR;
    }
}

// The gateway's counterpart of UpdateDeviceVoters: each voter brings its radios, so the links are
// rewritten as well, and the voter mode comes from the record instead of being 0. User id 0 is
// stored, as no user is behind the change. Returns 0, a code or -2 and empties removed on failure,
// but writes no result into the records.
int SqlFunctiond::SetGUVoters(std::vector<uint16_t>& removed, uint16_t cardIdBe, sVotersShort& voters,
                              size_t received)
{
    TRACE_LOG(20, "SqlFunctiond::SetGUVoters begin");
    const unsigned int count = boundedCount(voters.votersNum, MAX_VOTERS_PER_CARD, received,
                                            offsetof(sVotersShort, voters), sizeof(VoterShort));
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);

        std::vector<unsigned int> kept;
        for (unsigned int i = 0; i < count; ++i) kept.push_back(ntohs(voters.voters[i].resource.resId));
        mysqlpp::Query select = newQuery();
        streamRemovedVoters(select, ntohs(cardIdBe), kept);
        UpdateRemovedVoters(select, removed, 0);
        RemoveDeviceVotersData(cardIdBe, 0);

        for (unsigned int i = 0; i < count; ++i) {
            VoterShort& voter = voters.voters[i];
            const unsigned int id = kept[i];
            const int result = InsertVoterData(voter.resource, cardIdBe, voter.bsiEnabled, voter.topology,
                                               voter.details, voter.groups, 0,
                                               text(voter.sipPhoneNum, sizeof(voter.sipPhoneNum)), voter.voterMode);
            if (result != 0) {
                transaction.reset();
                removed.clear();
                return result;
            }
            // The radio count stands inside each voter record and is not covered by the bound on
            // voters, so it gets its own limit.
            const unsigned int radios = std::min<unsigned int>(voter.radiosNum, MAX_RADIOS_PER_VOTER);

            mysqlpp::Query older = newQuery();
            older << "delete from removed_voter_res where voter_id=" << id
                  << " and res_id in (select res_id from voter_res where voter_id=" << id << ");";
            runStored(older);
            mysqlpp::Query record = newQuery();
            // Records the links that the new list drops. With links to 3, 4 and 5 and a new list
            // of 4 and 6, radios 3 and 5 are recorded. An empty list leaves the condition out, and
            // all the links are recorded.
            record << "insert into removed_voter_res select voter_id,res_id,now() from voter_res where voter_id=" << id;
            if (radios > 0) {
                record << " and res_id not in (";
                for (unsigned int r = 0; r < radios; ++r) record << (r ? "," : "") << ntohs(voter.radios[r].radioId);
                record << ");";
            }
            runStored(record);
            mysqlpp::Query links = newQuery();
            // Kept links are deleted too and inserted again below, so that their type, broadcast
            // flag and related transmitter follow the new list.
            links << "delete from voter_res where voter_id=" << id;
            runStored(links);

            for (unsigned int r = 0; r < radios; ++r) {
                const sVoterRadioShort& radio = voter.radios[r];
                mysqlpp::Query link = newQuery();
                link << "insert into voter_res set voter_id=" << id << ", res_id=" << ntohs(radio.radioId)
                     << ", type=" << static_cast<unsigned int>(radio.type) + 1
                     << ", broadcast=" << static_cast<unsigned int>(radio.broadcast)
                     << ", modified_at=now(), rx_related_transmitter=" << ntohs(radio.rxRelatedTransmitter) << ";";
                runStored(link);
                mysqlpp::Query touch = newQuery();
                touch << "update res_element set last_modify=now() where  res_id=" << id;
                runStored(touch);
            }

            mysqlpp::Query clear = newQuery();
            mysqlpp::Query give = newQuery();
            giveRadiosVoterGroups(clear, give, id);
            runStored(clear);
            mysqlpp::Query dangling = newQuery();
            // Covers the whole table and not just this voter. It comes before the groups are
            // given, so that no groups are written for a radio that has no resource row.
            dangling << "delete from voter_res where res_id not in (select res_id from res_element);";
            runStored(dangling);
            runStored(give);
        }

        transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::SetGUVoters end");
        return 0;
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        TRACE_LOG(21, "SqlFunctiond::SetGUVoters rollback");
        transaction.reset();
        removed.clear();
        return ERROR_UNKNOWN_ERROR;
    }
}

// Replaces one voter's links with the list its gateway acknowledged. Here removed receives radio
// ids, where the two methods above collect voter ids. Returns 0, or -2 after a failure, which is
// logged and not thrown.
int SqlFunctiond::UpdateVoterRadios(std::vector<uint16_t>& removed, uint16_t voterIdBe, sVoterRadiosList& list,
                                    size_t received)
{
    TRACE_LOG(20, "SqlFunctiond::UpdateVoterRadios begin");
    const unsigned int voter = ntohs(voterIdBe);
    const unsigned int radios = boundedCount(list.radiosNum, MAX_RADIOS_PER_VOTER, received,
                                             offsetof(sVoterRadiosList, radios), sizeof(sVoterRadioEntry));
    std::optional<SqlTransaction> transaction;
    try {
        // One transaction: a failure half-way must not leave the voter without
        // its links.
        transaction.emplace(*this);

        mysqlpp::Query dropped = newQuery();
        // Selects the links that are not in the list before any are deleted; an empty list selects
        // all of them.
        dropped << "select voter_id,res_id from voter_res where voter_id=" << voter;
        if (radios > 0) {
            dropped << " and res_id not in (";
            for (unsigned int r = 0; r < radios; ++r) dropped << (r ? "," : "") << ntohs(list.radios[r].radioId);
            dropped << ");";
        }
        mysqlpp::StoreQueryResult rows = runStored(dropped);
        for (const mysqlpp::Row& row : rows) {
            const unsigned int radio = columnNumber<unsigned int>(row.at(1));
            removed.push_back(htons(static_cast<uint16_t>(radio)));
            mysqlpp::Query older = newQuery();
            // The earlier record of the pair is replaced, so its removal time is the current one.
            older << "delete from removed_voter_res where voter_id=" << voter << " and res_id=" << radio << ";";
            runStored(older);
            mysqlpp::Query record = newQuery();
            record << "insert into removed_voter_res set voter_id=" << voter << ", res_id=" << radio
                   << ", removed_at=now();";
            runStored(record);
        }

        mysqlpp::Query touchVoter = newQuery();
        touchVoter << "update res_element set last_modify=now() where  res_id=" << voter;
        runStored(touchVoter);
        mysqlpp::Query links = newQuery();
        // All links go, not only the dropped ones, so the loop below can insert each listed radio
        // anew with its current values.
        links << "delete from voter_res where voter_id=" << voter;
        runStored(links);

        for (unsigned int r = 0; r < radios; ++r) {
            const sVoterRadioEntry& entry = list.radios[r];
            const unsigned int radio = ntohs(entry.radioId);
            // A radio that comes back is no longer reported as removed.
            mysqlpp::Query back = newQuery();
            back << "delete from removed_voter_res where voter_id=" << voter << " and res_id=" << radio << ";";
            runStored(back);
            mysqlpp::Query link = newQuery();
            // The type counts from 0 in the message and from 1 in the column, so 0 is stored as 1.
            link << "insert into voter_res set voter_id=" << voter << ", res_id=" << radio
                 << ", type=" << static_cast<unsigned int>(entry.type) + 1
                 << ", broadcast=" << static_cast<unsigned int>(entry.broadcast)
                 << ", modified_at=now(), rx_related_transmitter=" << ntohs(entry.rxRelatedTransmitter) << ";";
            runStored(link);
            mysqlpp::Query touch = newQuery();
            touch << "update res_element set last_modify=now() where  res_id=" << radio;
            runStored(touch);
        }

        mysqlpp::Query clear = newQuery();
        mysqlpp::Query give = newQuery();
        // Run after the links are rewritten, so the listed radios take on the voter's groups. A
        // radio just dropped is no longer linked to this voter, and its groups stay as they are.
        giveRadiosVoterGroups(clear, give, voter);
        runStored(clear);
        runStored(give);

        transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::UpdateVoterRadios end");
        return 0;
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        TRACE_LOG(21, "SqlFunctiond::UpdateVoterRadios rollback");
        transaction.reset();
        // Nothing left the voter: the caller must not report removals.
        removed.clear();
        return ERROR_UNKNOWN_ERROR;
    }
}
