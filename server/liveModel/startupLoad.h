#pragma once
// The start-up and mode-switch load of the shared state from the database: the
// active system parameters, cards and resources, this server's role, audio key,
// active releases, history row counts and configuration-file headers; after a
// mode switch also the trap receivers, the notices to the gateways and the
// clients' registrations.
// It owns nothing: the shared state and the database object are the server's.
#include <cstdint>
#include <map>
#include <set>

#include "CCommonData.h"
#include "SqlFunctiond.h"

class CstartupLoad {
public:
    CstartupLoad(CCommonData& commonData, SqlFunctiond& database) : commonData(commonData), database(database) {}
    CstartupLoad(const CstartupLoad&) = delete;
    CstartupLoad& operator=(const CstartupLoad&) = delete;

    // Derives the AES key and prepares both cipher contexts of the shared state.
    static void prepareCipher(CCommonData& common);

    // Reads the active system parameters and this server's role and switch
    // time as the database stores them, and writes nothing, so that the role
    // can be settled with the peer server before anything is written; the
    // next initInternalData(false) keeps the role as it then stands. 1 on
    // success, 0 when a step failed.
    int readStoredRole();
    // Loads the start-up data; 1 on success, 0 when a step failed. The role
    // is read from the database unless readStoredRole came first; the local
    // database is made a replica of the peer server (read-only on a standby)
    // and a standby leaves the live tables alone. With `isSwitch` it
    // then runs the three steps below. It clears and refills the live model:
    // once the database handlers run, only behind the shut mode gate.
    int initInternalData(bool isSwitch);
    // The supervisor's reload on a mode-switch request: shuts the mode gate
    // (or finds it shut by the requester) and waits until no database
    // handler is inside, reloads with initInternalData(true) including its
    // three steps, and opens the gate whatever the outcome. The reload's
    // result.
    int reloadForModeSwitch();

    // Queues the connections-report request to every connected card.
    void requestAllCardsConnectionsReport();
    // Queues the close-connection command to each previous card the reloaded
    // card map lacks.
    void sendAllUnkownDevicesCloseCon(const std::map<uint16_t, CardData>& previousCards);
    // Registers the logged-in ACP, configuration-maker and CSC clients again.
    void updateConnectedUserStatus();

private:
    // One line with the version, this host's address, its site type and role;
    // a critical line naming the fix when the active version (`version`, host
    // order) is incomplete (`filled`, the fill's result) or lacks this host.
    void logRole(unsigned version, int filled);
    // The idle rule counts a connection as a card's only while the reload
    // kept the card on it.
    void keepRegisteredCards();
    // The cipher contexts and the database session, opened when closed.
    void openSession();
    // The active version's system parameters, own address, role and switch time.
    void readRole();
    // Replication from the peer server with read_only by the role; read_only
    // alone when no peer is configured. A failure is logged, not thrown.
    void applyReplicationRole();

    bool m_roleRead = false;
    unsigned short m_activeVersion = 0;  // network order
    int m_filled = 0;

    CCommonData& commonData;
    SqlFunctiond& database;
};
