// Checks of the VOZO configuration versions (group 32): the version with its
// soft keys, layout 2.0, soft keys in an additional language, activation.
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

constexpr size_t kSoftKeySize = 17;
constexpr int kMaxSoftKeys = 20;
// The zero bytes of the VOZO keys run from 316 to 316 + 17 * 19 = 639, directly before the radio
// key count at 640. A 21st key would put its zero at 656, beyond that count, so kMaxSoftKeys
// cannot be raised without a new layout.
constexpr size_t kVozoSoftKeysNum = 299;
constexpr size_t kRadioSoftKeysNum = 640;

// No offsets are listed here, nor for the Tetra keys and the activation answer below: these
// entries hold just a length and an error text.
const FixedCheck kSoftKeyInAdditionalLang{
    3172, "ValidateVOZOSoftKeyInAdditionalLangMsg: Error in VOZO Message Config length", {}};
const FixedCheck kTetraSoftKeyInAdditionalLang{
    4439, "ValidateTetraSoftKeyInAdditionalLangMsg: Error in VOZO Message  Config length", {}};
const FixedCheck kActivateVozo{1179, "Error in Activate VOZO System Params Message length", {935}};
const FixedCheck kActivateVozoAck{146, "Error in Activate GU VOZO System Params Ack Message length", {}};

}  // namespace

void COMCMsgValidate::ValidateVOZOConfVersionMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 1351) REFUSE_MSG("Error in VOZO Message  Config length");
    // The version's texts are terminated before the counts are tested.
    for (size_t offset : {132, 149, 281}) bytes.u8(offset, 0);
    // The counts are signed bytes: a negative one passes and terminates no
    // soft key (the store takes it for none).
    const int vozoKeys = static_cast<int8_t>(bytes.u8(kVozoSoftKeysNum));
    if (vozoKeys > kMaxSoftKeys) REFUSE_MSG("Error in VOZO Config Msg: VOZO soft keys number overflow");
    // With 20 radio keys the zero bytes lie from 657 to 657 + 17 * 19 = 980, within the 1351 bytes
    // required above.
    const int radioKeys = static_cast<int8_t>(bytes.u8(kRadioSoftKeysNum));
    if (radioKeys > kMaxSoftKeys) REFUSE_MSG("Error in VOZO Config Msg: RADIO soft keys number overflow");
    // Both counts are tested before either loop writes, since each count is the bound of its loop.
    for (int i = 0; i < vozoKeys; ++i) bytes.u8(316 + kSoftKeySize * i, 0);
    for (int i = 0; i < radioKeys; ++i) bytes.u8(657 + kSoftKeySize * i, 0);
    bytes.u8(1138, 0);
    bytes.u8(1222, 0);
}

void COMCMsgValidate::ValidateVOZOConfVersionMsgVer2sub0(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    // This minimum covers the writes below: the two groups of records reach 1509 + 160 * 9 = 2949
    // and 2994 + 44 * 9 = 3390, and the highest single offset is 3467.
    if (length < 3635) REFUSE_MSG("Error in VOZO Message  Config length");
    // No count is read in this layout: all ten records are written, whatever they hold.
    for (unsigned int i = 0; i < 10; ++i) {
        bytes.u8(1367 + 160 * i, 0);
        bytes.u8(1509 + 160 * i, 0);
    }
    for (unsigned int i = 0; i < 10; ++i) {
        bytes.u8(2967 + 44 * i, 0);
        bytes.u8(2994 + 44 * i, 0);
    }
    for (size_t offset : {3407, 3427, 3447, 3467}) bytes.u8(offset, 0);
}

void COMCMsgValidate::ValidateVOZOSoftKeyInAdditionalLangMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kSoftKeyInAdditionalLang);
}

void COMCMsgValidate::ValidateTetraSoftKeyInAdditionalLangMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kTetraSoftKeyInAdditionalLang);
}

void COMCMsgValidate::ValidateOMCActivateVOZOSystemParams(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kActivateVozo);
}

void COMCMsgValidate::ValidateActivateVOZOSystemParamsAck(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kActivateVozoAck);
}
