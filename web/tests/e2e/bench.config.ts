import { defineConfig } from '@playwright/test';
import base from './playwright.config';

// Speed measurements of the screens, run against the real program like the
// specs but never by `make test`:
//   RATE_LIMIT=1000000 TOVREL_E2E_CONFIG=bench node tests/e2e/run.mjs <build> [file]
// They report medians and never fail on a time. The first-run setup test makes
// the administrator they sign in as.
export default defineConfig({
  ...base,
  timeout: 30 * 60_000,
  projects: [
    { name: 'setup', testDir: './specs', testMatch: /setup\.spec\.ts/ },
    { name: 'bench', testDir: './bench', testMatch: /\.(bench|spec)\.ts$/, dependencies: ['setup'] },
  ],
});
