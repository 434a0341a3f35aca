-- Factory history, schema version 4: every verification point as a row, with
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

-- A completed verification's outcome is its conclusion.
ALTER TABLE runs DROP CONSTRAINT IF EXISTS runs_outcome_known;
ALTER TABLE runs ADD CONSTRAINT runs_outcome_known
    CHECK (outcome IN ('passed', 'failed', 'refused', 'stopped', 'timed_out', 'interrupted', 'fit', 'unfit'));

-- Verifications sent before this version: their points from their records.
-- Their verdicts are not in those records (the bench judged them only in its
-- reports then), so they stay NULL here.
INSERT INTO verification_points (run_id, seq, channel, range, set_point, unit, readings, deviation,
                                 permitted_error, verdict)
SELECT r.id, e.seq, coalesce(e.p->>'channel', ''), coalesce(e.p->>'range', ''),
       CAST(e.p->>'set_point' AS double precision), coalesce(e.p->>'unit', ''),
       ARRAY(SELECT CAST(x.v AS double precision) FROM jsonb_array_elements_text(e.p->'readings')
             WITH ORDINALITY AS x(v, n) ORDER BY x.n),
       CAST(e.p->>'deviation' AS double precision), CAST(e.p->>'permitted_error' AS double precision),
       e.p->>'verdict'
FROM runs r CROSS JOIN LATERAL jsonb_array_elements(r.record->'points') WITH ORDINALITY AS e(p, seq)
WHERE r.kind = 'verification'
ON CONFLICT DO NOTHING;

DO $grants$
BEGIN
    IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'trimbench_bench') THEN
        GRANT SELECT, INSERT ON verification_points TO trimbench_bench;
    END IF;
    IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'trimbench_reader') THEN
        GRANT SELECT ON verification_points TO trimbench_reader;
    END IF;
END
$grants$;
