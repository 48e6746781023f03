#pragma once
// The client messages that tests and benchmarks send, built once: the login
// (12/0) and logout (12/1), the server-mode query (18/1), a dispatch
// position's connect and disconnect command (0/1, 0/0) and a gateway card's
// registration (5/1). Texts are cut to their field less one byte, so each
// field ends in a NUL; every other byte is zero.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protoClient.h"

namespace protoclient {

// Lengths and the offsets that have no field of a message structure.
constexpr size_t kLoginLength = 194;
constexpr size_t kLoginVersionAt = 69;  // the client's version text
constexpr size_t kLoginVersionLength = 4;
constexpr size_t kLoginResultAt = 130;  // the result byte of the reply
constexpr size_t kLogoutLength = 44;
constexpr size_t kRegistrationHead = 465;    // the fixed part of 5/1, before its resource records
constexpr size_t kRegistrationRecord = 58;  // one resource record

// The login of `name` from a client of kind `source` (msgSrc), with the
// client's `version` text.
Bytes login(uint8_t source, const std::string& name, const std::string& password, const std::string& version = "4.3");
// The logout of `name`, `length` bytes long.
Bytes logout(uint8_t source, const std::string& name, size_t length = kLogoutLength);
// The server-mode query, answered from memory.
Bytes modeQuery(uint8_t source = MSG_PEER_ACP);
// A dispatch position's connect (id 1) or disconnect (id 0) of two resources
// by `user`; with serverFlag 0 the server answers the position itself.
Bytes connectCommand(uint8_t id, uint16_t initiator, uint16_t recipient, const std::string& user,
                     uint8_t serverFlag = 0);

// One resource record of a card's registration (the ResourceDetailsForOMC layout).
struct RegisteredResource {
    uint16_t id = 0;
    std::string name;
    uint8_t type = 0;  // 0 radio, 1 work station, 9 voter
    std::string sipPhone;
    uint8_t priority = 0;  // PTT priority
    // The radio details as the card reports them (ResourceRadioDetails).
    uint8_t radioType = 0;
    uint8_t radioInterface = 0;
    uint8_t rfMode = 0;
    uint8_t radioFlags = 0;
    uint8_t silenceMs = 0;
};

// What a card reports of itself when it registers.
struct CardRegistration {
    uint16_t card = 0;
    std::string psap;
    uint16_t county = 0;
    uint16_t region = 0;
    uint16_t organization = 0;
    std::string release = "rel-1";
    std::string workstationUser;  // the dispatcher at the card's work station, "" when none
    std::vector<RegisteredResource> resources;
};

// The registration (5/1) of a card, with one record per resource.
Bytes cardRegistration(const CardRegistration& card);

// An administrator's new group (15/19) called `name`. The reply is the
// request with the group's id, `stored` 1 once the row is committed and the
// result (0 done).
Bytes groupAdd(const std::string& name);
// An administrator's new user (13/0) called `name` with `password`, of the
// 0-based user `type` (3: a dispatcher, whose password is digits only), in
// the one group `group`, with no territory. The reply is the request without
// its password, its result byte at kUserAddResultAt (0 done), sent once the
// user's rows are committed.
constexpr size_t kUserAddResultAt = 12;
Bytes userAdd(const std::string& name, const std::string& password, uint8_t type, uint32_t group);

}  // namespace protoclient
