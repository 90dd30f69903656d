import { defineConfig } from '@playwright/test';
import base from './playwright.config';

// The browser benchmarks: run by hand, never by `make test`:
//   RATE_LIMIT=1000000 TOVREL_E2E_CONFIG=bench.config.ts node tests/e2e/run.mjs <build>
// The first-run setup spec makes the administrator they sign in as.
export default defineConfig({
  ...base,
  timeout: 30 * 60_000,
  projects: [
    { name: 'setup', testDir: './specs', testMatch: /setup\.spec\.ts/ },
    { name: 'bench', testDir: './bench', dependencies: ['setup'] },
  ],
});
