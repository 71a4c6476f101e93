-- Warnings and errors copied from the log pipeline.

CREATE TABLE IF NOT EXISTS logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TEXT NOT NULL,
    level TEXT NOT NULL,
    module TEXT NOT NULL,
    message TEXT NOT NULL,
    created_at DATETIME DEFAULT (datetime('now'))
);

-- app_logs already owns idx_logs_level and idx_logs_timestamp.
CREATE INDEX IF NOT EXISTS idx_logs_entries_level ON logs(level);
CREATE INDEX IF NOT EXISTS idx_logs_entries_timestamp ON logs(timestamp);
CREATE INDEX IF NOT EXISTS idx_logs_created ON logs(created_at DESC);
