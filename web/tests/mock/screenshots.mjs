// Takes screenshots of the screens against Vite's dev server and the mock API:
//   node tests/mock/screenshots.mjs http://127.0.0.1:5173 /tmp/shots
import { chromium } from '@playwright/test';
import { mkdirSync } from 'node:fs';
import { chromiumArgs } from '../e2e/browser.mjs';

const base = process.argv[2] ?? 'http://127.0.0.1:5173';
const out = process.argv[3] ?? '/tmp/tovrel-shots';
const only = process.argv[4];
mkdirSync(out, { recursive: true });

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
async function shoot(name, viewport, steps) {
  if (only && !name.includes(only)) return;
  const ctx = await browser.newContext({ viewport });
  const page = await ctx.newPage();
  try {
    await steps(page);
    await page.waitForTimeout(400);
    await page.screenshot({ path: `${out}/${name}.png`, fullPage: false });
  } catch (e) {
    console.error(name, e.message);
  }
  await ctx.close();
}
const desktop = { width: 1280, height: 800 };
const tablet = { width: 800, height: 1100 };
async function login(page, email = 'admin@hotel.lk', password = 'password1') {
  await page.goto(`${base}/login`);
  await page.getByLabel('E-mail').fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.waitForURL(/dashboard|change-password/);
}

await shoot('login', desktop, async (p) => { await p.goto(`${base}/login`); await p.getByRole('button', { name: 'Sign in' }).click(); });
await shoot('login-wrong', desktop, async (p) => {
  await p.goto(`${base}/login`);
  await p.getByLabel('E-mail').fill('admin@hotel.lk');
  await p.getByLabel('Password', { exact: true }).fill('nope');
  await p.getByRole('button', { name: 'Sign in' }).click();
  await p.getByTestId('form-error').waitFor();
});
await shoot('forgot', desktop, async (p) => { await p.goto(`${base}/forgot-password`); });
await shoot('forgot-code', desktop, async (p) => {
  await p.goto(`${base}/forgot-password`);
  await p.getByLabel('E-mail').fill('admin@hotel.lk');
  await p.getByRole('button', { name: 'Send code' }).click();
  await p.getByTestId('reset-sent').waitFor();
});
await shoot('recover', desktop, async (p) => {
  await p.goto(`${base}/recover`);
  await p.getByLabel('E-mail').fill('admin@hotel.lk');
  await p.getByLabel('Recovery key').fill('abcd efgh jkmn pqrs tuvw xyz2');
  await p.getByLabel('New password').fill('newpassword');
  await p.getByLabel('Repeat new password').fill('newpassword');
  await p.getByRole('button', { name: 'Set new password' }).click();
  await p.getByTestId('form-error').waitFor();
});
await shoot('dashboard', desktop, async (p) => { await login(p); await p.goto(`${base}/dashboard/home`); });
await shoot('bell', desktop, async (p) => { await login(p); await p.getByLabel(/Pending work/).click(); });
await shoot('users', desktop, async (p) => { await login(p); await p.goto(`${base}/dashboard/users`); await p.getByTestId('user-row-kamal@hotel.lk').waitFor(); });
await shoot('users-tablet', tablet, async (p) => { await login(p); await p.goto(`${base}/dashboard/users`); await p.getByTestId('user-row-kamal@hotel.lk').waitFor(); });
await shoot('onboard', desktop, async (p) => {
  await login(p); await p.goto(`${base}/dashboard/users`);
  await p.getByRole('button', { name: 'Add user' }).click();
  await p.getByRole('dialog').getByRole('button', { name: 'Add user' }).click();
});
await shoot('onboard-done', desktop, async (p) => {
  await login(p); await p.goto(`${base}/dashboard/users`);
  await p.getByRole('button', { name: 'Add user' }).click();
  const d = p.getByRole('dialog');
  await d.getByLabel('Name').fill('Sunil Jayasinghe');
  await d.getByLabel('E-mail').fill(`sunil${Date.now()}@hotel.lk`);
  await d.getByLabel('Front Desk').check();
  await d.getByRole('button', { name: 'Add user' }).click();
  await p.getByTestId('temp-password').waitFor();
});
await shoot('roles', desktop, async (p) => { await login(p); await p.goto(`${base}/dashboard/roles`); await p.getByTestId('role-row-admin').waitFor(); });
await shoot('role-editor', desktop, async (p) => {
  await login(p); await p.goto(`${base}/dashboard/roles`);
  await p.getByRole('button', { name: 'Edit Front Desk' }).click();
});
await shoot('role-editor-tablet', tablet, async (p) => {
  await login(p); await p.goto(`${base}/dashboard/roles`);
  await p.getByRole('button', { name: 'New role' }).click();
});
await shoot('account', desktop, async (p) => { await login(p); await p.goto(`${base}/dashboard/account`); });
await shoot('account-tablet', tablet, async (p) => { await login(p); await p.goto(`${base}/dashboard/account`); });
await shoot('forced-change', desktop, async (p) => { await login(p, 'priya@hotel.lk', 'password3'); });
await shoot('denied', desktop, async (p) => { await login(p, 'kamal@hotel.lk', 'password2'); await p.goto(`${base}/dashboard/users`); });
await shoot('offline', desktop, async (p) => {
  await login(p); await p.goto(`${base}/dashboard/users`);
  await p.getByTestId('user-row-kamal@hotel.lk').waitFor();
  await p.route('**/health', (r) => r.fulfill({ status: 503, body: 'down' }));
  await p.route('**/api/v1/**', (r) => r.fulfill({ status: 503, body: 'down' }));
  await p.getByLabel('Search users').fill('k');
  await p.evaluate(() => fetch('/api/v1/users'));
  await p.reload().catch(() => {});
});
await browser.close();
