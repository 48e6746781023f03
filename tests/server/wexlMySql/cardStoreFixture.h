#pragma once
// Database tests of the gateway-card writers: the load tests' territory and
// groups, a PSAP named "Northfield County", and a builder of a device request
// (card fields, up to nine resource records, name, private flags, version
// texts) in a buffer that holds the private flags behind the message.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgDevice.h"
#include "resourceStoreFixture.h"

struct DeviceRequest {
    static constexpr size_t kFullLength = sizeof(AddModifyDeviceConfMsg) + 8;
    alignas(8) uint8_t bytes[kFullLength] = {};
    uint16_t length = kFullLength;
    AddModifyDeviceConfMsg* msg() { return reinterpret_cast<AddModifyDeviceConfMsg*>(bytes); }
    int8_t result() const { return static_cast<int8_t>(bytes[8]); }
    int8_t recordResult(size_t i) const { return static_cast<int8_t>(bytes[407 + 144 * i + 143]); }
    std::string name() const { return std::string(reinterpret_cast<const char*>(bytes + 1703)); }
    void put16(size_t offset, uint16_t v)
    {
        v = htons(v);
        std::memcpy(bytes + offset, &v, 2);
    }
    void put32(size_t offset, uint32_t v)
    {
        v = htonl(v);
        std::memcpy(bytes + offset, &v, 4);
    }
    void putText(size_t offset, const std::string& text) { std::memcpy(bytes + offset, text.data(), text.size()); }
    void setFlag(size_t slot, uint8_t flag) { bytes[1723 + slot] = flag; }
};

inline DeviceRequest deviceRequest(uint16_t cardId, uint16_t psap, const std::string& name,
                                   const std::vector<AddModifyResourcesConfig>& records, int count = -1)
{
    DeviceRequest r;
    r.bytes[0] = 15;
    r.bytes[1] = 2;
    r.bytes[8] = 99;  // any value the writer must replace
    r.put16(13, cardId);
    r.put32(131, 0x0A000100u + cardId % 250);  // 10.0.1.x
    r.put16(135, psap);
    r.put16(141, 5);
    r.putText(167, "bsp-1.0");
    r.putText(187, "2026-01-01");
    r.putText(219, "app-2.0");
    r.putText(239, "2026-01-02");
    r.putText(271, "dsp-3.0");
    r.putText(291, "2026-01-03");
    r.bytes[406] = static_cast<uint8_t>(count < 0 ? records.size() : static_cast<size_t>(count));
    for (size_t i = 0; i < records.size() && i < MAX_RESOURCE_ON_BOARD; ++i)
        std::memcpy(r.bytes + 407 + 144 * i, &records[i], sizeof(AddModifyResourcesConfig));
    r.putText(1703, name);
    return r;
}

class CardStoreTest : public ResourceLoadTest {
protected:
    void SetUp() override
    {
        ResourceLoadTest::SetUp();
        exec("insert into psap (psap_id, psap_name, county_id) values (300, 'Northfield County', 10)");
        exec("set session max_recursive_iterations = 100000");  // id sequences of a few thousand rows
    }
    long count(const std::string& table, const std::string& where = "1")
    {
        return number("select count(*) from " + table + " where " + where);
    }
    // Every res_element row's id of the card, "11,12".
    std::string resourcesOf(unsigned card)
    {
        return scalar("select ifnull(group_concat(res_id order by res_id), '') from res_element where card_id = " +
                      std::to_string(card));
    }
    // A live, active resource (host order id) with its private flag.
    void liveResource(unsigned id, uint8_t privateFlag = 0)
    {
        ResRecExt rec;
        rec.resId = htons(static_cast<uint16_t>(id));
        rec.activeStatus = 1;
        rec.privateFlag = privateFlag;
        common_.resourceMap[rec.resId] = rec;
    }
    uint8_t liveFlag(unsigned id) { return common_.resourceMap.at(htons(static_cast<uint16_t>(id))).privateFlag; }

    int8_t add(DeviceRequest& r)
    {
        char psap[20] = {};
        return db_.insertCardAndResourcesToDB(r.msg(), r.length, psap, 1);
    }
    int8_t update(DeviceRequest& r, uint16_t cardId, std::set<uint16_t>& removed)
    {
        char psap[20] = {};
        return db_.updateWEXLCardInTheDB(removed, htons(cardId), r.msg(), r.length, psap, 1);
    }
};
