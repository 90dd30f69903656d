// Screenshots of the front-desk screens at desktop and tablet width, against
// Vite's dev server and the mock API:
//   node tests/mock/frontdesk-shots.mjs http://127.0.0.1:5173 /tmp/shots [name filter]
import { chromium } from '@playwright/test';
import { mkdirSync } from 'node:fs';
import { chromiumArgs } from '../e2e/browser.mjs';

const base = process.argv[2] ?? 'http://127.0.0.1:5173';
const out = process.argv[3] ?? '/tmp/tovrel-shots';
const only = process.argv[4];
mkdirSync(out, { recursive: true });

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
const sizes = { desktop: { width: 1280, height: 800 }, tablet: { width: 800, height: 1100 } };

async function shoot(name, steps) {
  for (const [size, viewport] of Object.entries(sizes)) {
    if (only && !name.includes(only)) continue;
    const ctx = await browser.newContext({ viewport });
    const page = await ctx.newPage();
    try {
      await page.goto(`${base}/login`);
      await page.getByLabel('E-mail').fill('admin@hotel.lk');
      await page.getByLabel('Password', { exact: true }).fill('password1');
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.waitForURL(/dashboard/);
      await steps(page);
      await page.waitForTimeout(500);
      await page.screenshot({ path: `${out}/${name}-${size}.png`, fullPage: false });
    } catch (e) {
      console.error(name, size, e.message);
    }
    await ctx.close();
  }
}

const go = (path) => async (p) => {
  await p.goto(`${base}${path}`);
  await p.waitForLoadState('networkidle');
};

await shoot('board', go('/dashboard/rooms/board'));
await shoot('rooms', go('/dashboard/rooms/list'));
await shoot('types', go('/dashboard/rooms/types'));
await shoot('type-edit', async (p) => {
  await go('/dashboard/rooms/types')(p);
  await p.getByTestId('room-type-DLX').getByRole('button', { name: 'Edit' }).click();
});
await shoot('guests', go('/dashboard/reservations/guests'));
await shoot('guest-nic', async (p) => {
  await go('/dashboard/reservations/guests')(p);
  await p.getByRole('button', { name: 'Actions for Anura Fernando' }).click();
  await p.getByRole('menuitem', { name: 'Identity card' }).click();
  await p.getByRole('button', { name: 'Create upload link' }).click();
  await p.getByTestId('upload-url').waitFor();
});
await shoot('reservations', go('/dashboard/reservations/list'));
await shoot('in-house', go('/dashboard/reservations/in-house'));
await shoot('checkin-confirm', async (p) => {
  await go('/dashboard/reservations/list')(p);
  await p.getByRole('button', { name: /^Check in/ }).first().click();
});
await shoot('new-reservation', async (p) => {
  await go('/dashboard/reservations/new')(p);
  await p.getByLabel('Guest mobile').fill('0771234567');
  await p.getByLabel('Guest mobile').press('Enter');
  const sel = p.getByLabel('Room 1', { exact: true });
  await sel.selectOption({ index: 2 });
  await p.getByRole('button', { name: 'Add another room' }).click();
});
await shoot('conflict', async (p) => {
  await go('/dashboard/reservations/new')(p);
  await p.getByLabel('Guest mobile').fill('0771234567');
  await p.getByLabel('Guest mobile').press('Enter');
  const v = await p.getByLabel('Room 1', { exact: true }).locator('option', { hasText: /^102 ·/ }).getAttribute('value');
  await p.getByLabel('Room 1', { exact: true }).selectOption(v);
  await p.getByRole('button', { name: 'Make reservation' }).click();
  await p.getByTestId('rooms-error').waitFor();
});
await shoot('walk-in', go('/dashboard/reservations/walk-in'));
await shoot('billing-all', go('/dashboard/billing/all'));
await shoot('bills', go('/dashboard/billing/bills'));
await shoot('bill', async (p) => {
  await go('/dashboard/billing/bills')(p);
  await p.getByRole('link', { name: 'BILL-00001' }).click();
  await p.getByTestId('bill-balance').waitFor();
});
await shoot('bill-payment', async (p) => {
  await go('/dashboard/billing/bills')(p);
  await p.getByRole('link', { name: 'BILL-00001' }).click();
  await p.getByRole('button', { name: 'Record payment' }).click();
});
await shoot('settings', go('/dashboard/settings'));
await browser.close();
