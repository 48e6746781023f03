#pragma once
// Conference bridges: keeps the shared conference table in step with the live
// connection tables and the database's conference and soft-phone rows, and
// collects the sockets of the gateway cards that must hear of each change (the
// message handlers send the replies). Holds references only; runs on the
// calling handler's thread under the guard of the live tables, locking nothing
// itself. Bridge and member ids are big-endian, as the tables' keys hold them;
// times are big-endian Unix seconds. Results are 0 or a negative code:
// -3 unknown or inactive resource, -9 its card is not connected, -12 the
// conference has 15 members, -19 no such conference (or another name), -26
// the bridge's card is not in bridge mode, -28 the bridge runs a conference,
// -35 SIP line refused, -7 the conferences are already neighbours, or a
// connection-rule or database code passed on unchanged.
#include <cstdint>
#include <map>
#include <set>

#include "liveModel.h"
#include "msgConference.h"
#include "msgConAdditionalData.h"
#include "systemParamsRecords.h"

class CDrawerPlan;
class ClientData;
class SqlFunctiond;

using ConferenceMap = std::map<uint16_t, ConferenceInfoReportVer1Sub0>;

class CConferenceHandler {
public:
    CConferenceHandler(ResourceMap& resources, SystemParameters& params, SqlFunctiond& db, ConferenceMap& conferences,
                       CDrawerPlan& drawerPlan)
        : m_resources(resources), m_params(params), m_db(db), m_conferences(conferences), m_drawerPlan(drawerPlan)
    {
    }
    ~CConferenceHandler() {}

    // --- checks and members ---
    // mode 0: a bridge of a running conference (its card in bridge mode);
    // mode 1: a bridge for a new conference (no entry yet). `bridge` is set.
    int checkConferenceBridge(uint8_t mode, uint16_t bridgeId, ResourceMap::iterator& bridge);
    int checkConferenceValidity(CREATE_CONF&) { return 0; }
    // Joins the member to the bridge (both ends): the member card's socket, or a code.
    int insertConferenceMember(uint16_t memberId, ResRecExt& bridge, const char* userId, uint32_t startTime);
    // Removes the bridge's type-1 end and the member's type-2 end. 0.
    int removeConferenceMember(ResRecExt& bridge, ResRecExt& member, uint16_t endingUser, uint32_t time);
    // Adds the socket of the resource's card when the resource is in the table.
    void addMember2SocketSet(uint16_t resId, std::set<int>& sockets);

    // --- conference life ---
    // An operator's request, which is also the reply: its result, each
    // member's result, member count and addresses are written into it. The
    // new record is stored in the table (members accepted only) and given in
    // `record`. A refused bridge leaves any running conference as it was.
    int insertNewConference(CREATE_CONF* request, ConferenceInfoReportVer1Sub0& record, std::set<int>& sockets,
                            const ClientData& client);
    // A conference a gateway reports as running; its counts are clamped to
    // the slots the record has.
    int insertNewConference(const ConferenceInfoReport& report, const SessionParam& params, const char* userName,
                            uint32_t startTime);
    // Sets (inserts or overwrites) the table's entry for the record's bridge.
    void insertConference(const ConferenceInfoReportVer1Sub0& record);
    // A member joins; `reply` is the conference's full create record for the
    // bridge's card, `memberSocket` the member card's socket.
    int addRes2Conference(ADD_REM_CONF_USER& request, CREATE_CONF& reply, int& memberSocket, std::set<int>& sockets,
                          const char* userId, uint32_t time);
    // A member leaves (only the bridge's end when its card is offline). A
    // request or a card's report needs the bridge's card online. A deleted
    // member (`memberDeleted`) leaves whatever the cards' states: both ends,
    // in memory and in the tables; `sockets` gets the cards online.
    int removeResFromConference(const ADD_REM_CONF_USER& request, int& memberSocket, std::set<int>& sockets,
                                uint32_t time, bool memberDeleted = false);
    // Ends the conference (also when its bridge is no longer active); endingUser host order.
    int removeConference(uint16_t bridgeId, const char* name, std::set<int>& sockets, uint16_t endingUser,
                         uint32_t time);
    // Ends the conference's connections; the caller erases the entry.
    int removeAllConfConnections(ConferenceMap::iterator conference, std::set<int>& sockets, uint16_t endingUser,
                                 uint32_t time);
    // The card went away: its bridges' conferences leave the table and the
    // database. With `bridgesWithRows` (the bridges, big-endian, that have a
    // conference or SIP-call row, as read in the caller's transaction) the
    // others' rows are not looked for.
    void removeCardConferenceWithoutCheck(CardData& card, const ClientData& client,
                                          const std::set<uint16_t>* bridgesWithRows = nullptr);
    void updateResourceConfernceTimeAndUser(const sConAdditionalData& data, const SessionParam& params);
    // At most 10 conferences (their first 280 bytes), in table order.
    void getConferenceList(ConfListForTarget& list);

    // --- SIP calls and neighbours ---
    // messageId 16 removes the call, any other adds it; the outcome also goes
    // into the call's result byte.
    int AddRemSIPConfData(uint16_t bridgeId, std::set<int>& sockets, uint16_t messageId, CONNECT_SIP_DATA& call,
                          int8_t& result, const ClientData& client);
    int addSIPCallData(SIPCallsDataList& list, const CONNECT_SIP_DATA& call, uint16_t source, uint16_t user);
    int remSIPCallData(SIPCallsDataList& list, const CONNECT_SIP_DATA& call, uint16_t source, uint16_t user);
    // Links (message 8) or unlinks (message 9) two conferences.
    int fillDataForAddRemBridge2Bridge(uint16_t bridgeA, uint16_t bridgeB, BRIDGE2BRIDGE& reply,
                                       std::set<int>& sockets, uint16_t messageId);
    void fillNeigbourData(ConferenceMap::iterator conference, uint16_t neighbourBridge, uint16_t neighbourId,
                          const char* neighbourName, std::set<int>& sockets);
    void removeNeigbourData(ConferenceMap::iterator conference, uint16_t resId, std::set<int>& sockets);

    // --- reply builders; each adds the sockets of the resources it describes ---
    void fillResData(resourceDataForConf& out, ResRecExt& res, uint8_t role, int socket, std::set<int>& sockets);
    void fillConfMemberData(ConnectResourceData& out, ResRecExt& res, uint8_t role, int socket,
                            std::set<int>& sockets, uint16_t bridgeId);
    void fillCreateConfRec(const ConferenceInfoReport& conference, ResRecExt& bridge, uint8_t role, CREATE_CONF& out,
                           int socket, std::set<int>& sockets);
    int fillMoveConfRec(ConferenceMap::iterator conference, ResourceMap::iterator bridge,
                        ResourceMap::iterator newBridge, CREATE_CONF& out);
    // The stored record from a create request: the members whose result is 0.
    void fillConfInfoData(const CREATE_CONF& request, ConferenceInfoReportVer1Sub0& record, uint16_t user);
    void fillSIPData(SIPCallsDataList& list, const SipCallSlot* calls, uint16_t source, uint16_t user);
    void fillSIPData(SipCallSlot* calls, const SIPCallsDataList& list);

private:
    static bool cardConnected(const ResRecExt& res);
    static int cardSocket(const ResRecExt& res);
    SessionParam conferenceSession(uint16_t bridgeId) const;

    ResourceMap& m_resources;
    SystemParameters& m_params;
    SqlFunctiond& m_db;
    ConferenceMap& m_conferences;
    CDrawerPlan& m_drawerPlan;
};
