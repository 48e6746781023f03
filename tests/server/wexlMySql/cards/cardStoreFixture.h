#pragma once
// Database tests of the gateway-card writers: the load tests' territory and
// groups, a PSAP named "Northfield County", and a builder of a device request
// (card fields, up to nine resource records, name, private flags, version
// texts) in a buffer that holds the private flags behind the message.
#include <arpa/inet.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "msgDevice.h"
#include "resourceStoreFixture.h"
#include "wireAccess.h"

struct DeviceRequest {
    static constexpr size_t kFullLength = sizeof(AddModifyDeviceConfMsg) + 8;
    static constexpr size_t kNameLength = sizeof(AddModifyDeviceConfMsg::trailerText);
    // The card's version texts: three versions, each followed by its date.
    static constexpr size_t kVersionLength = 20;
    static constexpr size_t kDateLength = 32;
    alignas(8) uint8_t bytes[kFullLength] = {};
    uint16_t length = kFullLength;
    AddModifyDeviceConfMsg* msg() { return reinterpret_cast<AddModifyDeviceConfMsg*>(bytes); }
    int8_t result() const { return static_cast<int8_t>(bytes[8]); }
    int8_t recordResult(size_t i) const { return static_cast<int8_t>(bytes[407 + 144 * i + 143]); }
    std::string name() const
    {
        return wire::Reader(bytes, kFullLength).text(offsetof(AddModifyDeviceConfMsg, trailerText), kNameLength);
    }
    // The request's bytes, for fields its structure keeps opaque.
    wire::Writer out() { return wire::Writer(bytes, kFullLength); }
    void setFlag(size_t slot, uint8_t flag) { bytes[1723 + slot] = flag; }
};

inline DeviceRequest deviceRequest(uint16_t cardId, uint16_t psap, const std::string& name,
                                   const std::vector<AddModifyResourcesConfig>& records, int count = -1)
{
    DeviceRequest r;
    r.bytes[0] = 15;
    r.bytes[1] = 2;
    r.bytes[8] = 99;  // any value the writer must replace
    r.out().u16(13, cardId);
    r.out().u32(131, 0x0A000100u + cardId % 250);  // 10.0.1.x
    r.out().u16(135, psap);
    r.out().u16(141, 5);
    r.out().text(167, DeviceRequest::kVersionLength, "bsp-1.0");
    r.out().text(187, DeviceRequest::kDateLength, "2026-01-01");
    r.out().text(219, DeviceRequest::kVersionLength, "app-2.0");
    r.out().text(239, DeviceRequest::kDateLength, "2026-01-02");
    r.out().text(271, DeviceRequest::kVersionLength, "dsp-3.0");
    r.out().text(291, DeviceRequest::kDateLength, "2026-01-03");
    r.bytes[406] = static_cast<uint8_t>(count < 0 ? records.size() : static_cast<size_t>(count));
    for (size_t i = 0; i < records.size() && i < MAX_RESOURCE_ON_BOARD; ++i)
        std::memcpy(r.bytes + 407 + 144 * i, &records[i], sizeof(AddModifyResourcesConfig));
    r.out().text(offsetof(AddModifyDeviceConfMsg, trailerText), DeviceRequest::kNameLength, name);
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
