#pragma once
// The user logged in on one connection: name, database id and type. Empty is
// name "", id 0, type -1. A value type without a lock of its own: it is copied in
// and out of the client map under the map's lock.
#include <cstdint>
#include <string>

class WEXLUser {
public:
    WEXLUser() = default;
    WEXLUser(const std::string& name, int8_t type);
    WEXLUser(const std::string& name, uint32_t id, int8_t type);

    uint32_t getUserID() const { return userID; }
    int8_t getUserType() const { return userType; }
    const std::string& getUserName() const { return userName; }

    // Sets id and type, keeps the name (trace switch 16 logs it).
    void setUserData(uint32_t id, int8_t type);
    // Sets all three, without a log line.
    void setUserData(const std::string& name, uint32_t id, int8_t type);
    // Copies all three (trace switch 16 logs it).
    void setUserData(const WEXLUser& other);
    // Copies id and type only, keeps the name (trace switch 16 logs it).
    void updateUserData(const WEXLUser& other);
    // Empties the user; a non-empty one is logged under trace switch 16.
    void clearUserData();

protected:
    std::string userName;
    uint32_t userID = 0;
    int8_t userType = -1;
};
