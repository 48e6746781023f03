// Checks of the release, key and system-command messages and of the gateways'
// progress reports and acknowledgements. Most requests end in a GU id list
// whose length must match its count exactly.
#include "log.h"
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

// Upper bound on the GU count, tested before the count is multiplied by the item size. The largest
// list is then 1500 * 3 = 4500 bytes, so the 32-bit product cannot wrap. Unbounded, a count of
// 2147483648 with 2-byte items would multiply to 0 and pass as an empty list.
constexpr uint32_t kMaxListedGus = 1500;

// A message ending in a list of GU ids: fixed part, count (32 bits), item size;
// the minimum is one byte above the fixed part when the list may not be empty.
struct GuListLayout {
    // Bytes in front of the list. In each row below this equals countAt + 4, so the list starts
    // right behind the count.
    unsigned int fixed;
    size_t countAt;
    unsigned int itemSize;
    // Equal to `fixed`, a count of 0 is accepted; at `fixed` + 1, a message without list bytes is
    // already refused here with lengthText.
    unsigned int minLength;
    const char* lengthText;
    const char* countText;
    const char* exactText;
};

// A count of 0 is valid here: the message is then exactly 77 bytes. Two GUs make it 77 + 2 * 2 =
// 81.
const GuListLayout kReleaseDownload{77, 73, 2, 77, "Error GuReleaseDownloadMsg length", "Error GUs # Out Of Range",
                                    "Error GuReleaseDownloadMsg length"};
const GuListLayout kReleaseActivate{42, 38, 2, 42, "Error GuReleaseDownloadMsg length", "Error GUs # Out Of Range",
                                    "Error GuReleaseDownloadMsg length"};
// The minimum of 17 refuses an empty list, which would be 16 bytes long. The shortest message that
// passes names one GU: 16 + 3 = 19 bytes.
const GuListLayout kReleaseCancel{16, 12, 3, 17, "Error GuReleaseDownloadMsg length", "Error GUs # Out Of Range",
                                  "Error GuReleaseDownloadMsg length"};
const GuListLayout kSystemReboot{17, 13, 3, 18, "Error ValidateGUSystemReboot length",
                                 "ValidateGUSystemReboot : Error GUs number is Out Of Range",
                                 "ValidateGUSystemReboot : Error ValidateGuResetMsg length"};
const GuListLayout kSysRouting{34, 30, 3, 35, "Error COMCMsgValidate::ValidateSysRoutingMsg length",
                               "COMCMsgValidate::ValidateSysRoutingMsg : Error GUs number is Out Of Range",
                               "COMCMsgValidate::ValidateSysRoutingMsg : Error  length"};
// The key's length field lies inside the fixed part and is checked separately by
// ValidateLoadEncryptionKey, since this row covers only the list.
const GuListLayout kEncryptionKey{69, 65, 3, 69, "Error WEXLGuEncKeyLoadMsg length",
                                  "WEXLGuEncKeyLoadMsg : Error GUs # Out Of Range", "Error WEXLGuEncKeyLoadMsg length"};

// Returns only when the message ends exactly with its last listed GU. It writes nothing, so
// callers place their NULs after it and a refused message stays unchanged.
void checkGuList(wire::Writer& bytes, const GuListLayout& layout)
{
    // Must come before the count is read: bytes that were not received read as 0, so a truncated
    // count would look like a smaller one.
    if (bytes.size() < layout.minLength) REFUSE_MSG(layout.lengthText);
    const uint32_t gus = bytes.u32(layout.countAt);
    if (gus > kMaxListedGus) REFUSE_MSG(layout.countText);
    // Refuses trailing bytes as well as missing ones. A reboot request for 2 GUs must be 17 + 3 *
    // 2 = 23 bytes; 22 and 24 both fail.
    if (bytes.size() != layout.fixed + layout.itemSize * gus) REFUSE_MSG(layout.exactText);
}

// Offset of the 16-bit field holding the key's length, not a length itself; kMaxKeyLength bounds
// the value found there.
constexpr size_t kKeyLength = 42;
constexpr unsigned int kMaxKeyLength = 32;
// The same offset serves the download and activate requests and both version acknowledgements;
// each of their length checks guarantees that this byte was received.
constexpr size_t kReleaseNameNul = 27;

// An acknowledgement answers for one GU; it must hold that GU's entry, and a
// different count is rewritten to 1.
void rewriteGuCountToOne(wire::Writer& bytes, size_t countAt, const char* traceText)
{
    // A count of 0 is rewritten too, not just larger ones. The change is made in the received
    // message, so the handler reads 1 afterwards. Callers check the length first, so that the
    // count and the one entry it then promises are present.
    if (bytes.u32(countAt) != 1) {
        TRACE_LOG(11, "%s", traceText);
        bytes.u32(countAt, 1);
    }
}

// In this row and the next two, the last NUL offset is the minimum length minus 1, so lowering a
// minimum would let a message through with its last text unterminated.
const FixedCheck kRemInstallRelease{29, "Error  Remove\\Install OMC Release Msg length", {28}};
const FixedCheck kInstallReleaseVer4Sub0{178, "Error Install OMC Release Msg length", {28, 45, 177}};
const FixedCheck kRemInstallDaRelease{178, "Error  Remove\\Install DA OMC Release Msg length", {28, 45, 177}};
const FixedCheck kDaSwReleaseReport{136, "Error  WEXLDaSwReleaseReportMsg length1", {35}};

constexpr unsigned short kFreeFormatFixed = sizeof(FreeFormatMsg);
constexpr unsigned short kGuReleaseCancelAckLength = 19;

}  // namespace

