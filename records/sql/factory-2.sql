-- Factory history, schema version 2: the live state of each bench for the
-- floor view, and the station each run was made at.

-- One row per station, overwritten by the bench as it works. Not history: a
-- bench that loses the server simply stops updating its row, and the view
-- tells by the heartbeat.
CREATE TABLE IF NOT EXISTS bench_status (
    station         text PRIMARY KEY,
    host            text NOT NULL,
    program_version text NOT NULL,
    state           text NOT NULL CHECK (state IN ('idle', 'running')),
    kind            text CHECK (kind IN ('test', 'verification')),
    factory_number  bigint,
    run_id          uuid,
    started         timestamptz,
    progress        double precision NOT NULL DEFAULT 0 CHECK (progress >= 0 AND progress <= 1),
    phase           text NOT NULL DEFAULT '',
    last_outcome    text,
    last_ended      timestamptz,
    heartbeat       timestamptz NOT NULL DEFAULT now()
);

ALTER TABLE runs ADD COLUMN IF NOT EXISTS station text;
CREATE INDEX IF NOT EXISTS runs_by_station ON runs (station, started DESC);
