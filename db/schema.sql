-- The database of the operations-and-maintenance server: every table that the
-- server and the configuration tool read or write. InnoDB throughout.
-- Loaded by scripts/test and scripts/run; safe to load again (IF NOT EXISTS).

CREATE DATABASE IF NOT EXISTS wexl CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE wexl;

-- Zero dates are valid values here (the server's connections run the same mode).
SET SESSION sql_mode = 'NO_ENGINE_SUBSTITUTION';

-- ---------------------------------------------------------------------------
-- Settings
-- ---------------------------------------------------------------------------

-- The geographic area the system serves. The configuration tool writes row 1;
-- the server reads the row that wexl_config.state_id names.
CREATE TABLE IF NOT EXISTS state (
  state_id           SMALLINT UNSIGNED NOT NULL,
  state_name         VARCHAR(64)  NOT NULL DEFAULT '',
  state_abbriviation VARCHAR(16)  NOT NULL DEFAULT '',
  l_latitude         DOUBLE       NOT NULL DEFAULT 0,   -- upper latitude of the box
  l_longitude        DOUBLE       NOT NULL DEFAULT 0,   -- left longitude
  r_latitude         DOUBLE       NOT NULL DEFAULT 0,   -- lower latitude
  r_longitude        DOUBLE       NOT NULL DEFAULT 0,   -- right longitude
  user_id            INT          NOT NULL DEFAULT 0,
  PRIMARY KEY (state_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The one settings row: log levels, capacity limits, message version, SMS
-- quotas and the configured state. The limits are signed so that any stored
-- value (also a negative one) reaches the loader, which clamps it to its range.
-- state_id has no foreign key: a state_id without a state row is a case the
-- server handles (built-in state name and box).
CREATE TABLE IF NOT EXISTS wexl_config (
  config_id            TINYINT UNSIGNED NOT NULL DEFAULT 1,
  db_version           VARCHAR(20) NOT NULL DEFAULT '',
  db_log_level         INT NOT NULL DEFAULT 8,
  sys_log_level        INT NOT NULL DEFAULT 11,
  max_alarms_num       INT NOT NULL DEFAULT 100000,
  max_bands_num        INT NOT NULL DEFAULT 10000,
  max_res_in_system    INT NOT NULL DEFAULT 10000,
  max_gus_in_psap      INT NOT NULL DEFAULT 20,
  max_psap_in_county   INT NOT NULL DEFAULT 40,
  max_county_in_region INT NOT NULL DEFAULT 40,
  max_region_in_state  INT NOT NULL DEFAULT 20,
  max_active_cons_num  INT NOT NULL DEFAULT 64000,
  max_history_num      INT NOT NULL DEFAULT 10000,
  max_user_login       INT NOT NULL DEFAULT 100,
  max_acp_clients      INT NOT NULL DEFAULT 20,
  max_csc_clients      INT NOT NULL DEFAULT 3,
  msg_version          INT NOT NULL DEFAULT 4,
  msg_sub_version      INT NOT NULL DEFAULT 0,
  sms_actions_quota    INT NOT NULL DEFAULT 10,
  sms_minutes_quota    INT NOT NULL DEFAULT 5,
  state_id             SMALLINT UNSIGNED NOT NULL DEFAULT 1,
  PRIMARY KEY (config_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Debug trace switches: a row (process_id p, priority q) turns on switch
-- 10*(p-1) + (q-1). Signed, so that rows outside 1..10 can be stored.
CREATE TABLE IF NOT EXISTS process_debug_priority (
  process_id INT NOT NULL,
  priority   INT NOT NULL,
  PRIMARY KEY (process_id, priority)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- SNMP v2c trap receivers; written by the configuration tool, which stores
-- its values unchecked (any address text, port or enable number).
CREATE TABLE IF NOT EXISTS snmp_trap_manager (
  snmp_trap_manager_id               INT NOT NULL AUTO_INCREMENT,
  snmp_trap_manager_ip               VARCHAR(64) NOT NULL DEFAULT '',
  snmp_trap_manager_community_string VARCHAR(64) NOT NULL DEFAULT '',
  snmp_trap_manager_port             INT NOT NULL DEFAULT 162,
  snmp_trap_manager_enable           INT NOT NULL DEFAULT 0,   -- 1 = in use
  PRIMARY KEY (snmp_trap_manager_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- Users and client registrations
-- ---------------------------------------------------------------------------

-- System users. user_type is read and written by ENUM index (0-based type + 1;
-- index 1 is the state administrator); the labels carry no meaning.
-- user_password is the AES text of the password (compared as stored, never in
-- the clear). last_modify is set explicitly by add/modify only, so that a login
-- or logout does not move it.
CREATE TABLE IF NOT EXISTS user (
  user_id                   SMALLINT UNSIGNED NOT NULL AUTO_INCREMENT,
  user_name                 VARCHAR(32) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  user_password             VARBINARY(256) NOT NULL DEFAULT '',
  user_type                 ENUM('type_0','type_1','type_2','type_3','type_4','type_5',
                                 'type_6','type_7','type_8','type_9') NOT NULL DEFAULT 'type_0',
  ptt_priority              TINYINT UNSIGNED NOT NULL DEFAULT 0,
  last_modify               DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  last_password_update_time DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  login_failed_counter      SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  last_login_failed_time    DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  last_login                DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  last_logout               DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  status                    TINYINT UNSIGNED NOT NULL DEFAULT 2,   -- 1 logged in, 2 logged out
  host                      VARCHAR(16) NOT NULL DEFAULT 'host',
  PRIMARY KEY (user_id),
  UNIQUE KEY user_name (user_name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One row per logged-in client, keyed by its socket. A WS gateway registers
-- every dispatcher behind it under its own socket, hence the key (id, user_id).
CREATE TABLE IF NOT EXISTS omc_registration (
  id           INT NOT NULL,                           -- socket descriptor
  host         VARCHAR(16) NOT NULL DEFAULT '',
  da_sub_type  INT NOT NULL DEFAULT -1,
  remote_da_ip VARCHAR(16) NULL DEFAULT NULL,          -- remote DA only
  app_type     INT NOT NULL DEFAULT 0,
  user_id      INT UNSIGNED NOT NULL DEFAULT 0,
  card_id      SMALLINT UNSIGNED NOT NULL DEFAULT 0,   -- software-only position only
  start_time   DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  session_id   INT NOT NULL DEFAULT 0,
  PRIMARY KEY (id, user_id),
  KEY user_id (user_id),
  KEY app_type (app_type)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Ended registrations: the columns of omc_registration in the same order, then
-- the end time (filled positionally). Trimmed oldest first by start_time.
CREATE TABLE IF NOT EXISTS omc_registration_history (
  id           INT NOT NULL,
  host         VARCHAR(16) NOT NULL DEFAULT '',
  da_sub_type  INT NOT NULL DEFAULT -1,
  remote_da_ip VARCHAR(16) NULL DEFAULT NULL,
  app_type     INT NOT NULL DEFAULT 0,
  user_id      INT UNSIGNED NOT NULL DEFAULT 0,
  card_id      SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  start_time   DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  session_id   INT NOT NULL DEFAULT 0,
  end_time     DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  KEY start_time (start_time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One row per accepted SMS command, for the per-number quota window.
CREATE TABLE IF NOT EXISTS sms_credits (
  sms_credit_id       INT UNSIGNED NOT NULL AUTO_INCREMENT,
  mobile_phone_number VARCHAR(32) NOT NULL,
  time                DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (sms_credit_id),
  KEY mobile_time (mobile_phone_number, time),
  KEY time (time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- Device state
-- ---------------------------------------------------------------------------

-- Connection state of each gateway card. No foreign key to the card table: the
-- row outlives a card that is deleted and written again.
CREATE TABLE IF NOT EXISTS wexl_card_status (
  card_id              SMALLINT UNSIGNED NOT NULL,
  card_status          ENUM('Connected','Disconnected') NOT NULL DEFAULT 'Disconnected',
  connected_user_id    SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  bridge_status        INT NOT NULL DEFAULT 0,
  last_connect_time    DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  last_disconnect_time DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  PRIMARY KEY (card_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Registration state of each SIP proxy, keyed by its address (IP or DNS name).
CREATE TABLE IF NOT EXISTS wexl_sip_proxy_status (
  sip_proxy_ip            VARCHAR(64) NOT NULL,
  sip_proxy_port          INT NOT NULL DEFAULT 0,
  sip_proxy_status        TINYINT UNSIGNED NOT NULL DEFAULT 2,   -- 1 reachable, 2 failing
  sip_proxy_alarm_num     INT NOT NULL DEFAULT 0,
  proxy_last_failure_time DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  proxy_last_test_time    DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  PRIMARY KEY (sip_proxy_ip)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Configured and run-time details of a radio resource (one row per res_id of
-- res_element). The ENUM columns are written and read by index (message value
-- + 1); the labels carry no meaning. last_modify is stamped by "= NULL".
CREATE TABLE IF NOT EXISTS radio_details (
  res_id                    SMALLINT UNSIGNED NOT NULL,
  radio_ptt_priority        INT NOT NULL DEFAULT 0,
  radio_type                ENUM('v0','v1','v2','v3','v4','v5','v6','v7','v8','v9','v10','v11','v12','v13','v14','v15') NOT NULL DEFAULT 'v0',
  radio_interface           ENUM('v0','v1','v2','v3','v4','v5','v6','v7','v8','v9','v10','v11','v12','v13','v14','v15') NOT NULL DEFAULT 'v0',
  radio_ptt_mode            ENUM('v0','v1','v2','v3','v4','v5','v6','v7','v8','v9','v10','v11','v12','v13','v14','v15') NOT NULL DEFAULT 'v0',
  audio_recognition_mode    ENUM('v0','v1','v2','v3','v4','v5','v6','v7','v8','v9','v10','v11','v12','v13','v14','v15') NOT NULL DEFAULT 'v0',
  radio_encrypted           INT NOT NULL DEFAULT 0,
  radio_rf_mode             ENUM('v0','v1','v2','v3','v4','v5','v6','v7','v8','v9','v10','v11','v12','v13','v14','v15') NOT NULL DEFAULT 'v0',
  cellular_gateway_flag     TINYINT UNSIGNED NOT NULL DEFAULT 0,
  sms_gateway_flag          TINYINT UNSIGNED NOT NULL DEFAULT 0,
  full_duplex_flag          TINYINT UNSIGNED NOT NULL DEFAULT 0,
  selected_call_flag        TINYINT UNSIGNED NOT NULL DEFAULT 0,
  tsg1200_flag              TINYINT UNSIGNED NOT NULL DEFAULT 0,
  receive_only_flag         TINYINT UNSIGNED NOT NULL DEFAULT 0,
  silence_ms                INT NOT NULL DEFAULT 0,
  cross_mute_table_idx      INT NOT NULL DEFAULT 0,
  user_id                   SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  last_modify               TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  radio_connected_flag      TINYINT UNSIGNED NOT NULL DEFAULT 1,
  cell_phone_number         VARCHAR(32) NOT NULL DEFAULT '',
  tsg_port_id               INT NOT NULL DEFAULT 0,
  rad_to_rad_con_limitation INT NOT NULL DEFAULT 15,
  connectivity_masks        INT NOT NULL DEFAULT 1,
  private_flag              TINYINT UNSIGNED NOT NULL DEFAULT 0,
  parallel_con_flag         TINYINT UNSIGNED NOT NULL DEFAULT 0,
  voter_sample_duration     INT NOT NULL DEFAULT 0,
  voter_mode                ENUM('v0','v1','v2','v3','v4','v5','v6','v7','v8','v9','v10','v11','v12','v13','v14','v15') NOT NULL DEFAULT 'v0',
  PRIMARY KEY (res_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- Activity: live rows and their history
-- ---------------------------------------------------------------------------
-- connection_type / multicast_con_type are written and read by ENUM index
-- (type + 1); a history table uses the same labels as its live table so that
-- a copy keeps the index.

-- Live connections between two resources (one row per pair of ends).
CREATE TABLE IF NOT EXISTS wexl_active_connections (
  src_res_id             SMALLINT UNSIGNED NOT NULL,
  src_res_logical_index  INT NOT NULL DEFAULT 0,
  dest_res_id            SMALLINT UNSIGNED NOT NULL,
  dest_res_logical_index INT NOT NULL DEFAULT 0,
  connection_type        ENUM('t0','t1','t2','t3','t4','t5','t6','t7','t8','t9','t10','t11','t12','t13','t14','t15') NOT NULL DEFAULT 't0',
  user_id                SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  start_time             DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  multicast_con_type     ENUM('m0','m1','m2','m3','m4','m5','m6','m7','m8','m9','m10','m11','m12','m13','m14','m15') NOT NULL DEFAULT 'm0',
  PRIMARY KEY (src_res_id, src_res_logical_index, dest_res_id, dest_res_logical_index),
  KEY dest_res_id (dest_res_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Ended connections; column order is fixed (filled positionally).
CREATE TABLE IF NOT EXISTS wexl_connection_history (
  src_res_id             SMALLINT UNSIGNED NOT NULL,
  src_res_logical_index  INT NOT NULL DEFAULT 0,
  dest_res_id            SMALLINT UNSIGNED NOT NULL,
  dest_res_logical_index INT NOT NULL DEFAULT 0,
  connection_type        ENUM('t0','t1','t2','t3','t4','t5','t6','t7','t8','t9','t10','t11','t12','t13','t14','t15') NOT NULL DEFAULT 't0',
  create_user_id         SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  start_time             DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  destroy_user_id        SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  end_time               DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  KEY start_time (start_time),
  KEY src_dest (src_res_id, dest_res_id),
  KEY end_time (end_time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Live conferences, one per bridge resource, with a unique name.
CREATE TABLE IF NOT EXISTS wexl_conference (
  bridge_id  SMALLINT UNSIGNED NOT NULL,
  conf_name  VARCHAR(32) NOT NULL,
  start_time DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  user_id    SMALLINT UNSIGNED NOT NULL DEFAULT 0,   -- creator
  PRIMARY KEY (bridge_id),
  UNIQUE KEY conf_name (conf_name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Ended conferences.
CREATE TABLE IF NOT EXISTS wexl_conference_history (
  bridge_id       SMALLINT UNSIGNED NOT NULL,
  conf_name       VARCHAR(32) NOT NULL DEFAULT '',
  start_time      DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  end_time        DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  create_user_id  SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  destroy_user_id SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  KEY start_time (start_time),
  KEY bridge_start (bridge_id, start_time),
  KEY end_time (end_time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Live SIP calls of a bridge resource, one per called phone number.
-- line_id is the line index + 1.
CREATE TABLE IF NOT EXISTS soft_phone_connections (
  src_res_id      SMALLINT UNSIGNED NOT NULL,
  dest_sip_phone  VARCHAR(32) NOT NULL,
  call_id         VARCHAR(64) NOT NULL DEFAULT '',
  line_id         TINYINT UNSIGNED NOT NULL DEFAULT 0,
  connection_type ENUM('t0','t1','t2','t3','t4','t5','t6','t7','t8','t9','t10','t11','t12','t13','t14','t15') NOT NULL DEFAULT 't0',
  user_id         SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  start_time      DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  PRIMARY KEY (src_res_id, dest_sip_phone)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Ended SIP calls.
CREATE TABLE IF NOT EXISTS soft_phone_connection_hist (
  src_res_id      SMALLINT UNSIGNED NOT NULL,
  dest_sip_phone  VARCHAR(32) NOT NULL DEFAULT '',
  call_id         VARCHAR(64) NOT NULL DEFAULT '',
  line_id         TINYINT UNSIGNED NOT NULL DEFAULT 0,
  connection_type ENUM('t0','t1','t2','t3','t4','t5','t6','t7','t8','t9','t10','t11','t12','t13','t14','t15') NOT NULL DEFAULT 't0',
  create_user_id  SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  destroy_user_id SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  start_time      DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  end_time        DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  KEY start_time (start_time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Live PSTN calls, one per phone resource and line, with the line's radio
-- patch while there is one (radio_patch_id 0 = none; patch fields 0 then).
CREATE TABLE IF NOT EXISTS active_pstn_connection (
  con_res_id           SMALLINT UNSIGNED NOT NULL,
  line_id              INT NOT NULL,
  sip_phone_num        VARCHAR(32) NOT NULL DEFAULT '',
  call_id              VARCHAR(64) NOT NULL DEFAULT '',
  radio_patch_id       SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  radio_logical_index  INT NOT NULL DEFAULT 0,
  call_start_time      DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  call_create_user_id  SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  patch_start_time     DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  patch_create_user_id SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (con_res_id, line_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Ended PSTN calls (connection_type 1) and radio patches (2).
CREATE TABLE IF NOT EXISTS pstn_connection_hist (
  con_res_id          SMALLINT UNSIGNED NOT NULL,
  connection_type     TINYINT UNSIGNED NOT NULL DEFAULT 1,
  line_id             INT NOT NULL DEFAULT 0,
  sip_phone_num       VARCHAR(32) NOT NULL DEFAULT '',
  call_id             VARCHAR(64) NOT NULL DEFAULT '',
  radio_patch_id      SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  radio_logical_index INT NOT NULL DEFAULT 0,
  start_time          DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  create_user_id      SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  end_time            DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  destroy_user_id     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  KEY end_time (end_time),
  KEY res_line_start (con_res_id, line_id, start_time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- System-parameter versions
-- ---------------------------------------------------------------------------

-- One row per system-parameters version. version_type is read and written by
-- index: 1 active, 2 the previously active version, 3 older. Names are unique
-- and matched exactly; the store of a version checks them before it writes.
CREATE TABLE IF NOT EXISTS system_parameters_versions (
  sys_params_version               SMALLINT UNSIGNED NOT NULL,
  version_creation_time            DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  user_id                          SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  QOS_audioTOS                     TINYINT UNSIGNED NOT NULL DEFAULT 0,
  QOS_cmdTOS                       TINYINT UNSIGNED NOT NULL DEFAULT 0,
  version_type                     ENUM('Active','Standby','Regular') NOT NULL DEFAULT 'Regular',
  version_name                     VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  version_description              VARCHAR(255) NOT NULL DEFAULT '',
  bsi_rtcp_keepalive_interval      SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  bsi_rtcp_keepalive_timeout       SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  rtp_dtmf_payload_type_flag       TINYINT UNSIGNED NOT NULL DEFAULT 0,
  rtp_dtmf_payload_type            TINYINT UNSIGNED NOT NULL DEFAULT 0,
  dns_enabled                      TINYINT UNSIGNED NOT NULL DEFAULT 0,
  dns_server_ip1                   VARCHAR(15) NULL DEFAULT NULL,
  dns_server_ip2                   VARCHAR(15) NULL DEFAULT NULL,
  discon_swonly_no_answer_timeout  TINYINT UNSIGNED NOT NULL DEFAULT 0,
  discon_gu_no_answer_ping         TINYINT UNSIGNED NOT NULL DEFAULT 0,
  discon_gu_no_answer_ping_timeout SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  audio_port                       SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  data_port                        SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  sntp_flag                        TINYINT UNSIGNED NOT NULL DEFAULT 0,
  tsg_retry_constant               TINYINT UNSIGNED NOT NULL DEFAULT 0,
  tsg_limited_patience_sec         TINYINT UNSIGNED NOT NULL DEFAULT 0,
  talk_extend_time                 SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (sys_params_version),
  UNIQUE KEY version_name (version_name),
  KEY version_type (version_type)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Rotating id sequences, one row per sequence: table_index is the last id
-- handed out. The rows are seeded; the code only reads and updates them.
CREATE TABLE IF NOT EXISTS table_rotate_index (
  table_name  VARCHAR(64) NOT NULL,
  table_index INT NOT NULL DEFAULT 0,
  PRIMARY KEY (table_name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The sites of each version: regional sites (site_id = region_id, below 2000)
-- and the main (2000) and secondary (2001) system sites. A site id and a site
-- name occur once per version (ERROR_DUPLICATE_REGION_SITES). No foreign key
-- to the version: a store writes these rows before the version row.
CREATE TABLE IF NOT EXISTS wexl_system_sites (
  sys_params_version SMALLINT UNSIGNED NOT NULL,
  site_id            INT UNSIGNED NOT NULL,
  site_name          VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  sip_proxy_ip       VARCHAR(64) NOT NULL DEFAULT '0.0.0.0',   -- '0.0.0.0': no proxy
  sip_proxy_port     SMALLINT UNSIGNED NOT NULL DEFAULT 5060,
  latitude           DOUBLE NOT NULL DEFAULT 0,
  longitude          DOUBLE NOT NULL DEFAULT 0,
  dns_name           VARCHAR(64) NOT NULL DEFAULT '',
  PRIMARY KEY (sys_params_version, site_id),
  UNIQUE KEY version_site_name (sys_params_version, site_name),
  KEY sip_proxy_ip (sip_proxy_ip)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The two servers of the pair in each version: site 2000 main, 2001 secondary.
-- omc_server_status is written by index: 1 standby, 2 active (site mode + 1).
-- last_switch_time: when the server last became active; the zero date: never.
CREATE TABLE IF NOT EXISTS omc_server_sites (
  site_id            INT UNSIGNED NOT NULL,
  sys_params_version SMALLINT UNSIGNED NOT NULL,
  omc_server_ip      VARCHAR(15) NULL DEFAULT '0.0.0.0',
  omc_server_port    SMALLINT UNSIGNED NOT NULL DEFAULT 5062,
  omc_server_status  ENUM('Idle','Active') NOT NULL DEFAULT 'Idle',
  last_switch_time   DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  dns_name           VARCHAR(64) NOT NULL DEFAULT '',
  sntp_ip            VARCHAR(15) NULL DEFAULT '0.0.0.0',        -- '0.0.0.0': none
  PRIMARY KEY (sys_params_version, site_id),
  KEY omc_server_ip (omc_server_ip)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The nine SIP timer intervals of a version, one row per version; each holds
-- the full unsigned 32-bit range.
CREATE TABLE IF NOT EXISTS system_sip_timer (
  sip_timer_info_id             INT UNSIGNED NOT NULL AUTO_INCREMENT,
  sys_params_version            SMALLINT UNSIGNED NOT NULL,
  first_retransmit_intrv        INT UNSIGNED NOT NULL DEFAULT 0,
  max_retransmit_intrv          INT UNSIGNED NOT NULL DEFAULT 0,
  resp_tm_intrv                 INT UNSIGNED NOT NULL DEFAULT 0,
  resp_tm_after_prov_resp_intrv INT UNSIGNED NOT NULL DEFAULT 0,
  resp_tm_after_ring_resp_intrv INT UNSIGNED NOT NULL DEFAULT 0,
  live_after_intrv_invite       INT UNSIGNED NOT NULL DEFAULT 0,
  live_after_completed_intrv    INT UNSIGNED NOT NULL DEFAULT 0,
  max_live_intrv                INT UNSIGNED NOT NULL DEFAULT 0,
  live_after_confirmed_intrv    INT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (sip_timer_info_id),
  UNIQUE KEY sys_params_version (sys_params_version)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Session format and frame duration per version and session type (1 intercom,
-- 2 radio, 3 conference, 4 and 5 further types). Wider than a byte: the
-- readers keep the low byte.
CREATE TABLE IF NOT EXISTS system_session_parm (
  sys_params_version SMALLINT UNSIGNED NOT NULL,
  sessionType        TINYINT UNSIGNED NOT NULL,
  session_format     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  frame_duration     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (sys_params_version, sessionType)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