void COMCMsgValidate::ValidateGuReleaseDownloadMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    checkGuList(bytes, kReleaseDownload);
    bytes.u8(kReleaseNameNul, 0);
}

void COMCMsgValidate::ValidateGuReleaseActivateMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    checkGuList(bytes, kReleaseActivate);
    bytes.u8(kReleaseNameNul, 0);
}

void COMCMsgValidate::ValidateGuReleaseCancelMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    checkGuList(bytes, kReleaseCancel);
}

void COMCMsgValidate::ValidateGUSystemReboot(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    checkGuList(bytes, kSystemReboot);
}

void COMCMsgValidate::ValidateSysRoutingMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    TRACE_LOG(16, "len %d minMsgSize %d", length, kSysRouting.fixed);
    checkGuList(bytes, kSysRouting);
}

void COMCMsgValidate::ValidateLoadEncryptionKey(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    checkGuList(bytes, kEncryptionKey);
    // The list check does not look at this field, so a message of the right length can still
    // announce a key that is too long. 32 passes, 33 is refused.
    if (bytes.u16(kKeyLength) > kMaxKeyLength) REFUSE_MSG("Error WEXLGuEncKeyLoadMsg Encryption Key size");
}

void COMCMsgValidate::ValidateLoadEncryptionKeyAck(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < sizeof(WEXLGuEncKeyLoadMsg)) REFUSE_MSG("Error WEXL Device Encryption Key Ack Msg length");
    if (bytes.u16(kKeyLength) > kMaxKeyLength) REFUSE_MSG("Error WEXL Device Encryption Key size");
    // Offset 65 is also where the key request holds its count. Unlike the version
    // acknowledgements, a count other than 1 is refused here rather than rewritten.
    if (bytes.u32(65) != 1) REFUSE_MSG("Error Encryption Key number of guIds is not 1");
}

void COMCMsgValidate::ValidateLoadActivateGuVersionAck(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    // A minimum only: bytes beyond the structure are accepted, and the rewritten count leaves them
    // unused as list entries.
    if (length < sizeof(WEXLGuReleaseDownloadAck)) REFUSE_MSG("Error WEXL Device Versions Msg length");
    rewriteGuCountToOne(bytes, offsetof(WEXLGuReleaseDownloadAck, GusNum),
                        "Error WEXLGuReleaseDownloadAck number of guIds is bigger then 1");
    bytes.u8(kReleaseNameNul, 0);
}

void COMCMsgValidate::ValidateLoadActivateDAVersionAck(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    // The count, the one GU it is rewritten to and the release name must all
    // have been received.
    if (length < sizeof(WEXLDaSwReleaseDownloadAck)) REFUSE_MSG("Error WEXLDaSwReleaseDownloadAck length");
    rewriteGuCountToOne(bytes, offsetof(WEXLDaSwReleaseDownloadAck, GusNum),
                        "Error WEXLDaSwReleaseDownloadAck number of guIds is bigger then 1");
    bytes.u8(kReleaseNameNul, 0);
}

void COMCMsgValidate::ValidateReportDownloadRelProgress(unsigned short length)
{
    // Only the length is tested, as the message itself is not passed in; its texts are not
    // terminated and its counts not bounded here.
    if (length < 3039) REFUSE_MSG("Error Gu Release Load Progress Message length");
}

void COMCMsgValidate::ValidateRemInstallOMCRelease(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kRemInstallRelease);
}

void COMCMsgValidate::ValidateInstallOMCReleaseVer4Sub0(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kInstallReleaseVer4Sub0);
}

void COMCMsgValidate::ValidateRemInstallOMCDARelease(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kRemInstallDaRelease);
}

void COMCMsgValidate::ValidateGetOMCReleaseList(unsigned short length)
{
    // The request needs no more than the common header; a longer one is accepted.
    if (length < sizeof(WEXLCHeader)) REFUSE_MSG("Error  Release List Req  Msg length");
}

void COMCMsgValidate::ValidateGetOMCFTPParams(unsigned short length)
{
    if (length < sizeof(WEXLCHeader)) REFUSE_MSG("Error  Get OMC FTP Params  Msg length");
}

void COMCMsgValidate::ValidateDaSwReleaseReportMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kDaSwReleaseReport);
}

void COMCMsgValidate::ValidateFreeFormatMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    TRACE_LOG(16, "len %d minMsgSize %d", length, kFreeFormatFixed);
    // Guarantees that buffLength was received before it is read; otherwise it could read as 0.
    if (length < kFreeFormatFixed) REFUSE_MSG("Error COMCMsgValidate::ValidateFreeFormatMsg length: too small");
    const unsigned int textLength = bytes.u16(offsetof(FreeFormatMsg, buffLength));
    TRACE_LOG(16, "COMCMsgValidate::ValidateFreeFormatMsg %d", textLength);
    // The text must fill the rest of the message exactly. The sum is formed in unsigned int, so a
    // large buffLength cannot wrap at 16 bits and match a short message; a text length of 0 is
    // valid.
    if (length != kFreeFormatFixed + textLength)
        REFUSE_MSG("COMCMsgValidate:: ValidateFreeFormatMsg: Error length do not match");
}

void COMCMsgValidate::ValidateGuReleaseCancelMsgACk(char* msg, unsigned short length)
{
    (void)msg;
    // Exact length, equal to a cancel request that names one GU: 16 + 3 = 19. The count inside is
    // not read.
    if (length != kGuReleaseCancelAckLength) REFUSE_MSG("Error GuReleaseDownloadMsg length");
}
