/*
 * Gives the voter tests a known set of voters, radios and links, and turns one VoterSpec list into
 * either writer's message. write() fills the message in network order, calls the chosen writer and
 * copies the outcome into a VoterWrite in host order, apart from the group lists, which stay as
 * they are in the message. The query helpers then read the tables back as short strings, and
 * snapshot() joins them into one value for checking that a refused write changed nothing.
 */
#pragma once
// Database tests of the voter writers: card 1 with radios 101-103 and the
// voters 50 (radios 101, 102) and 51 (radio 103), card 2 with radio 201
// (SIP number 555), groups 1 to 6. Builders of both voter messages, the
// configuration client's and the gateway's, from one description.
#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msgVoters.h"
#include "resourceStoreFixture.h"

struct VoterSpec {
    uint16_t id;
    std::string name;
    std::vector<uint32_t> groups;
    std::vector<uint16_t> radios;  // the gateway form's links
    std::string sip;
    // Any negative value means the default; 64 bits leave the whole unsigned 32-bit range free for
    // counts that a test states on purpose.
    int64_t count = -1;            // the stated group count; by default the number of ids
};

enum class Writer { Client, Gateway };

struct VoterWrite {
    int result = 0;
    std::vector<uint16_t> removed;           // host order
    std::vector<ResourceGroupList> groups;   // the lists as the writer left them
    // Stays empty for the gateway writer.
    std::vector<int16_t> resultFields;       // the client form's result fields (host order)
};

inline void fillGroups(ResourceGroupList& list, const VoterSpec& v)
{
    // The count and the slots are independent: a count of 3 with no groups states three entries
    // while every slot is unused.
    list.groupsNum = htonl(v.count < 0 ? static_cast<uint32_t>(v.groups.size()) : static_cast<uint32_t>(v.count));
    // Unused slots are all ones, which reads the same in either byte order. Ids past the last slot
    // are dropped, though the default count still includes them.
    for (size_t i = 0; i < MAX_GROUPS_PER_RESOURCE; ++i)
        list.groupIds[i] = i < v.groups.size() ? htonl(v.groups[i]) : 0xFFFFFFFFu;
}

class VotersTest : public ResourceStoreTest {
protected:
    void SetUp() override
    {
        ResourceStoreTest::SetUp();
        exec("insert into wexl_group (group_id, group_name) values (4, 'g4'), (5, 'g5'), (6, 'g6')");
        for (unsigned radio : {101, 102, 103}) addResource(radio, 1);
        // On the other card and with a SIP number, so tests can collide with a resource that is
        // not on card 1.
        addResource(201, 2, 1, "555");
        addVoter(50, {101, 102});
        addVoter(51, {103});
    }
    void addVoter(unsigned id, const std::vector<unsigned>& radios)
    {
        // Type 10 is what voters() finds as 'VOTER'. The voter gets its own resource row before
        // its links.
        addResource(id, 1, 10);
        for (unsigned radio : radios) addLink(id, radio);
    }
    void addLink(unsigned voter, unsigned radio)
    {
        // Type 1 and broadcast 0 differ from the 2 and 1 that write() sends, so a rewritten link
        // can be told from an untouched one.
        exec("insert into voter_res (voter_id, res_id, type, broadcast, modified_at) values (" +
             std::to_string(voter) + ", " + std::to_string(radio) + ", 1, 0, now())");
    }
    // Every row a voter write touches, for "as before" comparisons.
    std::string snapshot()
    {
        // The time columns are included, so a row rewritten with equal values in a later second
        // still shows. An empty table yields NULL, which concat_ws leaves out.
        return scalar("select concat_ws('|',"
                      "(select group_concat(concat_ws(':', res_id, res_name, res_type+0, card_id, sip_phone_num, "
                      "last_modify) order by res_id) from res_element),"
                      "(select group_concat(concat_ws(':', res_id, voter_mode+0) order by res_id) from radio_details),"
                      "(select group_concat(concat_ws(':', resource_id, group_id) order by resource_id, group_id) "
                      "from res_groups),"
                      "(select group_concat(concat_ws(':', voter_id, res_id) order by voter_id, res_id) from "
                      "voter_res),"
                      "(select group_concat(concat_ws(':', voter_id, res_id, removed_at) order by voter_id, res_id) "
                      "from removed_voter_res),"
                      "(select group_concat(concat_ws(':', rem_id, user_id, remove_time) order by rem_id) from "
                      "removed_res_element))");
    }
    std::string links(unsigned voter)
    {
        // A voter without links gives an empty string instead of NULL; voters() does the same for
        // a card without voters.
        return scalar("select ifnull(group_concat(res_id order by res_id), '') from voter_res where voter_id = " +
                      std::to_string(voter));
    }
    std::string voters(unsigned card = 1)
    {
        return scalar("select ifnull(group_concat(res_id order by res_id), '') from res_element where res_type = "
                      "'VOTER' and card_id = " +
                      std::to_string(card));
    }

