#pragma once
// Release loads on gateways: the download, activation and cancel orders, the
// per-gateway acknowledgements and the file-transfer parameters the gateways
// fetch a release with. Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "msgReleaseList.h"
#include "wexlMsgHeader.h"

#pragma pack(push, 1)
// Where and as whom a gateway fetches release files.
struct FTPSeverParameters {
    uint32_t serverIp;  // network order
    char user[16];
    char password[16];
};

struct WEXLGuReleaseDownloadMsg {
    WEXLCHeader header;
    char releaseName[20];
    uint8_t passedOn;
    uint32_t delay;
    FTPSeverParameters ftp;
    uint32_t requesterSocket;
    uint32_t guCount;
    // guCount u16 gateway ids follow in a request
};

struct WEXLGuReleaseActivateMsg {
    WEXLCHeader header;
    char releaseName[20];
    uint8_t passedOn[6];
    uint32_t requesterSocket;
    uint32_t guCount;
};

struct WEXLGuReleaseCancelMsg {
    WEXLCHeader header;
    uint32_t requesterSocket;
    uint32_t count;
    // count entries {u16 GU id, u8 error type} follow
};

// The server's own acknowledgement of a load order (and a gateway's answer).
struct WEXLGuReleaseLoadAckMsg {
    WEXLCHeader header;
    char releaseName[20];
    uint8_t zero[4];
    int8_t result;
    uint32_t requesterSocket;
    uint32_t count;
    // count WEXLGuReleaseLoadDetails follow
};

struct WEXLDaReleaseLoadAckMsg {
    WEXLCHeader header;
    char releaseName[20];
    uint8_t zero1[4];
    int8_t result;
    uint8_t zero2[37];
    uint32_t count;
};
#pragma pack(pop)

constexpr uint32_t kMaxReleaseLoadGus = 1500;

static_assert(sizeof(FTPSeverParameters) == 36, "wire size");
static_assert(offsetof(WEXLGuReleaseDownloadMsg, delay) == 29, "wire offset");
static_assert(offsetof(WEXLGuReleaseDownloadMsg, ftp) == 33, "wire offset");
static_assert(offsetof(WEXLGuReleaseDownloadMsg, requesterSocket) == 69, "wire offset");
static_assert(sizeof(WEXLGuReleaseDownloadMsg) == 77, "wire size");
static_assert(offsetof(WEXLGuReleaseActivateMsg, requesterSocket) == 34, "wire offset");
static_assert(sizeof(WEXLGuReleaseActivateMsg) == 42, "wire size");
static_assert(sizeof(WEXLGuReleaseCancelMsg) == 16, "wire size");
static_assert(offsetof(WEXLGuReleaseLoadAckMsg, result) == 32, "wire offset");
static_assert(offsetof(WEXLGuReleaseLoadAckMsg, requesterSocket) == 33, "wire offset");
static_assert(sizeof(WEXLGuReleaseLoadAckMsg) == 41, "wire size");
static_assert(offsetof(WEXLDaReleaseLoadAckMsg, result) == 32, "wire offset");
static_assert(sizeof(WEXLDaReleaseLoadAckMsg) == 74, "wire size");
static_assert(sizeof(WEXLGuReleaseLoadAckMsg) + kMaxReleaseLoadGus * 3 <= MAX_MSG_LEN, "fits a frame");
static_assert(sizeof(WEXLDaReleaseLoadAckMsg) + kMaxReleaseLoadGus * 3 <= MAX_MSG_LEN, "fits a frame");
