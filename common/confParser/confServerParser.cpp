/*
 * Copies the server's keys from the tag store into the settings object during construction, then
 * lists the result. The file reader and the key reader share one virtual base, so the tags added
 * by the first are those the second looks up. This works because CconfFileParser comes first in
 * the base list and is therefore constructed first.
 */
#include "confServerParser.h"

#include "log.h"

CconfServerParser::CconfServerParser(CconfServerData& data)
{
    // The results are not tested: a missing tag leaves the setting as it was and raises the error
    // count, and the next key is still read.
    Get_uint_Value("NUMBEROFDATABASEHANDLERS", data.numberOfDatabaseHandlers, 0, 200);
    // With both limits at 1, any other number is reported as an error.
    Get_uint_Value("NUMBEROFLISTENNINGHANDLERS", data.numberOfReceiveHandlers, 1, 1);
    Get_port_t_Value("LISTENINGPORT", data.listeningPort, 1024, 7000);
    GetIPValue("DATABASEIP", data.databaseAddress);
    Get_port_t_Value("DATABASEPORT", data.databasePort, 1024, 7000);
    Get_string_Value("DATABASENAME", data.databaseName);
    Get_uint_Value("DBSYSLOGLEVEL", data.dbLogLevelVal, 0, 16);
    Get_uint_Value("DEBUGLOGLEVEL", data.logLevelVal, 0, 16);
    ShowConfServerData(data);
}

void CconfServerParser::ShowConfServerData(const CconfServerData& data)
{
    if (!_log_flag[11]) return;
    _log_deb("Number of DB handlers : %d", static_cast<int>(data.numberOfDatabaseHandlers));
    _log_deb("Number of Receive handlers : %d", static_cast<int>(data.numberOfReceiveHandlers));
    _log_deb("OMC Server Port : %d", data.listeningPort);
    _log_deb("DB IP addr : %s", data.databaseAddress.c_str());
    _log_deb("DB IP port : %d", data.databasePort);
    _log_deb("DB name : %s", data.databaseName.c_str());
    _log_deb("Log Debug Level : %d", static_cast<int>(data.logLevelVal));
    _log_deb("SysLog Debug Level: %d", static_cast<int>(data.dbLogLevelVal));
}

// If the file cannot be opened the store stays empty, so the settings keep their earlier values
// and each key counts as an error.
CconfFileServerParser::CconfFileServerParser(const char* path, CconfServerData& data)
    : CcustomConfParser(), CconfFileParser(path), CconfServerParser(data)
{
    if (_log_flag[8]) _log_deb("confParser.server :");
}
