-- The database of the operations-and-maintenance server: every table that the
-- server and the configuration tool read or write. InnoDB throughout.
-- Loaded by scripts/test and scripts/run; safe to load again (IF NOT EXISTS).

CREATE DATABASE IF NOT EXISTS wexl CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE wexl;
