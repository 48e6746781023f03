#pragma once
// The registrations (5/1) the server tests send for a gateway card of PSAP
// Gainesville (county 10, region 1, organization 5): the territory their
// fixtures store.
#include <string>
#include <vector>

#include "clientMessages.h"

namespace cardregs {

// What gateway card `card` in PSAP Gainesville reports of itself, without resources.
inline protoclient::CardRegistration gainesvilleCard(unsigned card)
{
    protoclient::CardRegistration reg;
    reg.card = static_cast<uint16_t>(card);
    reg.psap = "Gainesville";
    reg.county = 10;
    reg.region = 1;
    reg.organization = 5;
    return reg;
}

// The registration of gateway card `card` in PSAP Gainesville: radios
// `radios` named "res<id>", and with `workstation` a work station (id
// card*16+9) whose dispatcher is `user`.
inline protoclient::Bytes registration(unsigned card, const std::vector<unsigned>& radios, bool workstation = false,
                                       const char* user = "")
{
    protoclient::CardRegistration reg = gainesvilleCard(card);
    reg.workstationUser = user;
    auto add = [&](unsigned id, uint8_t type) {
        protoclient::RegisteredResource r;
        r.id = static_cast<uint16_t>(id);
        r.name = "res" + std::to_string(id);
        r.type = type;
        reg.resources.push_back(r);
    };
    for (unsigned id : radios) add(id, 0);
    if (workstation) add(card * 16 + 9, 1);
    return protoclient::cardRegistration(reg);
}

}  // namespace cardregs
