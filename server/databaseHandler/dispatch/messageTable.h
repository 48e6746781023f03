#pragma once
// Everything the server knows about each message it receives, in one table
// with a row per (group, id): its name, the kinds of connection that may send
// it, its check, its handler on an active server, what a standby server does
// with it, and whether it is long work. Beside the rows, a record per group
// says what happens to an id that has no row. Both dispatcher entries, the
// access rules, the handler thread's scheduling and the fuzz targets read
// this table; nothing else decides these things per message.
#include <cstdint>
#include <vector>

#include "accessTable.h"
#include "messageChecks.h"

class COMCMsgHandler;
class ClientData;

namespace messagetable {

// Calls the handler of a message: the dispatcher, the client's record, the
// received message (header first) and its length.
using Handler = int (*)(COMCMsgHandler& handler, ClientData& client, char* message, unsigned short length);

// What a standby server does with a message.
enum class Standby : uint8_t {
    Served,            // as on an active server (the row's handler)
    ServedByStandby,   // by the row's own standby handler
    TurnedAway,        // the short refusal 18/3 (limited operation)
    ToldTheMode,       // the server mode 18/0, so that the sender moves to the active server
    ModeOrTurnedAway,  // dispatchers and gateways are told the mode, everyone else turned away
    Ignored,           // nothing is done and nothing is answered
};

// How a message is checked before anything is done with its body.
struct Check {
    enum Where : uint8_t {
        Before,      // the dispatcher runs `run` ahead of the handler
        InHandler,   // the handler runs the checks named in `names` ("A | B": the
                     // sender's kind or the message version picks one)
        OwnBounds,   // the handler bounds every field it reads on its own
        HeaderOnly,  // the handler reads nothing past the header
    };
    Where where;
    const char* names;        // the checks' names in kMessageChecks (Before, InHandler)
    const MessageCheck* run;  // Before: the check the dispatcher runs
};

constexpr int16_t kEveryId = -1;

struct MessageRow {
    uint8_t group;
    int16_t id;  // kEveryId: the row serves every id of its group
    const char* name;
    uint16_t senders;  // accesstable::Sender bits
    Check check;
    Handler active;
    Standby standby;
    Handler standbyHandler;  // ServedByStandby only
    bool longWork;           // gives way to quick messages of other connections
    // A card's report that adds history rows each time it comes: at most
    // this many of it per card in a minute are stored (0: no bound).
    uint16_t perCardPerMinute = 0;
};

// What happens to a message of the group whose id has no row.
struct MessageGroup {
    uint8_t group;
    const char* name;
    const char* trace;      // the group's trace line (switch 50), or null
    const char* unknownId;  // the refusal text of an id without a row
    uint16_t otherSenders;  // who may send such an id (refused before it is found unknown)
    Standby otherStandby;   // Served: a standby refuses it as unknown too
};

// A group without a record: refused as unknown, admitted like any message
// without a rule of its own, and handled on a standby by ModeOrTurnedAway.
constexpr const char* kUnknownGroupText = "Unknown Message Group Type";
constexpr uint16_t kUnknownGroupSenders = accesstable::Default;
constexpr Standby kUnknownGroupStandby = Standby::ModeOrTurnedAway;

const std::vector<MessageRow>& rows();
const std::vector<MessageGroup>& groups();

// The row of group/id (a row of kEveryId serves every id), or null.
const MessageRow* find(uint8_t group, uint8_t id);
// The group's record, or null when the group is unknown.
const MessageGroup* findGroup(uint8_t group);

// The kinds that may send group/id: the row's, else its group's other ids',
// else those of an unknown group.
uint16_t allowedSenders(uint8_t group, uint8_t id);
bool isLongWork(uint8_t group, uint8_t id);
// The row's bound on a card's reports of group/id per minute; 0 for none.
uint16_t perCardPerMinute(uint8_t group, uint8_t id);

// "conference create", "Standby::TurnedAway" and the like, for tests and logs.
const char* describe(Standby rule);

}  // namespace messagetable
