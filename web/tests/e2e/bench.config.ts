import { defineConfig } from '@playwright/test';
import base from './playwright.config';

// Speed measurements of the screens, run against the real program like the
// specs: TOVREL_E2E_CONFIG=bench node tests/e2e/run.mjs <build>. They report
// medians and never fail on a time.
export default defineConfig({
  ...base,
  testDir: '.',
  timeout: 300_000,
  projects: [
    { name: 'setup', testMatch: /specs\/setup\.spec\.ts/ },
    { name: 'bench', testMatch: /bench\/.*\.bench\.ts/, dependencies: ['setup'] },
  ],
});
