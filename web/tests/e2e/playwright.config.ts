import { defineConfig } from '@playwright/test';
import { chromiumArgs, chromiumPath } from './browser.mjs';

// Started by tests/e2e/run.mjs, which starts the program and sets the address.
export default defineConfig({
  testDir: './specs',
  workers: 1,
  fullyParallel: false,
  retries: 0,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  reporter: [['list'], ['json', { outputFile: process.env.TOVREL_E2E_REPORT ?? '../../test-results/e2e.json' }]],
  outputDir: process.env.TOVREL_E2E_OUTPUT ?? '../../test-results/e2e',
  use: {
    baseURL: process.env.TOVREL_E2E_BASE_URL ?? 'http://127.0.0.1:0',
    viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
    launchOptions: { executablePath: chromiumPath, args: chromiumArgs },
    trace: 'off',
    screenshot: 'only-on-failure',
  },
  projects: [
    { name: 'setup', testMatch: /setup\.spec\.ts/ },
    { name: 'app', testIgnore: /setup\.spec\.ts/, dependencies: ['setup'] },
  ],
});