    // Writes the voters of `card` through either writer. `received` cuts the
    // bytes that arrived (0: the whole message). `raw` edits each voter
    // record's bytes before the write.
    VoterWrite write(Writer writer, uint16_t card, const std::vector<VoterSpec>& specs, size_t received = 0,
                     void (*raw)(char* record) = nullptr, uint8_t statedCount = 0xFF)
    {
        VoterWrite out;
        std::vector<uint16_t> removed;
        // 0xFF means the number of specs, so a count of 255 cannot be stated. Other values reach
        // the message unchecked, which lets a test state more voters than it fills.
        const uint8_t count = statedCount == 0xFF ? static_cast<uint8_t>(specs.size()) : statedCount;
        if (writer == Writer::Client) {
            auto msg = std::make_unique<sAddModifyDeviceVoterConfMsg>();
            // The zeroed message supplies the terminators: each text copy below stops one byte
            // short of its field.
            std::memset(msg.get(), 0, sizeof(*msg));
            msg->cardId = htons(card);
            msg->votersNum = count;
            // The specs are not checked against the message's array, so a test must not pass more
            // than it holds.
            for (size_t i = 0; i < specs.size(); ++i) {
                DeviceVoterConf& v = msg->voters[i];
                v.resource.resId = htons(specs[i].id);
                std::strncpy(v.resource.resName, specs[i].name.c_str(), sizeof(v.resource.resName) - 1);
                fillGroups(v.groups, specs[i]);
                std::strncpy(v.sipPhoneNum, specs[i].sip.c_str(), sizeof(v.sipPhoneNum) - 1);
                // A recognisable value, so that a field the writer leaves alone still reads 77.
                v.result = htons(77);
                // Runs after all fields are set, so that its edits are what the writer sees.
                if (raw) raw(reinterpret_cast<char*>(&v));
            }
            out.result = db_.UpdateDeviceVoters(removed, *msg, 1, received ? received : sizeof(*msg));
            // Read after the call because the writer changes the message in place: the group lists
            // and, in this form, the result fields.
            for (size_t i = 0; i < specs.size(); ++i) {
                out.groups.push_back(msg->voters[i].groups);
                out.resultFields.push_back(static_cast<int16_t>(ntohs(fieldValue(msg->voters[i].result))));
            }
        } else {
            auto list = std::make_unique<sVotersShort>();
            std::memset(list.get(), 0, sizeof(*list));
            list->votersNum = count;
            for (size_t i = 0; i < specs.size(); ++i) {
                VoterShort& v = list->voters[i];
                v.resource.resId = htons(specs[i].id);
                std::strncpy(v.resource.resName, specs[i].name.c_str(), sizeof(v.resource.resName) - 1);
                fillGroups(v.groups, specs[i]);
                std::strncpy(v.sipPhoneNum, specs[i].sip.c_str(), sizeof(v.sipPhoneNum) - 1);
                v.radiosNum = static_cast<uint8_t>(specs[i].radios.size());
                // The radios must fit the record's array, as nothing limits them here.
                for (size_t r = 0; r < specs[i].radios.size(); ++r) {
                    v.radios[r].radioId = htons(specs[i].radios[r]);
                    v.radios[r].type = 2;
                    v.radios[r].broadcast = 1;
                    // Each radio names itself as the related transmitter, so every link carries a
                    // different value to check.
                    v.radios[r].rxRelatedTransmitter = htons(specs[i].radios[r]);
                }
                if (raw) raw(reinterpret_cast<char*>(&v));
            }
            out.result = db_.SetGUVoters(removed, htons(card), *list, received ? received : sizeof(*list));
            for (size_t i = 0; i < specs.size(); ++i) out.groups.push_back(list->voters[i].groups);
        }
        for (uint16_t id : removed) out.removed.push_back(ntohs(id));
        return out;
    }
};

// The group ids a list holds (host order), as "1,2,3".
inline std::string listedGroups(const ResourceGroupList& list)
{
    std::string out;
    const uint32_t count = ntohl(fieldValue(list.groupsNum));
    // Bounded by the slots as well, so a list whose count was left at all ones cannot lead the
    // loop past the array.
    for (uint32_t i = 0; i < count && i < MAX_GROUPS_PER_RESOURCE; ++i)
        out += (out.empty() ? "" : ",") + std::to_string(ntohl(fieldValue(list.groupIds[i])));
    return out;
}
