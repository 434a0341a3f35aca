-- Factory history, schema version 2: the station, each check's channel and
-- time, the outcome checked, and the roles. Runs once on a server at version
-- 1, in the same transaction as the version mark; rows already there are
-- filled in from their records.

-- The bench's station name ([FACTORY_HISTORY] Station, the host name by default).
ALTER TABLE runs ADD COLUMN IF NOT EXISTS station text;
UPDATE runs SET station = host WHERE station IS NULL;
ALTER TABLE runs ALTER COLUMN station SET NOT NULL;
CREATE INDEX IF NOT EXISTS runs_by_station ON runs (station, started DESC);

-- Only the outcomes a finished record can have (a later version that adds
-- one drops and adds this constraint again).
ALTER TABLE runs ADD CONSTRAINT runs_outcome_known
    CHECK (outcome IN ('passed', 'failed', 'refused', 'stopped', 'timed_out', 'interrupted'));

-- The channel a check measured ("AI3", "AO1"; NULL for the DO->DI loop, the
-- ports, the SD card) and when, for "every AI3 current of the last week".
ALTER TABLE checks ADD COLUMN IF NOT EXISTS channel text;
ALTER TABLE checks ADD COLUMN IF NOT EXISTS at timestamptz;
UPDATE checks c SET at = CAST(NULLIF(r.record->'checks'->(c.seq - 1)->>'at', '') AS timestamptz),
                    channel = substring(c.name FROM '^(A[IO][0-9]+)\M')
    FROM runs r WHERE r.id = c.run_id AND c.at IS NULL;
CREATE INDEX IF NOT EXISTS checks_by_name_time ON checks (name, at);
CREATE INDEX IF NOT EXISTS checks_by_channel_time ON checks (channel, at);

-- Roles (see the README): the owner (who runs this) creates and upgrades the
-- schema; trimbench_bench may add and read records, nothing else;
-- trimbench_reader may only read. Both are group roles the administrator
-- makes; where one is missing its grants wait for a later upgrade. The
-- default privileges cover every table a later version adds.
DO $grants$
BEGIN
    IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'trimbench_bench') THEN
        GRANT SELECT, INSERT ON runs, checks TO trimbench_bench;
        GRANT SELECT ON trimbench_schema TO trimbench_bench;
        ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT ON TABLES TO trimbench_bench;
    END IF;
    IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'trimbench_reader') THEN
        GRANT SELECT ON trimbench_schema, runs, checks TO trimbench_reader;
        ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO trimbench_reader;
    END IF;
END
$grants$;
