-- Factory history: the live state of each bench for the floor view.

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

-- A bench overwrites its own row: the bench role may update it; readers read.
DO $grants$
BEGIN
    IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'trimbench_bench') THEN
        GRANT SELECT, INSERT, UPDATE ON bench_status TO trimbench_bench;
    END IF;
    IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'trimbench_reader') THEN
        GRANT SELECT ON bench_status TO trimbench_reader;
    END IF;
END
$grants$;
