// Single radio links of voters and the corrupt voter radios: a link taken off
// a voter with its removal record, and the radios a gateway reports under a
// voter that does not hold them (voter_res_corrupt).
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "columnNumber.h"
#include "log.h"
#include "msgVoters.h"

// Both ids come in network order. Failures are logged and not reported to the caller.
void SqlFunctiond::removeRadioFromVoter(uint16_t voterIdBe, uint16_t radioIdBe)
{
    const std::string voter = std::to_string(ntohs(voterIdBe));
    const std::string radio = std::to_string(ntohs(radioIdBe));
    // One transaction: the link never goes without its removal record.
    std::optional<SqlTransaction> transaction;
    try {
        // The transaction is opened inside the try so that a failed start is logged as well. It is
        // declared outside, so after an error it ends uncommitted when the method returns.
        transaction.emplace(*this);
        // The older record of the pair is deleted before the new one is inserted, so the pair
        // keeps one removal record, with the latest time.
        runStatements({"delete from voter_res where voter_id=" + voter + " and res_id=" + radio + ";",
                       "delete from removed_voter_res where voter_id=" + voter + " and res_id=" + radio + ";",
                       "insert into removed_voter_res set voter_id=" + voter + ",res_id=" + radio +
                           ",removed_at=now();"});
        transaction->commit();
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

void SqlFunctiond::RemoveVoterRadio(uint16_t voterIdBe, uint16_t radioIdBe)
{
    const std::string voter = std::to_string(ntohs(voterIdBe));
    const std::string radio = std::to_string(ntohs(radioIdBe));
    // One transaction: a removal is never recorded while the link stays.
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        // The record is written first and the link goes last. The commit makes the three changes
        // visible together, so the result is the same as in removeRadioFromVoter.
        runStatements({"delete from removed_voter_res where voter_id=" + voter + " and res_id=" + radio + ";",
                       "insert into removed_voter_res set res_id=" + radio + ",voter_id=" + voter +
                           ",removed_at=now()",
                       "delete from voter_res where res_id=" + radio + " and voter_id=" + voter});
        transaction->commit();
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// The ids are in host order here, unlike in the two removal methods above, and go into the
// statement as they are.
void SqlFunctiond::updateVoterResCorruptTable(uint16_t voterId, uint16_t radioId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into voter_res_corrupt set voter_id=" << voterId << ", res_id=" << radioId << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Clears the radio under whichever voters it was noted, not just one pair.
void SqlFunctiond::deleteResFromCorruptTable(uint16_t radioId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "delete from voter_res_corrupt where res_id=" << radioId << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// The card's radios are found through res_element, so this has to run while the card's resource
// rows still exist; afterwards it would match nothing.
void SqlFunctiond::deleteFromVoterResCorruptTable(uint16_t cardId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "delete from voter_res_corrupt where res_id in (select res_id from res_element where card_id="
              << cardId << ");";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Pairs are appended and the vector is not cleared, so what the caller had in it stays in front.
// The ids are put in network order for the message.
void SqlFunctiond::getListOfCorruptedRadios(std::vector<sRadioIncludeToVoter>& out)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select voter_id, res_id from voter_res_corrupt order by res_id asc, voter_id asc;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        for (const mysqlpp::Row& row : rows) {
            sRadioIncludeToVoter pair;
            // The select names the voter first, so column 1 is the radio and column 0 the voter.
            pair.radioId = htons(static_cast<uint16_t>(columnNumber<unsigned int>(row.at(1))));
            pair.voterId = htons(static_cast<uint16_t>(columnNumber<unsigned int>(row.at(0))));
            out.push_back(pair);
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Finds the voter links stored for the card's R_GU resources whose radio the gateway did not
// report. With links for radios 5, 6 and 7 and a report of 6, the pairs of 5 and 7 are returned.
// When there are none, or on a failure before the rows are read, out is left untouched, so the
// caller has to start with a count of 0.
void SqlFunctiond::findRadiosNotInList(sRadioIncludeToVoterList reported, sRadioIncludeToVoterList& out,
                                       uint16_t cardIdBe)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select vr.res_id,vr.voter_id from res_element re join voter_res vr on re.res_id=vr.res_id and "
                 "re.res_type='R_GU' and re.card_id="
              << ntohs(cardIdBe);
        // The stated count is held to the size of the array, since the loop below reads that many
        // entries.
        const unsigned int count = std::min<unsigned int>(reported.count, MAX_RADIO_INCLUDE_TO_VOTER);
        if (count > 0) {
            // An empty "not in ()" is no valid SQL, so an empty report leaves the condition out
            // and gets all the links of those resources.
            query << " and vr.res_id not in (";
            for (unsigned int i = 0; i < count; ++i) query << (i ? "," : "") << ntohs(reported.entries[i].radioId);
            query << ")";
        }
        query << " order by vr.res_id, vr.voter_id";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return;
        // The list has room for 8 pairs; further rows are dropped.
        unsigned int filled = 0;
        for (const mysqlpp::Row& row : rows) {
            if (filled == MAX_RADIO_INCLUDE_TO_VOTER) break;
            out.entries[filled].radioId = htons(static_cast<uint16_t>(columnNumber<unsigned int>(row.at(0))));
            out.entries[filled].voterId = htons(static_cast<uint16_t>(columnNumber<unsigned int>(row.at(1))));
            ++filled;
        }
        out.count = static_cast<uint8_t>(filled);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}
