// The layering check (`npm run lint:layers`) against a small tree that breaks each rule once.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const root = path.resolve(__dirname, '../..');

const FILES: Record<string, string> = {
  'tsconfig.json': '{"compilerOptions":{"module":"esnext","moduleResolution":"bundler"}}',
  'node_modules/react/package.json': '{"name":"react","main":"index.js"}',
  'node_modules/react/index.js': 'module.exports = {};',
  'client/shared/names.ts': 'export const names = 1;',
  'client/core/base.ts': "import { names } from '../shared/names';\nexport const base = names;",
  'client/core/upward.ts': "import { record } from '../messaging/record';\nexport const upward = record;",
  'client/messaging/record.ts': "import { base } from '../core/base';\nexport const record = base;",
  'client/messaging/view.ts': "import React from 'react';\nexport const view = React;",
  'client/messaging/ring1.ts': "import { two } from './ring2';\nexport const one = two;",
  'client/messaging/ring2.ts': "import { one } from './ring1';\nexport const two = () => one;",
  'client/messaging/typeRing1.ts': "import type { B } from './typeRing2';\nexport interface A { b?: B }",
  'client/messaging/typeRing2.ts': "import type { A } from './typeRing1';\nexport interface B { a?: A }\nexport const b = 1;",
  'client/messaging/usesFixture.ts': "import { fixture } from '../testing/fixture';\nexport const used = fixture;",
  'client/messaging/usesTest.ts': "import { value } from './record.test';\nexport const used = value;",
  'client/messaging/record.test.ts': "import { fixture } from '../testing/fixture';\nexport const value = fixture;",
  'client/testing/fixture.ts': "import { record } from '../messaging/record';\nexport const fixture = record;",
  'client/screens/view.tsx':
    "import React from 'react';\nimport { record } from '../messaging/record';\nexport const view = [React, record];",
  'client/calls/engine.ts':
    "import { record } from '../messaging/record';\nimport { view } from '../screens/view';\nexport const engine = [record, view];",
  'client/calls/engine.test.ts': "import { fixture } from '../testing/fixture';\nexport const t = fixture;",
  'devserver/src/typeRing1.ts': "import type { B } from './typeRing2';\nexport interface A { b?: B }",
  'devserver/src/typeRing2.ts': "import type { A } from './typeRing1';\nexport interface B { a?: A }",
  'devserver/src/server.ts':
    "import { names } from '../../client/shared/names';\nimport { record } from '../../client/messaging/record';\nexport const server = [names, record];",
};

let dir: string;
let report: string;
let status: number;

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

beforeAll(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qir-layers-'));
  for (const [name, text] of Object.entries(FILES)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  fs.copyFileSync(path.join(root, '.dependency-cruiser.cjs'), path.join(dir, '.dependency-cruiser.cjs'));
  try {
    report = execFileSync(path.join(root, 'node_modules/.bin/depcruise'), ['--config', '.dependency-cruiser.cjs', 'client', 'devserver'], {
      cwd: dir,
      encoding: 'utf8',
    });
    status = 0;
  } catch (error) {
    const failed = error as { status: number; stdout: string };
    report = failed.stdout;
    status = failed.status;
  }
}, 60_000);

afterAll(() => {
  fs.rmSync(dir, { recursive: true, force: true });
});

describe('layering rules', () => {
  it.each([
    ['no-circular', 'client/messaging/ring1.ts', 'client/messaging/ring2.ts'],
    ['core-below-messaging-and-screens', 'client/core/upward.ts', 'client/messaging/record.ts'],
    ['react-only-in-screens', 'client/messaging/view.ts', 'node_modules/react/index.js'],
    ['calls-use-core-and-messaging', 'client/calls/engine.ts', 'client/screens/view.tsx'],
    ['devserver-uses-client-shared-only', 'devserver/src/server.ts', 'client/messaging/record.ts'],
    ['devserver-no-circular', 'devserver/src/typeRing1.ts', 'devserver/src/typeRing2.ts'],
    ['no-test-code-in-production', 'client/messaging/usesFixture.ts', 'client/testing/fixture.ts'],
    ['no-test-code-in-production', 'client/messaging/usesTest.ts', 'client/messaging/record.test.ts'],
  ])('%s: %s → %s', (rule, from, to) => {
    expect(report).toMatch(new RegExp(`error ${rule}: ${escape(from)} →\\s+${escape(to)}`));
  });

  it('fails the run with one error per broken dependency and lets everything else through', () => {
    expect(status).not.toBe(0);
    const broken = report.split('\n').filter((line) => /^\s*error /.test(line));
    expect(
      broken.filter((line) =>
        /messaging\/typeRing|record\.test\.ts →|engine\.test|fixture\.ts →|screens\/view\.tsx →|core\/base/.test(line),
      ),
    ).toEqual([]);
    expect(broken).toHaveLength(8);
  });
});
