/*
 * Changes the name, id and type held for a connection's user, tracing the changes except those of
 * the three-argument setter. The variants differ in whether the name is replaced or kept.
 */
#include "WEXLUser.h"

#include "log.h"

WEXLUser::WEXLUser(const std::string& name, int8_t type) : userName(name), userType(type) {}

WEXLUser::WEXLUser(const std::string& name, uint32_t id, int8_t type) : userName(name), userID(id), userType(type) {}

void WEXLUser::setUserData(uint32_t id, int8_t type)
{
    userID = id;
    userType = type;
    TRACE_LOG(16, "set ConnectedUserData connectedUser=%s connectedUserType=%d", userName.c_str(), userType);
}

void WEXLUser::setUserData(const std::string& name, uint32_t id, int8_t type)
{
    userName = name;
    userID = id;
    userType = type;
}

void WEXLUser::setUserData(const WEXLUser& other)
{
    userName = other.userName;
    userID = other.userID;
    userType = other.userType;
    TRACE_LOG(16, "set ConnectedUserData connectedUser=%s userID=%d connectedUserType=%d", userName.c_str(),
              static_cast<int>(userID), userType);
}

void WEXLUser::updateUserData(const WEXLUser& other)
{
    userID = other.userID;
    userType = other.userType;
    TRACE_LOG(16, "set ConnectedUserData connectedUser=%s connectedUserType=%d", userName.c_str(), userType);
}

void WEXLUser::clearUserData()
{
    // Traced before the fields are emptied, since the line prints the old values. A user without a
    // name gives no line, even with an id set.
    if (!userName.empty())
        TRACE_LOG(16, "clear  UserData User=%s userID=%d UserType=%d", userName.c_str(), static_cast<int>(userID),
                  userType);
    userName.clear();
    userID = 0;
    // With type -1 and id 0, ClientData::isEmpty() holds again.
    userType = -1;
}
