#pragma once
// The gateway configuration reconciler of one message processor (one per
// database-handler thread). This part holds the program-wide alarm builder:
// every alarm the server raises is formatted, stored (active server) or
// renumbered for the peer (standby), kept in detectedAlarms until the message
// handler has sent it to the clients, and sent as an SNMP notification when
// trap receivers exist. Uses the thread's database object; owns nothing shared.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alarmAllowance.h"
#include "msgAlarm.h"
#include "refusalLimiter.h"

class CCommonData;
class ClientData;
class SqlFunctiond;
struct CardData;
struct CardRegistrationRows;
struct PendingAlarmRow;
struct ResRecExt;
struct ResourceDetailsForOMC;
struct TCP_TARGET_CONFIG_MSG;

class CTargetConfigDetector {
public:
    CTargetConfigDetector(CCommonData& commonData, SqlFunctiond& database);
    ~CTargetConfigDetector();
    CTargetConfigDetector(const CTargetConfigDetector&) = delete;
    CTargetConfigDetector& operator=(const CTargetConfigDetector&) = delete;

    // The connection whose message is being handled (not owned; null between
    // messages). Unless it is a logged-in user or a card at the address an
    // operator confirmed for it, its alarms are kept to the limiter's rate
    // per peer address; the others are counted, and neither stored, sent nor
    // trapped. A logged-in user's connection and such a card have their
    // alarm allowance (AlarmAllowance) instead.
    const ClientData* alarmSender() const { return m_sender; }
    void setAlarmSender(const ClientData* client)
    {
        m_sender = client;
        m_senderTrusted = -1;
    }
    // For its scope, the alarms raised are the server's own about its
    // clients (a login's, a login's end): no sender's limit or allowance
    // drops them, whoever's message is being handled.
    class ServerOwnAlarms {
    public:
        explicit ServerOwnAlarms(CTargetConfigDetector& detector)
            : m_detector(detector), m_sender(detector.m_sender), m_trusted(detector.m_senderTrusted)
        {
            detector.m_sender = nullptr;
        }
        ~ServerOwnAlarms()
        {
            m_detector.m_sender = m_sender;
            m_detector.m_senderTrusted = m_trusted;
        }
        ServerOwnAlarms(const ServerOwnAlarms&) = delete;
        ServerOwnAlarms& operator=(const ServerOwnAlarms&) = delete;

    private:
        CTargetConfigDetector& m_detector;
        const ClientData* m_sender;
        int m_trusted;
    };
    // The limiter of those alarms (not owned): the handler lanes share one.
    void shareAlarmLimiter(CrefusalLimiter* limiter) { m_alarmLines = limiter; }
    // The allowance of the others (not owned): the handler lanes share one.
    void shareAlarmAllowance(AlarmAllowance* allowance) { m_allowance = allowance; }

    // Builds and routes one alarm. cardId and resId in network order (the low
    // 16 bits of cardId count), alarmCode in host order, failureSource 0-6.
    void fillWEXLAlarm(int alarmCode, int cardId, unsigned short resId, unsigned char level,
                       unsigned char failureSource, const char* format, ...) __attribute__((format(printf, 7, 8)));

    // Empties detectedAlarms and the PSAP and region names; called once the
    // collected alarms have been sent.
    void initDetectedAlarmsMap();
    void printDetectedAlarmsMap() const;

    // The alarm code of a gateway registration error; 0 when it has none.
    int convertError2Alarm(int error) const;
    // Raises the alarm of a failed gateway registration. `report` may be null.
    void sendErrorAlarmMsgs(const ClientData& client, int error, const TCP_TARGET_CONFIG_MSG* report,
                            const char* regionName);
    // The notification level of an alarm code: 0 error, 1 warning, 2 notification.
    static int transCSCLevel(int alarmCode, unsigned char level);

    // The gateway whose report is being handled; may be null. Its GU name is
    // copied for the alarm texts. The record belongs to the live model, whose
    // reload on a mode switch frees it between two messages: it is held only
    // until the end of the next DetectCardResUpdate or sendErrorAlarmMsgs.
    void setCurrentCard(CardData* card);

    // Whether an alarm (code `alarmCode`) raised now may go on: always
    // without a current sender; a stranger's within the limiter's rate; a
    // trusted sender's within its allowance. The first alarm past the
    // allowance is one line; the count of those dropped is one line and one
    // alarm once the sender has room again and a minute has passed.
    bool admitSenderAlarm(int alarmCode = 0);

    const std::vector<WEXLAlarmsMsg>& detectedAlarms() const { return m_detectedAlarms; }

    // For the life of the object, the alarm rows raised are stored together
    // when it ends (one statement, in the order raised, before the caller's
    // transaction commits) instead of one statement each; the alarms are
    // sent and trapped as before. Rows of the card given to useCardRow take
    // its PSAP and organization from there instead of reading them, and its
    // confirmed address decides whether its alarms are limited.
    class StoredAlarmBatch {
    public:
        explicit StoredAlarmBatch(CTargetConfigDetector& detector);
        ~StoredAlarmBatch();
        StoredAlarmBatch(const StoredAlarmBatch&) = delete;
        StoredAlarmBatch& operator=(const StoredAlarmBatch&) = delete;
        // The PSAP and organization (host order) and the confirmed address
        // (network order, 0 for none) card `cardId` (big-endian) has in the
        // database now; the card check of DetectCardResUpdate keeps them as
        // it rewrites the card.
        void useCardRow(uint16_t cardId, unsigned short psapId, unsigned short organizationId, uint32_t confirmedIp);

    private:
        CTargetConfigDetector& m_detector;
    };

