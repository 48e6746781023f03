#pragma once
// SNMP trap sinks and trap sending of the shared state; the SNMP notification
// handling fills it in.
class CSNMPHandler {
public:
    CSNMPHandler() = default;
    CSNMPHandler(const CSNMPHandler&) = delete;
    CSNMPHandler& operator=(const CSNMPHandler&) = delete;
};
