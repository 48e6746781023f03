// Checks of the system configuration files and language packs (group 23).
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

const FixedCheck kUpdatedToServer{155, "Error SysConfig Files Updated To Server Message length", {32}};
const FixedCheck kListOnServer{8, "Error Sys Config Files List On Server Message length", {}};
const FixedCheck kFilesInfo{110, "Error Sys Config Files Info length", {}};
const FixedCheck kListForDownload{275, "Error Sys Config Files List Download  Message length", {}};
const FixedCheck kDownloadProgress{158, "Error Sys Config Files List Download Progress Message length", {}};
const FixedCheck kLanguagePackList{140, "Error Language Pack Files List Download Progress Message length", {}};

}  // namespace

void COMCMsgValidate::ValidateSysConfigFilesUpdatedToServerMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kUpdatedToServer);
}

void COMCMsgValidate::ValidateSysConfigFilesListOnServer(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kListOnServer);
}

void COMCMsgValidate::ValidateSysConfigFilesInfo(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kFilesInfo);
}

void COMCMsgValidate::ValidateSysConfigFilesListForDownload(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kListForDownload);
}

void COMCMsgValidate::ValidateSysConfigFilesListForDLoadProgress(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kDownloadProgress);
}

void COMCMsgValidate::ValidatesLanguagePackListOnDesksetMsg(char* msg, unsigned short length)
{
    if (msg == nullptr) REFUSE_MSG(kLanguagePackList.lengthText);
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kLanguagePackList);
}
