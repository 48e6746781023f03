-- The database of the operations-and-maintenance server: every table that the
-- server and the configuration tool read or write. InnoDB throughout.
-- A new installation loads it (scripts/run for a database not made yet,
-- scripts/test); an existing database is brought to this schema by the
-- numbered changes of server/wexlMySql/core/schemaVersion.cpp, which make the
-- tables it lacks with the statements of this file. Safe to load again.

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
  last_modify        TIMESTAMP    NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,  -- changed-since reports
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
  -- Keep-alive of the link to the peer server, in seconds and probes: a dead
  -- link is closed after idle + interval * count seconds.
  link_keepalive_idle     INT NOT NULL DEFAULT 5,
  link_keepalive_interval INT NOT NULL DEFAULT 2,
  link_keepalive_count    INT NOT NULL DEFAULT 3,
  -- Unwritten output one connection may hold (kB) before it is closed as a
  -- peer that does not read.
  max_queued_output_kb    INT NOT NULL DEFAULT 4096,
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
-- Territory: state -> region -> county -> PSAP, and the flat organizations
-- ---------------------------------------------------------------------------
-- Ids are unsigned 16-bit. An insert with id 0 takes the next auto-increment
-- id; an id given explicitly comes from the removed-id pool below. Names are
-- unique per table and matched exactly (1062 -> duplicate location name). A
-- parent that does not exist is refused with 1452 (no referenced territory)
-- and a row that something still refers to cannot be deleted (1451, in use).
-- user_id: the user who last added or changed the row. last_modify drives the
-- changed-since reports, so every change moves it.