    // --- the gateway configuration reconciler (cards/reconciler.cpp) ---
    // A registering gateway's report (checked by the caller, at most 9
    // resources read) against its card in the database and in memory: card,
    // resources added, updated and deleted, versions compared, one alarm per
    // difference. 0, or -1 after a failure it has logged and raised as the
    // registration alarm; what changed before the failure stays. `changed`:
    // anything of the card or its resources changed. Change times are kept
    // in host order. Without `storesConfiguration` (a card away from the
    // address an operator confirmed for it) nothing is compared, stored or
    // raised: the card is held on its connection with its reported
    // resources attached.
    // `known`: the card's rows read at the start of the registration
    // (SqlFunctiond::readCardRegistrationRows), or null to read each value.
    int DetectCardResUpdate(const ClientData& client, const TCP_TARGET_CONFIG_MSG& report, CardData& card,
                            const char* regionName, bool& changed, bool storesConfiguration = true,
                            const CardRegistrationRows* known = nullptr);
    // Resource records of the last report that named another card's
    // resource: left out, for the caller to log.
    unsigned foreignRecords() const { return m_foreignRecords; }
    // The resources (ids big-endian) the last report no longer named: deleted
    // and deactivated, for the caller to end their relations.
    const std::vector<uint16_t>& deletedResources() const { return m_deletedResources; }
    // Alarm 17: the card reports from another address than the one recorded.
    void raiseAddressMoved(const TCP_TARGET_CONFIG_MSG& report);
    // 1 when a card field of the report differs (alarms raised), else 0.
    int CheckCardParams(const TCP_TARGET_CONFIG_MSG& report);
    // A known resource compared and updated: the database clock (host order)
    // of the update, 0 when nothing changed.
    uint32_t CheckResParams(const ClientData& client, uint16_t resId, ResRecExt& res,
                            const ResourceDetailsForOMC& reported);
    // 1 when the radio details differ (alarms raised), else 0.
    int CheckForRadioDetails(uint16_t resId, const ResRecExt& res, const ResourceDetailsForOMC& reported);
    // A resource the server lacks, stored and put into the live tables: the
    // database clock (host order).
    uint32_t DetectNewResources(const ClientData& client, uint16_t resId, const TCP_TARGET_CONFIG_MSG& report,
                                const ResourceDetailsForOMC& reported);
    // The card's resources (voters kept) that the report lacks or that are
    // inactive leave the database and the live tables.
    void DetectDeletedResources(const TCP_TARGET_CONFIG_MSG& report, CardData& card);
    void CheckSystemParams(const TCP_TARGET_CONFIG_MSG& report, const CardRegistrationRows* known = nullptr);
    void CheckAppVersions(const TCP_TARGET_CONFIG_MSG& report);
    void CheckAudioEncryptionKey(const TCP_TARGET_CONFIG_MSG& report);
    // psapId big-endian, as the card check gives it.
    void UpdateCardParams(const TCP_TARGET_CONFIG_MSG& report, uint16_t psapId);
    // Queues the 2971-byte location message (15/24) to the gateway.
    void SendChangeGULocationMsg(int socket, const TCP_TARGET_CONFIG_MSG& report, uint16_t psapId,
                                 uint8_t withSystemParams);
    static void UpdateResParams(ResRecExt& res, const ResourceDetailsForOMC& reported);
    static void UpdateResRadioDetails(ResRecExt& res, const ResourceDetailsForOMC& reported);

private:
    // Lets go of the current card when the use that set it ends, however it ends.
    class CurrentCardRelease {
    public:
        explicit CurrentCardRelease(CTargetConfigDetector& detector) : m_detector(detector) {}
        ~CurrentCardRelease() { m_detector.setCurrentCard(nullptr); }
        CurrentCardRelease(const CurrentCardRelease&) = delete;
        CurrentCardRelease& operator=(const CurrentCardRelease&) = delete;

    private:
        CTargetConfigDetector& m_detector;
    };

    void initErrorAlarmMap();
    // The line, and with a count the alarm, of the current sender's allowance.
    void tellAllowance(const AlarmAllowance::Verdict& verdict);
    // The stored alarm rows of an open batch, in one statement.
    void storePendingAlarms();

    // What the alarms of a card need of its row, known without a read.
    struct KnownCardRow {
        uint16_t cardId;  // big-endian
        unsigned short psapId;
        unsigned short organizationId;
        uint32_t confirmedIp;  // network order, 0 for none
    };

    CCommonData& m_commonData;
    SqlFunctiond& m_database;
    std::vector<WEXLAlarmsMsg> m_detectedAlarms;
    std::map<int, int> m_errorToAlarmMap;
    uint32_t m_gatewayIp = 0;  // network order
    std::string m_regionName;
    std::string m_psapName;
    std::string m_cardName;
    CardData* m_card = nullptr;
    bool m_changed = false;
    unsigned m_foreignRecords = 0;  // records of the last report naming another card's resource
    std::vector<uint16_t> m_deletedResources;  // of the last report, big-endian
    const ClientData* m_sender = nullptr;
    int m_senderTrusted = -1;  // whether m_sender's alarms go by the allowance; -1: not yet known
    uint64_t m_senderKey = 0;  // its key in the allowance, once trusted
    int m_senderCard = 0;      // its card's id (network order), 0 for a connection that is no card
    CrefusalLimiter m_alarmLimiter;
    CrefusalLimiter* m_alarmLines = &m_alarmLimiter;  // the lanes' shared one once shared
    AlarmAllowance m_ownAllowance;
    AlarmAllowance* m_allowance = &m_ownAllowance;  // the lanes' shared one once shared
    bool m_batching = false;
    std::vector<PendingAlarmRow> m_pendingAlarms;
    std::optional<KnownCardRow> m_knownCard;
};
