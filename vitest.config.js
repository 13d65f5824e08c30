import { defineConfig } from 'vitest/config';

// One runner for every JavaScript suite; each project is one kind of test.
export default defineConfig({
  test: {
    // One file at a time, for every project: the page and end-to-end files share the stand-in's
    // fixed port, the page server's and the display. Vitest's worker pool reads this setting from
    // here only; set on a project it does not stop that project's files from running side by side.
    fileParallelism: false,
    projects: [
      { test: { name: 'unit', include: ['tests/unit/**/*.test.js'], environment: 'happy-dom' } },
      { test: { name: 'dev-service', include: ['tests/dev-service/**/*.test.js'], environment: 'node', testTimeout: 30000 } },
      { test: { name: 'services', include: ['tests/services/**/*.test.js'], environment: 'node', testTimeout: 30000 } },
      {
        test: {
          name: 'page', include: ['tests/page/**/*.test.js'], environment: 'node', testTimeout: 60000, hookTimeout: 120000,
        },
      },
      {
        test: {
          name: 'e2e', include: ['tests/e2e/**/*.test.js'], environment: 'node', testTimeout: 120000, hookTimeout: 120000,
        },
      },
    ],
  },
});
