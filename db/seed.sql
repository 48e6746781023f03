-- Rows that every installation needs. Loaded after schema.sql; safe to load again.
USE wexl;
