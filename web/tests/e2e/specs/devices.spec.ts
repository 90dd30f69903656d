import { expect, test } from '@playwright/test';
import { ADMIN, api, signIn } from './helpers';

interface Envelope<T> {
  data: T;
  message: string;
}

test('pairing a device: the code waits for approval, the device claims its token once, revoking cuts it off', async ({ page, request }) => {
  const a = await api(request);
  // A tablet asks to pair; it is answered with the code it shows on its own screen.
  const asked = await request.post('/api/v1/devices/pair', { data: { device_name: 'Bar tablet', platform: 'Android 14' } });
  expect(asked.status()).toBe(201);
  const pairing = ((await asked.json()) as Envelope<{ id: string; code: string; expires_at: string }>).data;
  expect(pairing.code).toMatch(/^\d{6}$/);
  const poll = async () => ((await (await request.get(`/api/v1/devices/pair/${pairing.id}`)).json()) as Envelope<{ status: string; device_token?: string; device?: { id: string } }>).data;
  expect((await poll()).status).toBe('PENDING');

  await signIn(page, ADMIN.email, ADMIN.password);
  await expect(page).toHaveURL(/\/dashboard\//);
  await page.goto('/dashboard/settings');
  await page.getByRole('link', { name: 'Devices' }).click();
  await expect(page).toHaveURL(/\/dashboard\/settings\/devices$/);
  const row = page.getByTestId(`pairing-${pairing.code}`);
  await expect(row).toContainText(`${pairing.code.slice(0, 3)} ${pairing.code.slice(3)}`);
  await expect(row).toContainText('Bar tablet');
  await expect(row).toContainText('Android 14');
  await page.screenshot({ path: test.info().outputPath('devices-1280.png'), fullPage: true });
  await page.setViewportSize({ width: 768, height: 1024 });
  await page.waitForTimeout(500); // the navigation folds away
  await page.screenshot({ path: test.info().outputPath('devices-768.png'), fullPage: true });
  await page.setViewportSize({ width: 1280, height: 800 });

  await row.getByRole('button', { name: 'Approve Bar tablet' }).click();
  await expect(row).toHaveCount(0);

  // The token is handed out once; a second poll only says it was claimed.
  const claimed = await poll();
  expect(claimed.status).toBe('CLAIMED');
  expect(claimed.device_token).toMatch(/^[A-Za-z0-9_-]{43}$/);
  const again = await poll();
  expect(again.status).toBe('CLAIMED');
  expect(again.device_token).toBeUndefined();
  const deviceId = claimed.device!.id;

  const listed = page.getByTestId(`device-${deviceId}`);
  await expect(listed).toContainText('Bar tablet');
  await expect(listed).toContainText('Allowed');

  // The paired computer is offered by name for a printer attached through an agent.
  await page.goto('/dashboard/settings/printers');
  await page.getByRole('button', { name: 'Add printer' }).click();
  await page.getByRole('dialog').getByRole('combobox', { name: 'Connection' }).click();
  await page.getByRole('option', { name: "Another computer's printer queue (agent)" }).click();
  await page.getByRole('dialog').getByRole('combobox', { name: 'Agent computer' }).click();
  await expect(page.getByRole('option', { name: 'Bar tablet' })).toBeVisible();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');

  await page.goto('/dashboard/settings/devices');
  await page.getByRole('button', { name: 'Revoke Bar tablet' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Revoke' }).click();
  await expect(page.getByTestId(`device-${deviceId}`)).toContainText('Revoked');
  await expect(page.getByRole('button', { name: 'Revoke Bar tablet' })).toHaveCount(0);
  const stored = await a.ok<{ devices: Array<{ id: string; revoked_at: string | null; token_hash?: string }> }>('GET', '/devices');
  const mine = stored.devices.find((d) => d.id === deviceId)!;
  expect(mine.revoked_at).not.toBeNull();
  expect(mine.token_hash).toBeUndefined();
});

test('a rejected request is gone from the list and the device is told', async ({ page, request }) => {
  const asked = await request.post('/api/v1/devices/pair', { data: { device_name: 'Unknown laptop' } });
  const pairing = ((await asked.json()) as Envelope<{ id: string; code: string }>).data;
  await signIn(page, ADMIN.email, ADMIN.password);
  await expect(page).toHaveURL(/\/dashboard\//);
  await page.goto('/dashboard/settings/devices');
  const row = page.getByTestId(`pairing-${pairing.code}`);
  await row.getByRole('button', { name: 'Reject Unknown laptop' }).click();
  await expect(row).toHaveCount(0);
  const res = await request.get(`/api/v1/devices/pair/${pairing.id}`);
  expect(((await res.json()) as Envelope<{ status: string }>).data.status).toBe('REJECTED');
});
