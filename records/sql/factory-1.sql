-- Factory history, schema version 1. Applied once by the first bench that
-- connects; every statement may run again without harm.
CREATE TABLE IF NOT EXISTS trimbench_schema (
    version integer NOT NULL
);

CREATE TABLE IF NOT EXISTS runs (
    id              uuid PRIMARY KEY,
    kind            text NOT NULL CHECK (kind IN ('test', 'verification')),
    outcome         text NOT NULL,
    started         timestamptz NOT NULL,
    ended           timestamptz,
    factory_number  bigint,
    host            text NOT NULL,
    program_version text NOT NULL,
    failed_checks   integer NOT NULL,
    worst_share     double precision,
    record          jsonb NOT NULL,
    received        timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS runs_by_factory ON runs (factory_number, started DESC);
CREATE INDEX IF NOT EXISTS runs_by_time ON runs (started DESC);

-- One row per check, for queries across the factory ("every AI3 current
-- reading of last week").
CREATE TABLE IF NOT EXISTS checks (
    run_id    uuid NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    seq       integer NOT NULL,
    name      text NOT NULL,
    nominal   double precision,
    reading   double precision,
    deviation double precision,
    low       double precision,
    high      double precision,
    unit      text NOT NULL,
    passed    boolean NOT NULL,
    PRIMARY KEY (run_id, seq)
);
