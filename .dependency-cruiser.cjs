// The layering of the interface and the development server, checked by `npm run lint:layers`.
// A violation fails the run and names its rule.

/** Test code and test helpers: unit, contract and end-to-end tests and every `testing/` folder. */
const TEST_CODE = '(^|/)testing/|\\.(test|contract|e2e)\\.[cm]?[jt]sx?$';

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment:
        'Modules never import each other in a circle (a circle closed only by a type-only import vanishes at run time and is allowed).',
      severity: 'error',
      from: {},
      to: { circular: true, viaOnly: { dependencyTypesNot: ['type-only'] } },
    },
    {
      name: 'devserver-no-circular',
      comment: 'The development server has no circle at all, not even one closed only by a type-only import.',
      severity: 'error',
      from: { path: '^devserver/' },
      to: { circular: true },
    },
    {
      name: 'core-below-messaging-and-screens',
      comment: 'client/core knows nothing of messaging or screens.',
      severity: 'error',
      from: { path: '^client/core/' },
      to: { path: '^client/(messaging|screens)/' },
    },
    {
      name: 'react-only-in-screens',
      comment: 'Only the screens (and the entry that mounts them) import React and its view libraries.',
      severity: 'error',
      from: { path: '^(client|devserver)/', pathNot: '^client/(screens/|main\\.tsx$)' },
      to: { path: '(^|/)node_modules/(react|react-dom|lucide-react|@testing-library/react)/' },
    },
    {
      name: 'calls-use-core-and-messaging',
      comment: 'The call engine builds on core and messaging (and the shared constants) only.',
      severity: 'error',
      from: { path: '^client/calls/', pathNot: TEST_CODE },
      to: { path: '^client/', pathNot: '^client/(calls|core|messaging|shared)/' },
    },
    {
      name: 'devserver-uses-client-shared-only',
      comment: 'The development server shares only client/shared with the interface.',
      severity: 'error',
      from: { path: '^devserver/' },
      to: { path: '^client/', pathNot: '^client/shared/' },
    },
    {
      name: 'no-test-code-in-production',
      comment: 'Production modules never import tests or test helpers.',
      severity: 'error',
      from: { path: '^(client|devserver)/', pathNot: TEST_CODE },
      to: { path: TEST_CODE },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '^(dist|build)' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: {
      exportsFields: ['exports'],
      conditionNames: ['import', 'require', 'node', 'default', 'types'],
      extensions: ['.ts', '.tsx', '.js', '.mjs', '.cjs', '.json'],
    },
    moduleSystems: ['es6', 'cjs'],
  },
};
