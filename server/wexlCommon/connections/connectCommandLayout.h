#pragma once
// Byte offsets inside the 233-byte connect/disconnect command
// (ConDisconOneToOneVer1Sub0) and its two 84-byte resource blocks. Integers
// are big-endian; resource ids stay in wire order (the live model's keys).
#include <cstddef>

#include "msgConnection.h"

namespace connectcmd {

constexpr size_t kLength = sizeof(ConDisconOneToOneVer1Sub0);  // 233
constexpr size_t kOldLength = 185;                             // ends before the user name

constexpr size_t kTargetId = 8;
constexpr size_t kServerFlag = 10;
constexpr size_t kInitiator = 11;
constexpr size_t kRecipient = 95;
constexpr size_t kBuiltByServer = 179;
constexpr size_t kLinkParam1 = 181;
constexpr size_t kLinkParam2 = 182;
constexpr size_t kResult = 184;
constexpr size_t kUserName = 185;
constexpr size_t kUserNameLen = 16;
constexpr size_t kCarriedValue = 202;
constexpr size_t kInitiatorSide = 204;
constexpr size_t kRecipientSide = 205;
constexpr size_t kRequestTime = 206;
constexpr size_t kZeroByte = 210;
constexpr size_t kFlags = 225;
constexpr unsigned char kFlagParallel = 4;

// Within one resource block.
constexpr size_t kBlockLength = 84;
constexpr size_t kBlockId = 0;
constexpr size_t kBlockMode = 2;
constexpr size_t kBlockName = 3;
constexpr size_t kBlockNameLen = 20;
constexpr size_t kBlockPsap = 23;
constexpr size_t kBlockPsapLen = 20;
constexpr size_t kBlockExtension = 43;
constexpr size_t kBlockExtensionLen = 24;
constexpr size_t kBlockIp = 67;
constexpr size_t kBlockType = 71;
constexpr size_t kBlockDetails = 72;
constexpr size_t kBlockDetailsLen = 12;
constexpr size_t kBlockRadioBytes = 3;  // the first three detail bytes
constexpr size_t kBlockLogicalIndex = 78;

static_assert(kRecipient - kInitiator == kBlockLength, "two adjacent blocks");
static_assert(kRecipient + kBlockLength == kBuiltByServer, "the recipient block ends at 179");
static_assert(offsetof(ConDisconOneToOneVer1Sub0, initiatorId) == kInitiator, "wire offset");
static_assert(offsetof(ConDisconOneToOneVer1Sub0, recipientId) == kRecipient, "wire offset");
static_assert(offsetof(ConDisconOneToOneVer1Sub0, userName) == kUserName, "wire offset");
static_assert(kBlockDetails + kBlockDetailsLen == kBlockLength, "details end the block");

}  // namespace connectcmd
