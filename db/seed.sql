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
  (1, '2.3.0', 8, 11, 100000, 10000,
   10000, 20, 40, 40,
   20, 64000, 10000, 100,
   20, 3, 4, 0,
   10, 5, 1);

-- The id ring of system-parameter versions: nothing handed out yet.
INSERT IGNORE INTO table_rotate_index (table_name, table_index) VALUES ('system_parameters_versions', 0);

-- The factory system-parameters version 1, active and complete: everything the
-- start-up load of the active version reads. The two server sites of the pair
-- have no addresses yet (the run command records this host as site 2000, the
-- configuration tool sets them; "0.0.0.0" is "no peer"); the two system sites
-- have no SIP proxy yet.
INSERT IGNORE INTO system_parameters_versions
  (sys_params_version, version_creation_time, user_id, version_type, version_name)
VALUES
  (1, NOW(), 0, 1, '1');
INSERT IGNORE INTO omc_server_sites
  (site_id, sys_params_version, omc_server_ip, omc_server_status, last_switch_time, sntp_ip)
VALUES
  (2000, 1, '0.0.0.0', 2, 0, '0.0.0.0'),
  (2001, 1, '0.0.0.0', 1, 0, '0.0.0.0');
INSERT IGNORE INTO wexl_system_sites
  (sys_params_version, site_id, site_name, sip_proxy_ip, sip_proxy_port, latitude, longitude, dns_name)
VALUES
  (1, 2000, 'Main site', '0.0.0.0', 5060, 0, 0, ''),
  (1, 2001, 'Secondary site', '0.0.0.0', 5060, 0, 0, '');
-- SIP timers in milliseconds, as SIP's own defaults (T1, T2, transaction and
-- linger times).
INSERT IGNORE INTO system_sip_timer
  (sys_params_version, first_retransmit_intrv, max_retransmit_intrv, resp_tm_intrv,
   resp_tm_after_prov_resp_intrv, resp_tm_after_ring_resp_intrv, live_after_intrv_invite,
   live_after_completed_intrv, max_live_intrv, live_after_confirmed_intrv)
VALUES
  (1, 500, 4000, 32000, 180000, 180000, 32000, 32000, 64000, 5000);
-- The five session types (intercom, radio, conference and the two later ones):
-- format 0 with 20 ms frames.
INSERT IGNORE INTO system_session_parm (sys_params_version, sessionType, session_format, frame_duration)
VALUES (1, 1, 0, 20), (1, 2, 0, 20), (1, 3, 0, 20), (1, 4, 0, 20), (1, 5, 0, 20);

-- The state administrator of a new installation. Its password is empty, which
-- no stored password form equals, so it cannot log in until the installation
-- gives it one (feldrund-setpassword).
INSERT IGNORE INTO user (user_id, user_name, user_password, user_type, last_modify, host)
VALUES (1, 'admin', '', 1, NOW(), 'host');
INSERT IGNORE INTO user_info (user_id, user_full_name, psap_id, organization_id)
VALUES (1, 'State administrator', 0, 0);

-- The software-only position id pool: 1000 ids, never used. A pool id is the
-- card id and the resource id of a logged-in position, so the pool lies in the
-- software-only card range (4096 and up; the free board id of the
-- configuration tool never goes above 4095) and far above the resource ids of
-- ordinary cards, below 65534, which the allocation reports as a failure.
INSERT IGNORE INTO sw_only_res_id (res_id) SELECT seq FROM seq_60001_to_61000;
