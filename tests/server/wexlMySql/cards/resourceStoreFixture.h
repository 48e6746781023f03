#pragma once
// Database tests of the resource writers: the territory and groups of the
// load tests, cards 1 and 2, and builders of the two message forms of a
// resource (a gateway's report and an administrator's configuration). Ids are
// host order; the builders put them into message byte order.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgDevice.h"
#include "resourceLoadFixture.h"

struct RadioBytes {
    uint8_t type = 0;
    uint8_t interface = 0;  // the wire byte; 0xFF is "none"
    uint8_t encrypted = 0;
    uint8_t audio = 0;
    uint8_t ptt = 0;
    uint8_t rf = 0;
    uint8_t flags = 0;
    uint8_t silence = 0;
    uint8_t crossMute = 0;
};

inline ResourceRadioDetails radioDetails(const RadioBytes& b)
{
    ResourceRadioDetails d;
    std::memset(&d, 0, sizeof(d));
    d.radioType = b.type;
    d.radioInterface = static_cast<int8_t>(b.interface);
    d.radioNetEncrypted = b.encrypted;
    d.audioRecognitionMode = b.audio;
    d.pttMode = b.ptt;
    d.rfMode = b.rf;
    d.flags = b.flags;
    d.silenceMs = b.silence;
    d.crossMuteTableIdx = b.crossMute;
    return d;
}

inline ResourceDetailsForOMC report(uint16_t id, const std::string& name, uint8_t type, const std::string& sip = "",
                                    const RadioBytes& radio = RadioBytes(), uint8_t priority = 0)
{
    ResourceDetailsForOMC r;
    std::memset(&r, 0, sizeof(r));
    r.resourceUniqueId = htons(id);
    std::strncpy(r.resourceName, name.c_str(), sizeof(r.resourceName) - 1);
    r.radioDetails = radioDetails(radio);
    std::strncpy(r.sipPhoneNum, sip.c_str(), sizeof(r.sipPhoneNum) - 1);
    r.WS_GU_priority = priority;
    r.resourceType = type;
    return r;
}

// `count` is the group count the message states; by default the number of ids.
inline AddModifyResourcesConfig configured(uint16_t id, const std::string& name, uint8_t type,
                                           const std::vector<uint32_t>& groups, const std::string& sip = "",
                                           const RadioBytes& radio = RadioBytes(), uint8_t priority = 0,
                                           int count = -1)
{
    AddModifyResourcesConfig r;
    std::memset(&r, 0, sizeof(r));
    r.type = type;
    r.id = htons(id);
    std::strncpy(r.name, name.c_str(), sizeof(r.name) - 1);
    r.groups.groupsNum = htonl(count < 0 ? static_cast<uint32_t>(groups.size()) : static_cast<uint32_t>(count));
    for (size_t i = 0; i < MAX_GROUPS_PER_RESOURCE; ++i)
        r.groups.groupIds[i] = i < groups.size() ? htonl(groups[i]) : 0xFFFFFFFFu;
    r.pttPriority = priority;
    r.radioDetails = radioDetails(radio);
    std::strncpy(r.sipPhoneNum, sip.c_str(), sizeof(r.sipPhoneNum) - 1);
    r.result = 77;  // any value a writer must replace
    return r;
}

class ResourceStoreTest : public ResourceLoadTest {
protected:
    void SetUp() override
    {
        ResourceLoadTest::SetUp();
        addCard(1);
        addCard(2, 200);
    }
    // Every res_element row as "id:name:type index:card:user:sip", by id.
    std::string resources()
    {
        return scalar("select ifnull(group_concat(concat_ws(':', res_id, res_name, res_type+0, card_id, user_id, "
                      "sip_phone_num) order by res_id separator ' '), '') from res_element");
    }
    // The resource's groups, ascending, "1,2".
    std::string groupsOf(unsigned res)
    {
        return scalar("select ifnull(group_concat(group_id order by group_id), '') from res_groups where "
                      "resource_id = " +
                      std::to_string(res));
    }
    long count(const std::string& table, const std::string& where = "1")
    {
        return number("select count(*) from " + table + " where " + where);
    }
    // The database clock in seconds, as the writers return it (big-endian).
    long clockNow() { return number("select unix_timestamp()"); }
    // Pins now() of the writers' own session to `seconds`, so that two writes
    // fall into the same second.
    void pinWriterClock(long seconds)
    {
        db_.connection().query("set timestamp = " + std::to_string(seconds)).exec();
    }
};
