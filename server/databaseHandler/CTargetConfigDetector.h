#pragma once
// The gateway configuration reconciler of one message processor (one per
// database-handler thread). This part holds the program-wide alarm builder:
// every alarm the server raises is formatted, stored (active server) or
// renumbered for the peer (standby), kept in detectedAlarms until the message
// handler has sent it to the clients, and sent as an SNMP notification when
// trap receivers exist. Uses the thread's database object; owns nothing shared.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "msgAlarm.h"

class CCommonData;
class ClientData;
class SqlFunctiond;
struct CardData;
struct TCP_TARGET_CONFIG_MSG;

class CTargetConfigDetector {
public:
    CTargetConfigDetector(CCommonData& commonData, SqlFunctiond& database);
    ~CTargetConfigDetector() = default;
    CTargetConfigDetector(const CTargetConfigDetector&) = delete;
    CTargetConfigDetector& operator=(const CTargetConfigDetector&) = delete;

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
    // copied for the alarm texts.
    void setCurrentCard(CardData* card);

    const std::vector<WEXLAlarmsMsg>& detectedAlarms() const { return m_detectedAlarms; }

private:
    void initErrorAlarmMap();

    CCommonData& m_commonData;
    SqlFunctiond& m_database;
    std::vector<WEXLAlarmsMsg> m_detectedAlarms;
    std::map<int, int> m_errorToAlarmMap;
    uint32_t m_gatewayIp = 0;  // network order
    std::string m_regionName;
    std::string m_psapName;
    std::string m_cardName;
    CardData* m_card = nullptr;
};
