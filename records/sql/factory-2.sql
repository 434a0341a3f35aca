-- Factory history, schema version 2: every verification point as a row, with
-- the verdict the bench judged as the protocol's formulas do, for queries
-- across the factory ("every unfit AI5 point of last month"). A verification's
-- conclusion is its run's outcome ('fit' or 'unfit').
CREATE TABLE IF NOT EXISTS verification_points (
    run_id          uuid NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    seq             integer NOT NULL,
    channel         text NOT NULL,
    range           text NOT NULL,
    set_point       double precision,
    unit            text NOT NULL,
    readings        double precision[] NOT NULL,
    deviation       double precision,
    permitted_error double precision,
    verdict         text CHECK (verdict IN ('fit', 'unfit')),
    PRIMARY KEY (run_id, seq)
);
CREATE INDEX IF NOT EXISTS verification_points_unfit ON verification_points (channel, range) WHERE verdict = 'unfit';
