import { expect, test } from '@playwright/test';
import { ADMIN, chooseFirstPassword, signIn, signOut } from './helpers';

test('onboard a user, who signs in and must choose a password first', async ({ page }) => {
  await signIn(page, ADMIN.email, ADMIN.password);
  await page.getByLabel('Main navigation').getByRole('link', { name: 'Users' }).click();
  await expect(page.getByTestId(`user-row-${ADMIN.email}`)).toBeVisible();

  await page.getByRole('button', { name: 'Add user' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Name').fill('Kamal Silva');
  await dialog.getByLabel('E-mail').fill('  Kamal@Lagoon.test ');
  await dialog.getByRole('button', { name: 'Add user' }).click();
  await expect(dialog.getByText('Choose at least one role')).toBeVisible();
  await dialog.getByLabel('Front Desk').check();
  await dialog.getByRole('button', { name: 'Add user' }).click();
  const temp = (await page.getByTestId('temp-password').innerText()).trim();
  expect(temp).toMatch(/^[A-Za-z0-9_-]{16}$/);
  await dialog.getByRole('button', { name: 'Done' }).click();
  await expect(dialog).toBeHidden();
  const row = page.getByTestId('user-row-kamal@lagoon.test');
  await expect(row).toContainText('Front Desk');
  await expect(row).toContainText('Has not chosen a password yet');

  // The same address again is refused with the server's text.
  await page.getByRole('button', { name: 'Add user' }).click();
  await dialog.getByLabel('Name').fill('Kamal Again');
  await dialog.getByLabel('E-mail').fill('kamal@lagoon.test');
  await dialog.getByLabel('Front Desk').check();
  await dialog.getByRole('button', { name: 'Add user' }).click();
  await expect(dialog.getByTestId('form-error')).toHaveText('user already exists');
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  await signOut(page);
  await signIn(page, 'kamal@lagoon.test', temp);
  // Every page leads to the password change until it is done.
  await expect(page).toHaveURL(/\/change-password$/);
  await page.goto('/dashboard/account');
  await chooseFirstPassword(page, temp, 'kamal-pass-77');
  await expect(page).toHaveURL(/\/dashboard\//);
  await expect(page).not.toHaveURL(/change-password/);

  await signOut(page);
  await signIn(page, 'kamal@lagoon.test', 'kamal-pass-77');
  await expect(page).not.toHaveURL(/change-password|login/);
});
