// The registration table of the tool's commands: one row per command word, in
// the order they are looked up. A command's operation is registered by
// putting `&makeCommand<ItsClass>` in its row's last field; a row whose
// factory is null names a command that this build cannot run yet.
#include "cmdValidator.h"
#include "dbBackup.h"
#include "dbSync.h"
#include "geographicArea.h"
#include "ntpConf.h"
#include "passwordCommands.h"
#include "siteCommands.h"
#include "snmpTrapCommands.h"

const std::vector<CommandRow>& commandTable()
{
    static const std::vector<CommandRow> table = {
        {"setip", "change ip address", {}, {"-bip", "--bip", "-pip", "--pip"}, true, &makeCommand<SetIpValidator>},
        {"show_snmp", "show snmp", {}, {}, false, &makeCommand<ShowSnmpTrap>},
        {"delete_snmp", "delete snmp entry", {"-dtrap", "--dtrap"}, {}, true, &makeCommand<DeleteSnmpTrap>},
        {"add_snmp", "add snmp entry",
         {"-manager_id", "--manager_id", "-manager_ip", "--manager_ip", "-community_string", "--community_string",
          "-manager_port", "--manager_port", "-manager_enable", "--manager_enable"},
         {}, true, &makeCommand<AddSnmpTrap>},
        {"update_snmp", "update snmp entry", {"-manager_id", "--manager_id"}, {}, true, &makeCommand<UpdateSnmpTrap>},
        {"show_server_sites_table", "show omc server entry", {}, {}, false, &makeCommand<ShowFeldrundSites>},
        {"update_omc_sites", "update omc server sites", {"-pip", "--pip"}, {}, true, &makeCommand<UpdateFeldrundSites>},
        {"db_synch", "synch db", {}, {}, false, &makeCommand<SyncDb>},
        {"db_replic_status", "db replication status", {}, {}, false, &makeCommand<DbReplic>},
        {"db_backup", "db backup", {}, {}, false, &makeCommand<BackupDb>},
        {"db_restore", "db restore", {}, {}, false, &makeCommand<DbRestore>},
        {"ntp", "ntp configuration", {}, {}, false, &makeCommand<NtpCommand>},
        {"show_geographic_area", "show geographic area", {}, {}, false, &makeCommand<ShowGeographicArea>},
        {"update_geographic_area", "update geographic area", {"-gname", "--gname"}, {}, true, &makeCommand<UpdateGeographicArea>},
        {"sys_pass_update", "change a system user's password", {"-uname", "--uname"}, {}, true, &makeCommand<UpdateSysPassword>},
        {"db_pass_update", "change a database account's password", {"-uname", "--uname"}, {}, true,
         &makeCommand<UpdateDbPassword>},
    };
    return table;
}
