-- Rows that every installation needs. Loaded after schema.sql; safe to load again.
USE wexl;

-- The geographic area: row 1, which the configuration tool edits in place.
INSERT IGNORE INTO state
  (state_id, state_name, state_abbriviation, l_latitude, l_longitude, r_latitude, r_longitude, user_id)
VALUES
  (1, 'Florida', 'FL', 31.3, -87.7, 23.0, -79.5, 0);

-- The settings row, with the values the server falls back to.
INSERT IGNORE INTO wexl_config
  (config_id, db_version, db_log_level, sys_log_level, max_alarms_num, max_bands_num,
   max_res_in_system, max_gus_in_psap, max_psap_in_county, max_county_in_region,
   max_region_in_state, max_active_cons_num, max_history_num, max_user_login,
   max_acp_clients, max_csc_clients, msg_version, msg_sub_version,
   sms_actions_quota, sms_minutes_quota, state_id)
VALUES
  (1, '2.2.0', 8, 11, 100000, 10000,
   10000, 20, 40, 40,
   20, 64000, 10000, 100,
   20, 3, 4, 0,
   10, 5, 1);

-- The id ring of system-parameter versions: nothing handed out yet.
INSERT IGNORE INTO table_rotate_index (table_name, table_index) VALUES ('system_parameters_versions', 0);

-- The factory system-parameters version 1, active, with the two server sites
-- of the pair (no addresses yet; the configuration tool sets them).
INSERT IGNORE INTO system_parameters_versions
  (sys_params_version, version_creation_time, user_id, version_type, version_name)
VALUES
  (1, NOW(), 0, 1, '1');
INSERT IGNORE INTO omc_server_sites
  (site_id, sys_params_version, omc_server_ip, omc_server_status, last_switch_time, sntp_ip)
VALUES
  (2000, 1, '0.0.0.0', 2, 0, '0.0.0.0'),
  (2001, 1, '0.0.0.0', 1, 0, '0.0.0.0');

-- The state administrator of a new installation. Its password is empty, which
-- no stored password form equals, so it cannot log in until the installation
-- gives it one (feldrund-setpassword).
INSERT IGNORE INTO user (user_id, user_name, user_password, user_type, last_modify, host)
VALUES (1, 'admin', '', 1, NOW(), 'host');
INSERT IGNORE INTO user_info (user_id, user_full_name, psap_id, organization_id)
VALUES (1, 'State administrator', 0, 0);
