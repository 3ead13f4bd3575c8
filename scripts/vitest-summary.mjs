#!/usr/bin/env node
// Runs vitest with its JSON reporter beside the default one and prints one final line
// "N passed, N failed", so a run that executed no test is visible. Arguments go to vitest
// (for example --project client). Exit status: vitest's, and 1 when no test ran.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const outDir = join(root, '.test-output');
mkdirSync(outDir, { recursive: true });
const tag =
  process.argv
    .slice(2)
    .join('_')
    .replace(/[^A-Za-z0-9_.-]/g, '') || 'all';
const jsonFile = join(outDir, `vitest-${tag}.json`);

const run = spawnSync(
  process.execPath,
  [
    join(root, 'node_modules/vitest/vitest.mjs'),
    'run',
    '--reporter=default',
    '--reporter=json',
    `--outputFile.json=${jsonFile}`,
    ...process.argv.slice(2),
  ],
  { cwd: root, stdio: 'inherit' },
);

let passed = 0;
let failed = 0;
if (existsSync(jsonFile)) {
  const report = JSON.parse(readFileSync(jsonFile, 'utf8'));
  passed = report.numPassedTests ?? 0;
  failed = report.numFailedTests ?? 0;
  // A file that fails to load has no failed test in it; count it so it is not hidden.
  if (report.numFailedTestSuites && !failed) failed = report.numFailedTestSuites;
}
console.log(`${passed} passed, ${failed} failed`);
const status = run.status ?? 1;
process.exit(status !== 0 ? status : passed === 0 ? 1 : 0);
