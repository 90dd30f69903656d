import { expect, test } from '@playwright/test';
import { readFile } from 'node:fs/promises';
import { ADMIN } from './helpers';

test('first run: hold the hotel, keep the keys, land on the dashboard', async ({ page, request }) => {
  await page.goto('/');
  await expect(page).toHaveURL(/\/setup$/);
  await page.getByRole('button', { name: /Hold the hotel here/ }).click();

  // Validation shows next to the fields before anything is sent.
  await page.getByRole('button', { name: 'Create the hotel' }).click();
  await expect(page.getByText('Hotel name is required')).toBeVisible();
  await page.getByLabel('Hotel name').fill(ADMIN.hotel);
  await page.getByLabel('Your name').fill(ADMIN.name);
  await page.getByLabel('E-mail').fill(ADMIN.email);
  await page.getByLabel('Password', { exact: true }).fill('short');
  await page.getByRole('button', { name: 'Create the hotel' }).click();
  await expect(page.getByText('Use at least 8 characters')).toBeVisible();
  await page.getByLabel('Password', { exact: true }).fill(ADMIN.password);
  await page.getByLabel('Repeat password').fill(ADMIN.password);
  await page.getByRole('button', { name: 'Create the hotel' }).click();

  const panel = page.getByTestId('keys-panel');
  await expect(panel).toBeVisible();
  const recoveryKey = (await page.getByTestId('key-recovery-key').innerText()).trim();
  expect(recoveryKey).toMatch(/^[A-HJKMNP-Z2-9]{4}(-[A-HJKMNP-Z2-9]{4}){5}$/);

  const download = page.waitForEvent('download');
  await page.getByRole('button', { name: 'Save as file' }).click();
  const file = await download;
  expect(file.suggestedFilename()).toBe('tovrel-keys.txt');
  expect(await readFile(await file.path(), 'utf8')).toContain(recoveryKey);

  const next = page.getByRole('button', { name: 'Continue to the dashboard' });
  await expect(next).toBeDisabled();
  await page.getByLabel('I have saved these keys somewhere safe').check();
  await next.click();
  // The administrator holds the front desk's pages too, and lands on its day.
  await expect(page).toHaveURL(/\/dashboard\/today$/);
  await expect(page.getByTestId('hotel-name')).toHaveText(ADMIN.hotel);
  await expect(page).toHaveTitle(`Today · ${ADMIN.hotel}`);
  const nav = page.getByLabel('Main navigation');
  for (const entry of ['Today', 'Dashboard', 'Users', 'Roles']) await expect(nav.getByRole('link', { name: entry })).toBeVisible();

  // A second setup is refused, and the setup screen now sends people to sign in.
  const again = await request.post('/api/v1/setup', {
    data: { hotel_name: 'Other', admin: { name: 'X', email: 'x@y.z', password: 'password9' } },
  });
  expect(again.status()).toBe(409);
  expect((await again.json()).message).toBe('setup is already complete');
});
