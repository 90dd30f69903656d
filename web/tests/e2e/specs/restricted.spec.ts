import { expect, test } from '@playwright/test';
import { adminApi, ADMIN, chooseFirstPassword, signIn } from './helpers';

test('a restricted user sees only the pages their roles open', async ({ page, request }) => {
  // The role is made in the role editor, the way an administrator would.
  await signIn(page, ADMIN.email, ADMIN.password);
  await page.getByLabel('Main navigation').getByRole('link', { name: 'Roles' }).click();
  await page.getByRole('button', { name: 'New role' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Name').fill('Night Audit');
  await dialog.getByLabel('Find a permission').fill('page:dashboard');
  await dialog.getByLabel('page:dashboard').check();
  await dialog.getByRole('button', { name: 'Create role' }).click();
  await expect(page.getByTestId('role-row-Night Audit')).toContainText('1');

  const api = await adminApi(request);
  const { roles } = await api.get<{ roles: Array<{ id: number; name: string }> }>('/roles');
  const role = roles.find((r) => r.name === 'Night Audit')!;
  const { temp_password } = await api.post<{ temp_password: string }>('/users/onboard', {
    email: 'night@lagoon.test',
    name: 'Night Auditor',
    role_ids: [role.id],
  });

  await page.evaluate(() => localStorage.clear());
  await signIn(page, 'night@lagoon.test', temp_password);
  await chooseFirstPassword(page, temp_password, 'night-pass-11');
  await expect(page).toHaveURL(/\/dashboard\/home$/);
  const nav = page.getByLabel('Main navigation');
  await expect(nav.getByRole('link', { name: 'Dashboard' })).toBeVisible();
  await expect(nav.getByRole('link', { name: 'Users' })).toHaveCount(0);
  await expect(nav.getByRole('link', { name: 'Roles' })).toHaveCount(0);

  await page.goto('/dashboard/users');
  await expect(page.getByRole('heading', { name: 'Access denied' })).toBeVisible();
});
