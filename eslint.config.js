// Lint of the JavaScript: the recommended rules, which catch faults (unused or undefined names,
// unreachable code, duplicate keys), and no style rules.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['build/', 'frontend/dist/', 'out/', 'node_modules/'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2024, sourceType: 'module' },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    // Leaving out a member by destructuring the rest is how a copy without it is made.
    rules: { 'no-unused-vars': ['error', { ignoreRestSiblings: true }] },
  },
  { files: ['frontend/src/**'], languageOptions: { globals: globals.browser } },
  { files: ['frontend/*.js', 'dev-service/**', 'eslint.config.js', 'vitest.config.js'], languageOptions: { globals: globals.node } },
  // Tests and scripts run in Node and hand functions to the page (page.evaluate), which run there,
  // beside the page's controller `app`.
  {
    files: ['tests/**', 'scripts/**'],
    languageOptions: { globals: { ...globals.node, ...globals.browser, app: 'readonly' } },
  },
];