CREATE TABLE IF NOT EXISTS organization (
  org_id      SMALLINT UNSIGNED NOT NULL AUTO_INCREMENT,
  org_name    VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  user_id     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  last_modify TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (org_id),
  UNIQUE KEY org_name (org_name),
  KEY last_modify (last_modify)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS region (
  region_id   SMALLINT UNSIGNED NOT NULL AUTO_INCREMENT,
  region_name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  state_id    SMALLINT UNSIGNED NOT NULL,
  user_id     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  last_modify TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (region_id),
  UNIQUE KEY region_name (region_name),
  KEY state_id (state_id),
  KEY last_modify (last_modify),
  CONSTRAINT region_state FOREIGN KEY (state_id) REFERENCES state (state_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS county (
  county_id   SMALLINT UNSIGNED NOT NULL AUTO_INCREMENT,
  county_name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  region_id   SMALLINT UNSIGNED NOT NULL,
  user_id     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  last_modify TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (county_id),
  UNIQUE KEY county_name (county_name),
  KEY region_id (region_id),
  KEY last_modify (last_modify),
  CONSTRAINT county_region FOREIGN KEY (region_id) REFERENCES region (region_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- latitude/longitude in degrees; bandwidth is the message's byte times 64
-- (NULL: never set).
CREATE TABLE IF NOT EXISTS psap (
  psap_id     SMALLINT UNSIGNED NOT NULL AUTO_INCREMENT,
  psap_name   VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  county_id   SMALLINT UNSIGNED NOT NULL,
  latitude    DOUBLE NOT NULL DEFAULT 0,
  longitude   DOUBLE NOT NULL DEFAULT 0,
  bandwidth   INT UNSIGNED NULL DEFAULT NULL,
  user_id     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  last_modify TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (psap_id),
  UNIQUE KEY psap_name (psap_name),
  KEY county_id (county_id),
  KEY last_modify (last_modify),
  CONSTRAINT psap_county FOREIGN KEY (county_id) REFERENCES county (county_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The removed-id pool: one row per deleted id not yet handed out again. New
-- entries take the lowest rem_id first; remove_time drives the removed-since
-- reports. user_id: the user who removed the id. One such table per
-- territory kind, all of the same layout.
CREATE TABLE IF NOT EXISTS removed_organization (
  rem_id      SMALLINT UNSIGNED NOT NULL,
  remove_time TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  user_id     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (rem_id),
  KEY remove_time (remove_time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS removed_region LIKE removed_organization;

CREATE TABLE IF NOT EXISTS removed_county LIKE removed_organization;

CREATE TABLE IF NOT EXISTS removed_psap LIKE removed_organization;

-- Gateway cards: the columns the territory code reads and moves. A card's PSAP
-- and organization must exist, and keep that PSAP or organization in use.
-- card_ip is the dotted IPv4 text (NULL: unknown). card_hw_type is written and
-- read by index (hardware-type code + 1); a configured card that no gateway has
-- reported yet has index 1. net_sub_area is the host's reading of the subnet
-- word as it lies in memory in network order.
CREATE TABLE IF NOT EXISTS wexl_card (
  card_id         SMALLINT UNSIGNED NOT NULL,
  card_ip         VARCHAR(15) NULL DEFAULT NULL,
  card_name       VARCHAR(32) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL DEFAULT NULL,
  card_hw_type    ENUM('hw_0','hw_1','hw_2','hw_3','hw_4','hw_5','hw_6','hw_7','hw_8','hw_9','hw_10',
                       'hw_11','hw_12','hw_13','hw_14','hw_15') NOT NULL DEFAULT 'hw_0',
  net_sub_area    INT UNSIGNED NOT NULL DEFAULT 0,
  -- The address an operator gave the card (configuration tool); card_ip is
  -- where it last registered from. Only a card registered from this address
  -- is given the file-transfer login and audio keys, and only its messages
  -- change its stored configuration.
  confirmed_ip    VARCHAR(15) NULL DEFAULT NULL,
  psap_id         SMALLINT UNSIGNED NOT NULL,
  organization_id SMALLINT UNSIGNED NOT NULL,
  user_id         SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  last_modify     TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (card_id),
  KEY psap_id (psap_id),
  KEY organization_id (organization_id),
  KEY card_ip (card_ip),
  CONSTRAINT wexl_card_psap FOREIGN KEY (psap_id) REFERENCES psap (psap_id),
  CONSTRAINT wexl_card_organization FOREIGN KEY (organization_id) REFERENCES organization (org_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- Users and client registrations
-- ---------------------------------------------------------------------------

-- System users. user_type is read and written by ENUM index (0-based type + 1;
-- index 1 is the state administrator); the labels carry no meaning.
-- user_password is the stored secret form of the password (with an IV of its
-- own, so compared after decryption, never as stored text). last_modify is set
-- explicitly by add/modify only, so that a login or logout does not move it.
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

-- Groups join users and resources. A group that users or resources still
-- belong to cannot be deleted (1451); a missing group is refused (1452).
CREATE TABLE IF NOT EXISTS wexl_group (
  group_id    INT UNSIGNED NOT NULL AUTO_INCREMENT,
  group_name  VARCHAR(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  PRIMARY KEY (group_id),
  UNIQUE KEY group_name (group_name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- BSI systems: the columns the user writers refer to; the device layer owns the rest.
CREATE TABLE IF NOT EXISTS bsi_systems (
  bsi_id      INT NOT NULL AUTO_INCREMENT,
  bsi_name    VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  sbc_ip      VARCHAR(15) NOT NULL DEFAULT '0.0.0.0',
  sbc_port    INT NOT NULL DEFAULT 0,
  user_id     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  last_modify DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  PRIMARY KEY (bsi_id),
  UNIQUE KEY bsi_name (bsi_name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Resources of the gateway cards: the columns the gateway access check reads.
-- res_type is written by index: 1 R_GU, 2 WS_GU, 10 VOTER (3 to 9 are kinds
-- the device layer names). voter_radio_system_topology is written by index
-- (topology byte + 1) for voters; other resources keep index 1.
CREATE TABLE IF NOT EXISTS res_element (
  res_id        SMALLINT UNSIGNED NOT NULL,
  res_name      VARCHAR(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  res_type      ENUM('R_GU','WS_GU','type_3','type_4','type_5','type_6','type_7','type_8','type_9',
                     'VOTER') NOT NULL DEFAULT 'R_GU',
  card_id       SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  user_id       SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  sip_phone_num VARCHAR(20) NOT NULL DEFAULT '',
  bsi_enabled   TINYINT UNSIGNED NOT NULL DEFAULT 0,
  voter_radio_system_topology ENUM('v0','v1','v2','v3','v4','v5','v6','v7','v8','v9','v10','v11','v12','v13',
                                   'v14','v15') NOT NULL DEFAULT 'v0',
  last_modify   TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (res_id),
  UNIQUE KEY res_name (res_name),
  KEY card_id (card_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Group membership of resources, columns in this order (rows are inserted by
-- position). No key to res_element: resource deletions remove the resource
-- and its memberships in either order.
CREATE TABLE IF NOT EXISTS res_groups (
  resource_id SMALLINT UNSIGNED NOT NULL,
  last_modify DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  group_id    INT UNSIGNED NOT NULL,
  UNIQUE KEY resource_group (resource_id, group_id),
  KEY group_id (group_id),
  CONSTRAINT res_groups_group FOREIGN KEY (group_id) REFERENCES wexl_group (group_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The VOZO configuration each console card last acknowledged, and the
-- lock-out settings of a configuration (the columns the login check reads;
-- the configuration layer owns the rest).
CREATE TABLE IF NOT EXISTS vozo_conf_version_per_client (
  card_id      SMALLINT UNSIGNED NOT NULL,
  vozo_conf_id INT NOT NULL,
  PRIMARY KEY (card_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_login_data (
  vozo_conf_id          INT NOT NULL,
  login_attempts_number TINYINT NOT NULL DEFAULT 3,    -- failed logins allowed
  error_lock_timeout    TINYINT NOT NULL DEFAULT 5,    -- lock time in minutes
  -- The rest of the configuration's login settings (the configuration layer's);
  -- the default password is stored under the installation's key with its IV.
  authentication_flag   TINYINT NOT NULL DEFAULT 0,
  auto_lock_timeout     TINYINT NOT NULL DEFAULT 0,
  default_username      VARBINARY(16) NOT NULL DEFAULT '',
  default_password      VARBINARY(96) NOT NULL DEFAULT '',
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Rows that belong to one user: deleting the user deletes them (the user
-- deletion removes the user row first). user_info.psap_id and organization_id
-- are 0 for "none" (the seeded state administrator has neither); the invisible
-- psap_ref and org_ref carry NULL for 0, so that a PSAP or organization that
-- does not exist is refused (1452) and one that a user still names cannot be
-- deleted (1451), while readers keep seeing 0.
CREATE TABLE IF NOT EXISTS user_info (
  user_id         SMALLINT UNSIGNED NOT NULL,
  user_full_name  VARCHAR(40) NOT NULL DEFAULT '',
  psap_id         SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  organization_id SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  email           VARCHAR(40) NOT NULL DEFAULT '',
  phone_num1      VARCHAR(20) NOT NULL DEFAULT '',
  phone_num2      VARCHAR(20) NOT NULL DEFAULT '',
  psap_ref        SMALLINT UNSIGNED AS (NULLIF(psap_id, 0)) STORED INVISIBLE,
  org_ref         SMALLINT UNSIGNED AS (NULLIF(organization_id, 0)) STORED INVISIBLE,
  PRIMARY KEY (user_id),
  KEY psap_id (psap_id),
  KEY organization_id (organization_id),
  CONSTRAINT user_info_user FOREIGN KEY (user_id) REFERENCES user (user_id) ON DELETE CASCADE,
  CONSTRAINT user_info_psap FOREIGN KEY (psap_ref) REFERENCES psap (psap_id),
  CONSTRAINT user_info_organization FOREIGN KEY (org_ref) REFERENCES organization (org_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- user_priv is read and written by ENUM index (0-based privilege + 1).
CREATE TABLE IF NOT EXISTS user_groups (
  user_id     SMALLINT UNSIGNED NOT NULL,
  group_id    INT UNSIGNED NOT NULL,
  user_priv   ENUM('priv_0','priv_1','priv_2','priv_3','priv_4','priv_5','priv_6','priv_7',
                   'priv_8','priv_9') NOT NULL DEFAULT 'priv_0',
  last_modify DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  UNIQUE KEY user_group (user_id, group_id),
  KEY group_id (group_id),
  CONSTRAINT user_groups_user FOREIGN KEY (user_id) REFERENCES user (user_id) ON DELETE CASCADE,
  CONSTRAINT user_groups_group FOREIGN KEY (group_id) REFERENCES wexl_group (group_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS user_bsi_system (
  user_id     SMALLINT UNSIGNED NOT NULL,
  bsi_sys_id  INT NOT NULL,
  last_modify DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  KEY user_id (user_id),
  KEY bsi_sys_id (bsi_sys_id),
  CONSTRAINT user_bsi_system_user FOREIGN KEY (user_id) REFERENCES user (user_id) ON DELETE CASCADE,
  CONSTRAINT user_bsi_system_bsi FOREIGN KEY (bsi_sys_id) REFERENCES bsi_systems (bsi_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Password history: the stored forms of a user's last passwords.
CREATE TABLE IF NOT EXISTS user_password (
  user_id       SMALLINT UNSIGNED NOT NULL,
  user_password VARBINARY(256) NOT NULL,
  update_time   DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  KEY user_time (user_id, update_time),
  CONSTRAINT user_password_user FOREIGN KEY (user_id) REFERENCES user (user_id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The encrypted passwords of the system's own accounts, one row per account
-- name and type (1 database account, 2 system user); written by replacing.
CREATE TABLE IF NOT EXISTS vault (
  user_name     VARCHAR(32) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  user_type     TINYINT UNSIGNED NOT NULL,
  user_password VARBINARY(256) NOT NULL,
  PRIMARY KEY (user_name, user_type)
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

-- Mobile numbers allowed to send SMS commands; administered outside the system.
CREATE TABLE IF NOT EXISTS sms_authorized_mobiles (
  mobile_phone_number VARCHAR(32) NOT NULL,
  PRIMARY KEY (mobile_phone_number)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The SMS login of a mobile number: at most one per number, replaced by the
-- next login and removed once idle for longer than the SMS window.
CREATE TABLE IF NOT EXISTS sms_registration (
  mobile_phone_number VARCHAR(32) NOT NULL,
  user_id             SMALLINT UNSIGNED NOT NULL,
  last_action_at      DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (mobile_phone_number),
  KEY user_id (user_id),
  CONSTRAINT sms_registration_user FOREIGN KEY (user_id) REFERENCES user (user_id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Audio and network profile of a software-only dispatch position, one row per
-- user. A first login writes only user_id, version, revision and time; the
-- other columns then take these defaults, which are the values that login's
-- reply carries, so the second login reports what the first one did.
CREATE TABLE IF NOT EXISTS sw_only_user_profile (
  user_id                   SMALLINT UNSIGNED NOT NULL,
  db_version                SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  db_revision               SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  db_last_modified          DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  wan_jitter                SMALLINT UNSIGNED NOT NULL DEFAULT 100,
  lan_jitter                SMALLINT UNSIGNED NOT NULL DEFAULT 50,
  ws_bsi                    TINYINT UNSIGNED NOT NULL DEFAULT 0,
  ws_audio_recognition_mode TINYINT UNSIGNED NOT NULL DEFAULT 1,
  voice_threshold           SMALLINT UNSIGNED NOT NULL DEFAULT 40,
  silence_ms                SMALLINT UNSIGNED NOT NULL DEFAULT 1000,
  mic_on_flag               TINYINT UNSIGNED NOT NULL DEFAULT 0,
  standalone_mode           TINYINT UNSIGNED NOT NULL DEFAULT 0,
  connect_through_omc       TINYINT UNSIGNED NOT NULL DEFAULT 1,
  connect_through_sip       TINYINT UNSIGNED NOT NULL DEFAULT 1,
  PRIMARY KEY (user_id),
  CONSTRAINT sw_only_user_profile_user FOREIGN KEY (user_id) REFERENCES user (user_id) ON DELETE CASCADE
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
  -- The card whose report created the row (NULL: the monitor or a site made
  -- it): a card creates at most as many rows as it has proxies.
  reported_by_card        SMALLINT UNSIGNED NULL DEFAULT NULL,
  PRIMARY KEY (sip_proxy_ip),
  KEY reported_by_card (reported_by_card)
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

-- Links of radios to voters: one row per (voter, radio). A radio may be linked
-- to more than one voter. type is written by index (type byte + 1).
CREATE TABLE IF NOT EXISTS voter_res (
  voter_id               SMALLINT UNSIGNED NOT NULL,
  res_id                 SMALLINT UNSIGNED NOT NULL,
  type                   ENUM('v0','v1','v2','v3','v4','v5','v6','v7','v8','v9','v10','v11','v12','v13','v14',
                              'v15') NOT NULL DEFAULT 'v0',
  broadcast              INT NOT NULL DEFAULT 0,
  modified_at            DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  rx_related_transmitter SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  KEY voter_id (voter_id),
  KEY res_id (res_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Logical indexes of a resource with their aliases, one row per index:
-- inserting an existing pair is refused (1062). A row for a resource that
-- does not exist is refused (1452); the rows go with their resource.
CREATE TABLE IF NOT EXISTS res_element_logical (
  res_id        SMALLINT UNSIGNED NOT NULL,
  logical_index INT UNSIGNED NOT NULL DEFAULT 0,
  logical_alias VARCHAR(32) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  UNIQUE KEY res_index (res_id, logical_index),
  KEY res_id (res_id),
  CONSTRAINT res_element_logical_res FOREIGN KEY (res_id) REFERENCES res_element (res_id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The audio format a card reported for one session type (2: radio call); one
-- row per card. No foreign key: the card deletion removes it in any order.
CREATE TABLE IF NOT EXISTS card_session_parm (
  card_id        SMALLINT UNSIGNED NOT NULL,
  sessionType    INT NOT NULL DEFAULT 2,
  session_format TINYINT UNSIGNED NOT NULL DEFAULT 0,
  frame_duration TINYINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (card_id)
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

-- ---------------------------------------------------------------------------
-- Alarms
-- ---------------------------------------------------------------------------

-- One row per stored alarm, the alarm history of the OMC clients. Level and
-- source are written and read by ENUM index (1-based: level + 1, source + 1).
-- Trimmed oldest first by alarm_time.
CREATE TABLE IF NOT EXISTS wexl_alarms (
  alarm_id          INT UNSIGNED NOT NULL AUTO_INCREMENT,
  psap_id           SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  organization_id   SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  alarm_type        SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  alarm_description VARCHAR(255) NOT NULL DEFAULT '',
  card_id           SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  alarm_level       ENUM('Error','Warning','Notification') NOT NULL DEFAULT 'Notification',
  alarm_source      ENUM('Board','Resource','SIP','OMC','DA','ACP','WMS') NOT NULL DEFAULT 'Board',
  res_id            SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  alarm_time        DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (alarm_id),
  KEY alarm_time (alarm_time),
  KEY card_id (card_id),
  KEY psap_id (psap_id),
  KEY organization_id (organization_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- Software releases, the audio encryption key and the language pack
-- ---------------------------------------------------------------------------

-- Installed gateway releases, one row per release directory under
-- /home/wexl/versions/. version_type is compared and written by index: 1 Active,
-- 2 Standby, 3 Regular (a new release is Regular); text comparisons with it are
-- case-insensitive. At most 10 rows (the insert counts them first).
CREATE TABLE IF NOT EXISTS wexl_versions (
  version_name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  version_type ENUM('Active','Standby','Regular') NOT NULL DEFAULT 'Regular',
  load_date    DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  user_id      SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  description  VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (version_name),
  KEY version_type (version_type)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Installed dispatch-application releases (/home/wexl/da_versions/), as above
-- plus the installing user's name.
CREATE TABLE IF NOT EXISTS wexl_da_versions (
  version_name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  version_type ENUM('Active','Standby','Regular') NOT NULL DEFAULT 'Regular',
  load_date    DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  user_id      SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  user_name    VARCHAR(32) NOT NULL DEFAULT '',
  description  VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (version_name),
  KEY version_type (version_type)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Audio encryption keys: ids 1-100 rotate; id 0 is the key that turns
-- encryption off. audio_enc_key is the AES text of the key and its NUL (never
-- the clear key). audio_key_type by index: 1 active, 2 previously active,
-- 3 older. expiration_date is NULL where FROM_UNIXTIME gives no date.
CREATE TABLE IF NOT EXISTS audio_encryption_key (
  audio_enc_key_id SMALLINT UNSIGNED NOT NULL,
  audio_enc_key    VARBINARY(128) NOT NULL DEFAULT '',
  audio_key_type   ENUM('Active','Previous','Older') NOT NULL DEFAULT 'Older',
  user_id          SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  install_date     DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  expiration_date  DATETIME NULL DEFAULT NULL,
  PRIMARY KEY (audio_enc_key_id),
  KEY audio_key_type (audio_key_type)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The language pack installed on the server: at most one row (its writer
-- deletes every row first). version is read as one byte, the language code
-- (its low 16 bits in the file records) as stored in the pack. file_id is
-- never written by the server: it keeps the language-pack file id 6.
CREATE TABLE IF NOT EXISTS vozo_languages_pack (
  language_id         INT UNSIGNED NOT NULL,
  version             INT NOT NULL DEFAULT 0,
  language            VARCHAR(32) NOT NULL DEFAULT '',
  user_name           VARCHAR(16) NOT NULL DEFAULT '',
  install_modify_date DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  file_id             INT NOT NULL DEFAULT 6,
  PRIMARY KEY (language_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- Software-only gateway id pool
-- ---------------------------------------------------------------------------

-- One row per pool id (provisioned; the server never inserts or deletes one).
-- A held id is the card id and the resource id of its position, so pool ids
-- are 4096 and above. Never used: user_id 0 and both dates zero; held:
-- start_at set, end_at zero; released: start_at zero, end_at the release time.
CREATE TABLE IF NOT EXISTS sw_only_res_id (
  res_id   SMALLINT UNSIGNED NOT NULL,
  user_id  INT UNSIGNED NOT NULL DEFAULT 0,
  socket   INT NOT NULL DEFAULT 0,
  sub_type INT NOT NULL DEFAULT 0,
  start_at DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  end_at   DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  PRIMARY KEY (res_id),
  KEY user_socket (user_id, socket),
  KEY end_at (end_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- Counted history tables: gateway bandwidth, performance, talk paths, system
-- log, BSI connections
-- ---------------------------------------------------------------------------
-- Each is counted at start-up and trimmed oldest first (2000 rows a time) by
-- its time column once its counter passes the alarms limit.

-- One row per bandwidth usage report of a gateway card.
CREATE TABLE IF NOT EXISTS wexl_gu_bandwidth_usage (
  card_id             SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  sector_netmask      VARCHAR(15) NOT NULL DEFAULT '',      -- dotted text (INET_NTOA)
  sector_max_bps_sent INT UNSIGNED NOT NULL DEFAULT 0,
  sector_avg_bps_sent INT UNSIGNED NOT NULL DEFAULT 0,
  report_time         DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY report_time (report_time),
  KEY card_id (card_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One row per statistics write of the performance monitor: operation counts,
-- average milliseconds of the passed operations, CPU and memory figures.
CREATE TABLE IF NOT EXISTS performance_monitor (
  connect_pass                BIGINT UNSIGNED NOT NULL DEFAULT 0,
  connect_fail                BIGINT UNSIGNED NOT NULL DEFAULT 0,
  connect_avg_processing      DOUBLE NOT NULL DEFAULT 0,
  discon_pass                 BIGINT UNSIGNED NOT NULL DEFAULT 0,
  discon_fail                 BIGINT UNSIGNED NOT NULL DEFAULT 0,
  discon_avg_processing       DOUBLE NOT NULL DEFAULT 0,
  login_pass                  BIGINT UNSIGNED NOT NULL DEFAULT 0,
  login_fail                  BIGINT UNSIGNED NOT NULL DEFAULT 0,
  login_avg_processing        DOUBLE NOT NULL DEFAULT 0,
  logout_pass                 BIGINT UNSIGNED NOT NULL DEFAULT 0,
  logout_avg_processing       DOUBLE NOT NULL DEFAULT 0,
  create_conference_pass      BIGINT UNSIGNED NOT NULL DEFAULT 0,
  create_conference_fail      BIGINT UNSIGNED NOT NULL DEFAULT 0,
  create_conf_avg_processing  DOUBLE NOT NULL DEFAULT 0,
  destroy_conference          BIGINT UNSIGNED NOT NULL DEFAULT 0,
  destroy_conf_avg_processing DOUBLE NOT NULL DEFAULT 0,
  add_res_2_conf              BIGINT UNSIGNED NOT NULL DEFAULT 0,
  add_res_2_conf_fail         BIGINT UNSIGNED NOT NULL DEFAULT 0,
  total_cpu                   DOUBLE NOT NULL DEFAULT 0,
  omc_cpu                     DOUBLE NOT NULL DEFAULT 0,
  total_mem                   DOUBLE NOT NULL DEFAULT 0,
  omc_mem                     DOUBLE NOT NULL DEFAULT 0,
  time                        DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY time (time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One row per change of activity: current talk paths of each kind and the
-- ones that ended since the previous row.
CREATE TABLE IF NOT EXISTS active_talkpath_statistics (
  time                      DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  da2radio                  INT NOT NULL DEFAULT 0,
  radio2radio               INT NOT NULL DEFAULT 0,
  da2da                     INT NOT NULL DEFAULT 0,
  conference                INT NOT NULL DEFAULT 0,
  da2radioDisconnections    INT NOT NULL DEFAULT 0,
  radio2radioDisconnections INT NOT NULL DEFAULT 0,
  da2daDisconnections       INT NOT NULL DEFAULT 0,
  conferenceDisconnections  INT NOT NULL DEFAULT 0,
  bsi                       INT NOT NULL DEFAULT 0,
  bsiDisconnections         INT NOT NULL DEFAULT 0,
  KEY time (time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- System log lines kept in the database. The server only counts the rows.
CREATE TABLE IF NOT EXISTS sys_log (
  id   INT UNSIGNED NOT NULL AUTO_INCREMENT,
  time DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  text VARCHAR(512) NOT NULL DEFAULT '',
  PRIMARY KEY (id),
  KEY time (time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Live BSI connections: one per resource line, joined to an external resource
-- by its URI. A second row for the same resource and line is refused (1062).
CREATE TABLE IF NOT EXISTS bsi_connections (
  res_id            SMALLINT UNSIGNED NOT NULL,
  res_logical_index TINYINT UNSIGNED NOT NULL DEFAULT 0,
  resource_uri      VARCHAR(1024) NOT NULL DEFAULT '',
  created_at        DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  creator_user_id   SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  line_ix           TINYINT UNSIGNED NOT NULL DEFAULT 0,
  UNIQUE KEY res_line (res_id, line_ix)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Ended BSI connections. Exactly these eight columns in this order: rows are
-- copied from bsi_connections by position, the end time and the ending user
-- placed before line_ix.
CREATE TABLE IF NOT EXISTS bsi_connection_history (
  res_id             SMALLINT UNSIGNED NOT NULL,
  res_logical_index  TINYINT UNSIGNED NOT NULL DEFAULT 0,
  resource_uri       VARCHAR(1024) NOT NULL DEFAULT '',
  created_at         DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  creator_user_id    SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  disconnected_at    DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  disconnect_user_id SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  line_ix            TINYINT UNSIGNED NOT NULL DEFAULT 0,
  KEY created_at (created_at),
  KEY disconnected_at (disconnected_at),
  KEY res_line (res_id, line_ix)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Direct phone-to-radio (RTP) links of a phone resource line: one per resource,
-- logical index and line (a second one is refused with 1062).
CREATE TABLE IF NOT EXISTS pstn_to_radio_connection (
  res_id         SMALLINT UNSIGNED NOT NULL,
  res_lgcl_index INT NOT NULL DEFAULT 0,
  line_ix        INT NOT NULL DEFAULT 0,
  call_id        VARCHAR(64) NOT NULL DEFAULT '',
  phone_num      VARCHAR(32) NOT NULL DEFAULT '',
  created_by     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  created_at     DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  PRIMARY KEY (res_id, res_lgcl_index, line_ix)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Ended phone-to-radio links. Exactly these columns in this order: rows are
-- copied from pstn_to_radio_connection by position, then the ending user and
-- the end. Not counted, never trimmed.
CREATE TABLE IF NOT EXISTS pstn_to_radio_connection_history (
  res_id          SMALLINT UNSIGNED NOT NULL,
  res_lgcl_index  INT NOT NULL DEFAULT 0,
  line_ix         INT NOT NULL DEFAULT 0,
  call_id         VARCHAR(64) NOT NULL DEFAULT '',
  phone_num       VARCHAR(32) NOT NULL DEFAULT '',
  created_by      SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  created_at      DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  disconnected_by SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  disconnected_at DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  KEY res_line_created (res_id, line_ix, created_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- Freed group ids, removed resources and voter links, installed card versions
-- ---------------------------------------------------------------------------

-- Freed group ids: one row per deleted group's id not yet handed out again.
-- A new group takes the lowest rem_id; remove_time drives the removed-since
-- list; user_id: the user who removed it.
CREATE TABLE IF NOT EXISTS removed_group (
  rem_id      INT UNSIGNED NOT NULL,
  remove_time TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  user_id     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (rem_id),
  KEY remove_time (remove_time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Ids of deleted resources, columns in this order (rows are inserted by
-- position): one row per id, a later removal refreshes its time and user.
CREATE TABLE IF NOT EXISTS removed_res_element (
  rem_id      SMALLINT UNSIGNED NOT NULL,
  user_id     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  remove_time TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (rem_id),
  KEY remove_time (remove_time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Radios taken off voters (voter, radio, when), columns in this order (rows
-- are inserted by position).
CREATE TABLE IF NOT EXISTS removed_voter_res (
  voter_id   SMALLINT UNSIGNED NOT NULL,
  res_id     SMALLINT UNSIGNED NOT NULL,
  removed_at DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  KEY voter_res (voter_id, res_id),
  KEY removed_at (removed_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- What each card has installed: at most one row per card. NULL: not known.
CREATE TABLE IF NOT EXISTS wexl_card_versions (
  card_id                   SMALLINT UNSIGNED NOT NULL,
  audio_enc_key_id          INT NULL DEFAULT NULL,
  system_parms_key_id       INT NULL DEFAULT NULL,
  sw_ver_name               VARCHAR(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL DEFAULT NULL,
  sw_ver_install_date       DATETIME NULL DEFAULT NULL,
  system_parms_install_date DATETIME NULL DEFAULT NULL,
  sw_da_ver_name            VARCHAR(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL DEFAULT NULL,
  sw_da_ver_install_date    DATETIME NULL DEFAULT NULL,
  speed_dial_version_id     INT NULL DEFAULT NULL,
  speed_dial_install_date   DATETIME NULL DEFAULT NULL,
  radio_alias_db_ver_id     INT NULL DEFAULT NULL,
  PRIMARY KEY (card_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- Gateway cards: reported software versions; tables the resource deletion clears
-- ---------------------------------------------------------------------------

-- The software versions a device request carries for its card, one row per
-- card (a second insert is refused, 1062, and becomes an update). The texts
-- are stored as they come; no card operation deletes the row.
CREATE TABLE IF NOT EXISTS card_versions (
  card_id     SMALLINT UNSIGNED NOT NULL,
  bsp_version VARCHAR(20) NOT NULL DEFAULT '',
  bsp_date    VARCHAR(32) NOT NULL DEFAULT '',
  app_version VARCHAR(20) NOT NULL DEFAULT '',
  app_date    VARCHAR(32) NOT NULL DEFAULT '',
  dsp_version VARCHAR(20) NOT NULL DEFAULT '',
  dsp_date    VARCHAR(32) NOT NULL DEFAULT '',
  last_modify TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (card_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- Resources: enumerations written by index (message byte + 1)
-- ---------------------------------------------------------------------------
-- An index past an ENUM's labels is stored as the empty value (index 0) and
-- reads back as 255, so these columns list a label for every byte a message
-- carries: 'v0' to 'v255' (indexes 1 to 256), built here once (an older
-- database gets the same lists by its migration); extending a list keeps the
-- stored indexes.
SET SESSION group_concat_max_len = 8192;
SET @byte_enum = (WITH RECURSIVE n (i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 255)
                  SELECT CONCAT('ENUM(', GROUP_CONCAT(CONCAT('''v', i, '''') ORDER BY i SEPARATOR ','),
                                ') NOT NULL DEFAULT ''v0''') FROM n);
SET @ddl = CONCAT('ALTER TABLE radio_details',
                  ' MODIFY radio_type ', @byte_enum, ', MODIFY radio_interface ', @byte_enum,
                  ', MODIFY radio_ptt_mode ', @byte_enum, ', MODIFY audio_recognition_mode ', @byte_enum,
                  ', MODIFY radio_rf_mode ', @byte_enum, ', MODIFY voter_mode ', @byte_enum);
PREPARE byte_enum_ddl FROM @ddl;
EXECUTE byte_enum_ddl;
DEALLOCATE PREPARE byte_enum_ddl;
SET @ddl = CONCAT('ALTER TABLE res_element MODIFY voter_radio_system_topology ', @byte_enum);
PREPARE byte_enum_ddl FROM @ddl;
EXECUTE byte_enum_ddl;
DEALLOCATE PREPARE byte_enum_ddl;

-- ---------------------------------------------------------------------------
-- Network tables: multicast proxies, segments, workstation neighbours, speed
-- dial, radio alias databases
-- ---------------------------------------------------------------------------
-- multicast_proxy_temp stages a table sent in parts; the live table is refilled
-- from it by "insert ... select *", so both keep the same columns in this order.
CREATE TABLE IF NOT EXISTS multicast_proxy (
  res_id            SMALLINT UNSIGNED NOT NULL,
  res_logical_index TINYINT UNSIGNED NOT NULL DEFAULT 0,
  mcast_group_ip    VARCHAR(15) NOT NULL DEFAULT '0.0.0.0',
  proxy_res_id      SMALLINT UNSIGNED NOT NULL,
  logger_flag       TINYINT UNSIGNED NOT NULL DEFAULT 0,
  KEY res_index (res_id, res_logical_index),
  KEY proxy_res_id (proxy_res_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS multicast_proxy_temp (
  res_id            SMALLINT UNSIGNED NOT NULL,
  res_logical_index TINYINT UNSIGNED NOT NULL DEFAULT 0,
  mcast_group_ip    VARCHAR(15) NOT NULL DEFAULT '0.0.0.0',
  proxy_res_id      SMALLINT UNSIGNED NOT NULL,
  logger_flag       TINYINT UNSIGNED NOT NULL DEFAULT 0,
  KEY proxy_res_id (proxy_res_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- Segments are stored as sent: no check of overlap or order.
CREATE TABLE IF NOT EXISTS network_segment (
  start_ip VARCHAR(15) NOT NULL,
  end_ip   VARCHAR(15) NOT NULL,
  name     VARCHAR(28) NOT NULL DEFAULT ''
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS ws_neighbours (
  ws_id           SMALLINT UNSIGNED NOT NULL,
  ws_neighbour_id SMALLINT UNSIGNED NOT NULL,
  KEY ws_id (ws_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- One target per speed-dial number; a PSTN entry has res_id 0.
CREATE TABLE IF NOT EXISTS res_speed_dial (
  speed_dial_num INT UNSIGNED NOT NULL,
  res_id         SMALLINT UNSIGNED NULL DEFAULT 0,
  pstn_phone_num VARCHAR(64) NOT NULL DEFAULT '',
  PRIMARY KEY (speed_dial_num)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- The current table's version; the id turns in table_rotate_index.
CREATE TABLE IF NOT EXISTS res_speed_dial_versions (
  version_id   SMALLINT UNSIGNED NOT NULL,
  version_date DATETIME NULL DEFAULT NULL,
  PRIMARY KEY (version_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- Installed alias database versions; an id still in use refuses an install
-- like a name taken.
CREATE TABLE IF NOT EXISTS radio_alias_db_versions (
  ver_id           SMALLINT UNSIGNED NOT NULL,
  ver_name         VARCHAR(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  ver_description  VARCHAR(128) NULL DEFAULT NULL,
  created_by       SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  last_modified_at DATETIME NOT NULL,
  hex_type_flag    TINYINT NOT NULL DEFAULT 0,
  radio_type       TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (ver_id),
  UNIQUE KEY ver_name (ver_name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS radio_active_alias_db (
  res_id          SMALLINT UNSIGNED NOT NULL,
  adbname         VARCHAR(80) NOT NULL DEFAULT '',
  file_time_stamp DATETIME NULL DEFAULT NULL,
  PRIMARY KEY (res_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- Voters: corrupt voter radios; link types written by index (type byte + 1)
-- ---------------------------------------------------------------------------

-- Radios a gateway reports under a voter that does not hold them. No key: a
-- card's rows are cleared before its report stores them again.
CREATE TABLE IF NOT EXISTS voter_res_corrupt (
  voter_id SMALLINT UNSIGNED NOT NULL,
  res_id   SMALLINT UNSIGNED NOT NULL,
  KEY res_id (res_id),
  KEY voter_id (voter_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

SET @ddl = CONCAT('ALTER TABLE voter_res MODIFY type ', @byte_enum);
PREPARE byte_enum_ddl FROM @ddl;
EXECUTE byte_enum_ddl;
DEALLOCATE PREPARE byte_enum_ddl;

-- ---------------------------------------------------------------------------
-- BSI: removed systems, external resources and their removals
-- ---------------------------------------------------------------------------

-- One row per removal of a system (user_id: who removed it).
CREATE TABLE IF NOT EXISTS bsi_removed_systems (
  bsi_id     INT NOT NULL,
  removed_at DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  user_id    SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  KEY removed_at (removed_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- External resources of the systems, named by URI. URIs compare exactly
-- (binary collation): 'sip:A' and 'sip:a' are two resources. No key to
-- bsi_systems: a system's removal records its resources after deleting it.
-- The unique keys over VARCHAR(1024) are hash keys; they still refuse a second
-- row with 1062.
CREATE TABLE IF NOT EXISTS bsi_resources (
  bsi_id       INT NOT NULL,
  resource_uri VARCHAR(1024) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  last_modify  DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  UNIQUE KEY bsi_uri (bsi_id, resource_uri),
  KEY last_modify (last_modify)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Removed resources, columns in this order (filled by position from
-- bsi_resources): one row per system and URI, a second is refused (1062).
CREATE TABLE IF NOT EXISTS bsi_removed_resources (
  bsi_id       INT NOT NULL,
  resource_uri VARCHAR(1024) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  removed_at   DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  UNIQUE KEY bsi_uri (bsi_id, resource_uri),
  KEY removed_at (removed_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------
-- VOZO configuration versions: the version row, its eleven child tables and
-- the three additional-language tables. Texts are VARBINARY so that 8-bit and
-- two-byte characters (NULs included) come back byte for byte; the default
-- password and the quit-button PIN hold ciphertext. No foreign keys: a removal
-- deletes the version row first.
-- ---------------------------------------------------------------------------
CREATE TABLE IF NOT EXISTS vozo_conf (
  vozo_conf_id INT NOT NULL AUTO_INCREMENT,
  version_name VARBINARY(20)  NOT NULL,
  version_desc VARBINARY(128) NOT NULL DEFAULT '',
  modified_at  DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  modified_by  INT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (vozo_conf_id),
  UNIQUE KEY version_name (version_name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_alet_auth (
  vozo_conf_id             INT NOT NULL,
  packet_loss_alert_meduim TINYINT NOT NULL DEFAULT 0,
  packet_loss_alert_high   TINYINT NOT NULL DEFAULT 0,
  cpu_usage_alert_meduim   TINYINT NOT NULL DEFAULT 0,
  cpu_usage_alert_high     TINYINT NOT NULL DEFAULT 0,
  turn_of_lcd_timeout      SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  time_zone                TINYINT NOT NULL DEFAULT 0,
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_emergency (
  vozo_conf_id INT NOT NULL,
  emer_mode    SMALLINT UNSIGNED NOT NULL DEFAULT 1,   -- the message's mode plus one
  emer_volume  TINYINT UNSIGNED NOT NULL DEFAULT 1,
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_show_componet (
  vozo_conf_id        INT NOT NULL,
  radio_leds_flag     TINYINT NOT NULL DEFAULT 0,
  volume_sliders_flag TINYINT NOT NULL DEFAULT 0,
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_soft_key (
  vozo_conf_id INT NOT NULL,
  button_ix    TINYINT UNSIGNED NOT NULL,
  button_id    TINYINT NOT NULL DEFAULT 0,
  button_text  VARBINARY(16) NOT NULL DEFAULT '',
  button_type  ENUM('VOZO','RADIO') NOT NULL,
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_local (
  vozo_conf_id         INT NOT NULL,
  turn_off_lcd_timeout SMALLINT UNSIGNED NOT NULL DEFAULT 65535,
  show_activity_log    TINYINT NOT NULL DEFAULT 0,
  effective_conn_flag  TINYINT NOT NULL DEFAULT 1,
  debug_level          TINYINT NOT NULL DEFAULT 0,
  qrv_revert_use_flag  TINYINT UNSIGNED NOT NULL DEFAULT 0,
  qrv_revert_timeout   SMALLINT UNSIGNED NOT NULL DEFAULT 5,
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_tetra_alias (
  vozo_conf_id            INT NOT NULL,
  table_index             TINYINT UNSIGNED NOT NULL,
  alias_name              VARBINARY(16) NOT NULL DEFAULT '',
  message                 VARBINARY(141) NOT NULL DEFAULT '',
  on_flag                 TINYINT UNSIGNED NOT NULL DEFAULT 0,
  isFindFolderOrFindGroup TINYINT UNSIGNED NOT NULL DEFAULT 0,
  alias_type              ENUM('SDS','STATUS','CONST') NOT NULL,
  alias_value             SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  tetra_issi              VARBINARY(24) NOT NULL DEFAULT '',
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_tetra_buttons (
  vozo_conf_id      INT NOT NULL,
  button_place_id   TINYINT UNSIGNED NOT NULL DEFAULT 0,
  button_type       TINYINT UNSIGNED NOT NULL DEFAULT 0,
  sds_table_index   TINYINT UNSIGNED NOT NULL DEFAULT 0,
  button_state      TINYINT UNSIGNED NOT NULL DEFAULT 0,
  in_use            TINYINT UNSIGNED NOT NULL DEFAULT 0,
  tetra_button_type TINYINT UNSIGNED NOT NULL DEFAULT 0,
  table_index       TINYINT UNSIGNED NOT NULL,
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_volume_config (
  vozo_conf_id            INT NOT NULL,
  min_speaker_volume      TINYINT UNSIGNED NOT NULL DEFAULT 0,
  is_mute_button_disabled TINYINT UNSIGNED NOT NULL DEFAULT 0,
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_soft_key_buttons_restrictions (
  vozo_conf_id        INT NOT NULL,
  disable_connect_btn TINYINT UNSIGNED NOT NULL DEFAULT 0,
  disable_acthist_btn TINYINT UNSIGNED NOT NULL DEFAULT 0,
  disable_reset_btn   TINYINT UNSIGNED NOT NULL DEFAULT 0,
  disable_store_btn   TINYINT UNSIGNED NOT NULL DEFAULT 0,
  disable_update_btn  TINYINT UNSIGNED NOT NULL DEFAULT 0,
  disable_quit_btn    TINYINT UNSIGNED NOT NULL DEFAULT 0,
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_quit_btn_pin (
  vozo_conf_id INT NOT NULL,
  quit_btn_pin VARBINARY(96) NOT NULL DEFAULT '',
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_soft_key_unicode (
  vozo_conf_id  INT NOT NULL,
  button_ix     TINYINT UNSIGNED NOT NULL,
  button_id     TINYINT NOT NULL DEFAULT 0,
  button_text   VARBINARY(32) NOT NULL DEFAULT '',
  button_type   ENUM('VOZO','RADIO') NOT NULL,
  language_type ENUM('LANGUAGE_A') NOT NULL DEFAULT 'LANGUAGE_A',
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_tetra_alias_unicode (
  vozo_conf_id            INT NOT NULL,
  table_index             TINYINT UNSIGNED NOT NULL,
  alias_name              VARBINARY(32) NOT NULL DEFAULT '',
  message                 VARBINARY(282) NOT NULL DEFAULT '',
  on_flag                 TINYINT UNSIGNED NOT NULL DEFAULT 0,
  isFindFolderOrFindGroup TINYINT UNSIGNED NOT NULL DEFAULT 0,
  alias_type              ENUM('SDS','STATUS','CONST') NOT NULL,
  alias_value             SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  tetra_issi              VARBINARY(24) NOT NULL DEFAULT '',
  language_type           ENUM('LANGUAGE_A') NOT NULL DEFAULT 'LANGUAGE_A',
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS vozo_conf_tetra_buttons_unicode (
  vozo_conf_id      INT NOT NULL,
  button_place_id   TINYINT UNSIGNED NOT NULL DEFAULT 0,
  button_type       TINYINT UNSIGNED NOT NULL DEFAULT 0,
  sds_table_index   TINYINT UNSIGNED NOT NULL DEFAULT 0,
  button_state      TINYINT UNSIGNED NOT NULL DEFAULT 0,
  in_use            TINYINT UNSIGNED NOT NULL DEFAULT 0,
  tetra_button_type TINYINT UNSIGNED NOT NULL DEFAULT 0,
  table_index       TINYINT UNSIGNED NOT NULL,
  language_type     ENUM('LANGUAGE_A') NOT NULL DEFAULT 'LANGUAGE_A',
  KEY vozo_conf_id (vozo_conf_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Per card, the version of each configuration file it reported or downloaded
-- (file_id 0-6; 6 is the language pack, whose language code it keeps).
CREATE TABLE IF NOT EXISTS wexl_card_config_file_versions (
  card_id          SMALLINT UNSIGNED NOT NULL,
  file_id          SMALLINT UNSIGNED NOT NULL,
  version_ix       TINYINT UNSIGNED NOT NULL DEFAULT 0,
  install_date     DATETIME NULL DEFAULT NULL,
  language_file_id INT UNSIGNED NOT NULL DEFAULT 0,
  UNIQUE KEY card_file (card_id, file_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One row of the day's operation counters per write (not trimmed).
CREATE TABLE IF NOT EXISTS daily_performance_monitor (
  connect_pass        INT NOT NULL DEFAULT 0,
  connect_fail        INT NOT NULL DEFAULT 0,
  discon_pass         INT NOT NULL DEFAULT 0,
  discon_fail         INT NOT NULL DEFAULT 0,
  login_pass          INT NOT NULL DEFAULT 0,
  login_fail          INT NOT NULL DEFAULT 0,
  logout_pass         INT NOT NULL DEFAULT 0,
  create_conference   INT NOT NULL DEFAULT 0,
  destroty_conference INT NOT NULL DEFAULT 0,
  day                 DATE NOT NULL,
  KEY day (day)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Drawer plans: one properties row per plan, one row per connection entry
-- (connection_type by index: 1 disconnection, 2 one-to-one, 3 conference
-- member), and the activation rows removed with a plan.
CREATE TABLE IF NOT EXISTS drawer_plan_properties (
  plan_id            INT UNSIGNED NOT NULL AUTO_INCREMENT,
  plan_name          VARCHAR(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  last_modify_user   SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  last_modify_time   DATETIME NULL DEFAULT NULL,
  comment            VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  last_activate_user SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  last_activate_time DATETIME NULL DEFAULT NULL,
  psap_id            SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  county_id          SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  region_id          SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  terr_id            SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  terr_type          ENUM('none','region','county','psap') NOT NULL DEFAULT 'none',
  PRIMARY KEY (plan_id),
  UNIQUE KEY plan_name (plan_name),
  KEY psap_id (psap_id),
  KEY county_id (county_id),
  KEY region_id (region_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS drawer_plan (
  plan_id                INT UNSIGNED NOT NULL,
  src_res                SMALLINT UNSIGNED NOT NULL,
  src_res_logical_index  TINYINT UNSIGNED NOT NULL DEFAULT 0,
  dest_res               SMALLINT UNSIGNED NOT NULL,
  dest_res_logical_index TINYINT UNSIGNED NOT NULL DEFAULT 0,
  connection_type        ENUM('disconnect','connect','conference') NOT NULL,
  UNIQUE KEY plan_connection (plan_id, src_res, dest_res, src_res_logical_index, dest_res_logical_index)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS drawer_plan_activate (
  plan_id INT UNSIGNED NOT NULL,
  KEY plan_id (plan_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The schema changes applied to this database, each once (see db_version in
-- wexl_config for the version they add up to).
CREATE TABLE IF NOT EXISTS schema_migrations (
  migration_id INT UNSIGNED NOT NULL PRIMARY KEY,
  version      VARCHAR(20) NOT NULL,
  description  VARCHAR(200) NOT NULL,
  applied_at   DATETIME NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
