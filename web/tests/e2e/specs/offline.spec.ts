import { expect, test } from '@playwright/test';
import { ADMIN, signIn } from './helpers';

test('the offline banner, refused saves, and the reload when the server is back', async ({ page }) => {
  await signIn(page, ADMIN.email, ADMIN.password);
  await page.getByLabel('Main navigation').getByRole('link', { name: 'Roles' }).click();
  await expect(page.getByTestId('role-row-admin')).toBeVisible();

  // The main computer goes away: /health answers 503 and API calls get no answer.
  await page.route('**/health', (r) => r.fulfill({ status: 503, body: 'unavailable' }));
  await page.route('**/api/v1/**', (r) => r.abort('connectionrefused'));
  await page.getByLabel('Main navigation').getByRole('link', { name: 'Users' }).click();
  await expect(page.getByTestId('offline-banner')).toBeVisible();

  await page.getByLabel('Main navigation').getByRole('link', { name: 'Roles' }).click();
  await page.getByRole('button', { name: 'New role' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Name').fill('Never Saved');
  await dialog.getByRole('button', { name: 'Create role' }).click();
  await expect(dialog.getByTestId('form-error')).toHaveText(
    "Not saved — the connection is lost. Try again when it's back.",
  );
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  // Back again: the banner goes within one probe and the lists load.
  await page.unroute('**/api/v1/**');
  await page.unroute('**/health');
  await expect(page.getByTestId('offline-banner')).toBeHidden({ timeout: 8_000 });
  await page.getByLabel('Main navigation').getByRole('link', { name: 'Users' }).click();
  await expect(page.getByTestId(`user-row-${ADMIN.email}`)).toBeVisible();
  await expect(page.getByTestId('role-row-Never Saved')).toHaveCount(0);
});
