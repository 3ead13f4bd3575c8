-- Ids of what the demo seed made, so a restart with --demo finds its world again.
CREATE TABLE demo_world (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
