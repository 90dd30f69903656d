import { expect, test } from '@playwright/test';
import { ADMIN, signIn, signOut } from './helpers';

test('log out, a wrong password, then log in again', async ({ page }) => {
  await signIn(page, ADMIN.email, ADMIN.password);
  await expect(page).toHaveURL(/\/dashboard\/today$/);
  await signOut(page);

  // Signed out means the dashboard is closed.
  await page.goto('/dashboard/users');
  await expect(page).toHaveURL(/\/login$/);

  await signIn(page, ADMIN.email, 'not-the-password');
  await expect(page.getByTestId('form-error')).toHaveText('invalid credentials');
  await expect(page).toHaveURL(/\/login$/);

  await page.getByLabel('Password', { exact: true }).fill(ADMIN.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await expect(page).toHaveURL(/\/dashboard\/today$/);
});

test('a wrong recovery key shows its own error and stays on the page', async ({ page }) => {
  // A stale session in storage must not turn the refusal into a trip to /login.
  await signIn(page, ADMIN.email, ADMIN.password);
  await expect(page).toHaveURL(/\/dashboard\/today$/);
  await page.goto('/recover');
  await page.getByLabel('E-mail').fill(ADMIN.email);
  await page.getByLabel('Recovery key').fill('AAAA-BBBB-CCCC-DDDD-EEEE-FFFF');
  await page.getByLabel('New password', { exact: true }).fill('another-pass-2');
  await page.getByLabel('Repeat new password').fill('another-pass-2');
  await page.getByRole('button', { name: 'Set new password' }).click();
  await expect(page.getByTestId('form-error')).toHaveText('email or recovery key is wrong');
  await expect(page).toHaveURL(/\/recover$/);
  await expect(page.getByText('tovrel-desktop --reset-admin <email>')).toBeVisible();
});
