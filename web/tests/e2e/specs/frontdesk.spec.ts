import { expect, test, type Locator, type Page } from '@playwright/test';
import { ADMIN, HOTEL_ZONE, api, book, chooseFirstPassword, dmy, hotelDay, hotelWall, room, roomType, signIn } from './helpers';

/** Signs the administrator in and waits for the dashboard, so that the next page load keeps the session. */
async function signInAdmin(page: Page): Promise<void> {
  await signIn(page, ADMIN.email, ADMIN.password);
  await expect(page).toHaveURL(/\/dashboard\//);
}

async function chooseRoom(select: Locator, number: string): Promise<void> {
  const value = await select.locator('option', { hasText: new RegExp(`^${number} ·`) }).getAttribute('value');
  await select.selectOption(value!);
}

/** The row of a room in the room list, which carries its state in data-status. */
async function roomRow(page: Page, number: string): Promise<Locator> {
  await page.goto('/dashboard/rooms/list');
  return page.getByTestId(`room-row-${number}`);
}

test.describe('a stay entered on a computer at UTC+5:30', () => {
  test.use({ timezoneId: 'Asia/Colombo' });

  test('guest, two rooms, approval, check-in, payment and check-out through the screens', async ({ page, request }) => {
    // The whole stay through the screens: longer than one test's usual time on a busy machine.
    test.slow();
    await signInAdmin(page);

    // Rooms are set up on their screens.
    await page.getByLabel('Main navigation').getByRole('link', { name: 'Rooms' }).click();
    await page.getByRole('tab', { name: 'Room types and rates' }).click();
    await page.getByRole('button', { name: 'Add room type' }).click();
    let dialog = page.getByRole('dialog');
    await dialog.getByLabel('Name').fill('Deluxe');
    await dialog.getByLabel('Code', { exact: false }).first().fill('dlx');
    await dialog.getByLabel('Base rate a night (LKR)').fill('15000');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect(page.getByTestId('room-type-DLX')).toContainText('LKR 15,000.00');
    await page.getByRole('tab', { name: 'Rooms', exact: true }).click();
    for (const n of ['201', '202']) {
      await page.getByRole('button', { name: 'Add room', exact: true }).click();
      dialog = page.getByRole('dialog');
      await dialog.getByLabel('Room number').fill(n);
      await dialog.getByLabel('Room type').selectOption({ label: 'Deluxe (DLX)' });
      await dialog.getByLabel('Floor').fill('2');
      await dialog.getByRole('button', { name: 'Save' }).click();
      await expect(page.getByTestId(`room-row-${n}`)).toContainText('Available');
    }

    // The guest is registered on the guest screen.
    await page.getByLabel('Main navigation').getByRole('link', { name: 'Reservations' }).click();
    await page.getByRole('tab', { name: 'Guests' }).click();
    await page.getByRole('button', { name: 'Add guest' }).click();
    dialog = page.getByRole('dialog');
    await dialog.getByLabel('Full name').fill('Anura Fernando');
    await dialog.getByLabel('Mobile').fill('0771234567');
    await dialog.getByLabel('NIC or passport').fill('851234567V');
    await dialog.getByRole('button', { name: 'Save guest' }).click();
    await expect(page.getByTestId('guest-row-0771234567')).toContainText('Anura Fernando');

    // The booking: the guest found by mobile, two rooms, totals as typed.
    const inDay = hotelDay(1);
    const outDay = hotelDay(3);
    await page.getByRole('tab', { name: 'New reservation' }).click();
    await page.getByLabel('Guest mobile').fill('0771234567');
    await page.getByLabel('Guest mobile').press('Enter');
    await expect(page.getByTestId('chosen-guest')).toContainText('Anura Fernando');
    await page.getByLabel('Check-in date').fill(dmy(inDay));
    await page.getByLabel('Check-in time').fill('14:00');
    await page.getByLabel('Check-out date').fill(dmy(outDay));
    await page.getByLabel('Check-out time').fill('11:00');
    await chooseRoom(page.getByLabel('Room 1', { exact: true }), '201');
    await expect(page.getByLabel('Rate of room 1')).toHaveValue('15,000');
    await page.getByRole('button', { name: 'Add another room' }).click();
    await chooseRoom(page.getByLabel('Room 2', { exact: true }), '202');
    await expect(page.getByTestId('stay-nights')).toHaveText('2 nights');
    await expect(page.getByTestId('stay-total')).toContainText('LKR 60,000.00');
    await page.getByRole('button', { name: 'Make reservation' }).click();

    await expect(page).toHaveURL(/\/dashboard\/reservations\/list$/);
    const row = page.locator('[data-rooms="201, 202"]');
    await expect(row).toContainText('Anura Fernando');
    // The times typed are the hotel's times kept.
    await expect(row).toContainText(`${dmy(inDay)} 02:00 PM`);
    await expect(row).toContainText(`${dmy(outDay)} 11:00 AM`);
    await expect(row).toContainText('60,000.00');
    const a = await api(request);
    const stored = (await a.ok<{ reservations: Array<{ id: string; check_in: string; check_out: string }> }>('GET', '/reservations?limit=200')).reservations;
    const reservation = stored.find((r) => hotelWall(r.check_in) === `${inDay}T14:00`);
    expect(reservation, JSON.stringify(stored)).toBeTruthy();
    expect(hotelWall(reservation!.check_out)).toBe(`${outDay}T11:00`);

    // Approve, then check in with the keyboard alone.
    await row.getByRole('button', { name: /^More for/ }).click();
    await page.getByRole('menuitem', { name: 'Approve' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Approve' }).click();
    await expect(row).toContainText('Approved');
    // The stay starts tomorrow: check-in is not the row's main action, the menu
    // offers it early and the dialog names the day.
    await expect(row.getByRole('button', { name: /^Check in/ })).toHaveCount(0);
    await row.getByRole('button', { name: /^More for/ }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menuitem', { name: 'Check in early…' }).focus();
    await page.keyboard.press('Enter');
    await expect(page.getByTestId('early-check-in')).toHaveText(`This stay starts on ${dmy(inDay)}, not today. `);
    await expect(page.getByRole('dialog')).toContainText('LKR 60,000.00');
    await page.keyboard.press('Enter');
    await expect(row.getByTestId('reservation-status')).toHaveText('Checked in');

    await expect(await roomRow(page, '201')).toHaveAttribute('data-status', 'OCCUPIED');
    await expect(page.getByTestId('room-row-202')).toHaveAttribute('data-status', 'OCCUPIED');

    // A payment on the guest's bill, reached from the reservation.
    await page.goto('/dashboard/reservations/in-house');
    const inHouse = page.locator('[data-rooms="201, 202"]');
    await inHouse.getByRole('button', { name: /^More for/ }).click();
    await page.getByRole('menuitem', { name: 'Bill' }).click();
    await expect(page.getByTestId('bill-total')).toHaveText('60,000.00');
    await expect(page.getByText('Room 201 — 2 night(s) @ LKR 15000.00')).toBeVisible();
    await page.getByRole('button', { name: 'Record payment' }).click();
    dialog = page.getByRole('dialog');
    await dialog.getByLabel('Amount (LKR)').fill('20000');
    await dialog.getByLabel('Method').selectOption('CARD');
    await dialog.getByRole('button', { name: 'Record payment' }).click();
    await expect(page.getByTestId('bill-paid')).toHaveText('20,000.00');
    await expect(page.getByTestId('bill-balance')).toHaveText('40,000.00');

    // Check-out: the rooms wait for housekeeping, the bill keeps its balance.
    await page.goto('/dashboard/reservations/in-house');
    // Leaving a balance takes a second, deliberate confirmation naming it.
    await inHouse.getByRole('button', { name: /^Check out/ }).click();
    dialog = page.getByRole('dialog');
    await expect(dialog.getByTestId('checkout-balance')).toContainText('LKR 40,000.00');
    await expect(dialog.getByRole('button', { name: 'Check out', exact: true })).toHaveCount(0);
    await dialog.getByRole('button', { name: 'Check out without full payment…' }).click();
    await dialog.getByRole('button', { name: 'Check out leaving LKR 40,000.00 unpaid' }).click();
    await expect(page).toHaveURL(/\/dashboard\/billing\/reservation\//);
    await expect(page.getByTestId('bill-balance')).toHaveText('40,000.00');
    await expect(page.getByTestId('bill-status')).toHaveText('Open');
    await expect(await roomRow(page, '201')).toHaveAttribute('data-status', 'DIRTY');
    await expect(page.getByTestId('room-row-202')).toHaveAttribute('data-status', 'DIRTY');
  });
});

// The hotel is at UTC+5:30; a browser there and one far away both show and take
// the hotel's times, so a guest entered for now is checked in at once.
for (const [n, browserZone] of [[7, 'Asia/Colombo'], [8, 'America/Los_Angeles']] as const) {
  test.describe(`a browser at ${browserZone}`, () => {
    test.use({ timezoneId: browserZone });

    test("shows and takes the hotel's times", async ({ page, request }) => {
      const a = await api(request);
      expect((await a.ok<{ time_zone: string }>('GET', '/settings')).time_zone).toBe(HOTEL_ZONE);
      const type = await roomType(a, `TZ${n}`, 10000);
      const booked = await room(a, `${n}01`, type);
      await room(a, `${n}02`, type);
      const { inDay } = await book(a, { roomId: booked, rate: 10000, guest: `Zone Guest ${n}`, phone: `07011100${n}0`, inAfter: 2, outAfter: 3 });
      await signInAdmin(page);
      await page.goto('/dashboard/settings');
      await expect(page.getByTestId('hotel-time-zone')).toHaveValue(HOTEL_ZONE);

      // A booking made for 14:00 in the hotel reads 02:00 PM here.
      await page.goto('/dashboard/reservations/list');
      await expect(page.locator(`[data-rooms="${n}01"]`)).toContainText(`${dmy(inDay)} 02:00 PM`);

      // The walk-in starts now on the hotel's clock, and the guest is checked in.
      await page.goto('/dashboard/reservations/walk-in');
      await expect(page.getByLabel('Check-in date')).toHaveValue(dmy(hotelDay(0)));
      const shownNow = `${hotelDay(0)}T${await page.getByLabel('Check-in time').inputValue()}`;
      const minutesOff = Math.abs(Date.parse(`${shownNow}:00Z`) - Date.parse(`${hotelWall(new Date().toISOString())}:00Z`)) / 60_000;
      expect(minutesOff).toBeLessThanOrEqual(2);
      await page.getByLabel('Full name').fill(`Walk In ${n}`);
      await page.getByLabel('Mobile').fill(`07199900${n}9`);
      await chooseRoom(page.getByLabel('Room 1', { exact: true }), `${n}02`);
      await page.getByRole('button', { name: 'Register walk-in' }).click();
      await expect(page).toHaveURL(/\/dashboard\/billing\/reservation\//);
      await expect(await roomRow(page, `${n}02`)).toHaveAttribute('data-status', 'OCCUPIED');
    });
  });
}

test('a walk-in with an advance, checked in now and booked for tomorrow', async ({ page, request }) => {
  const a = await api(request);
  const type = await roomType(a, 'STW', 12000);
  await room(a, '301', type);
  await room(a, '302', type);
  await signInAdmin(page);

  // Checked in at once: the advance goes on the bill that opens.
  await page.goto('/dashboard/reservations/walk-in');
  await page.getByLabel('Full name').fill('Walk In Now');
  await page.getByLabel('Mobile').fill('0719990001');
  await chooseRoom(page.getByLabel('Room 1', { exact: true }), '301');
  // From the start of today, so the stay has begun and is one night long at any hour.
  await page.getByLabel('Check-in time').fill('00:00');
  await page.getByLabel('Check-out date').fill(dmy(hotelDay(1)));
  await page.getByLabel('Check-out time').fill('00:00');
  await expect(page.getByTestId('stay-total')).toContainText('LKR 12,000.00');
  await page.getByLabel('Amount (LKR)').fill('5000');
  await page.getByRole('button', { name: 'Register walk-in' }).click();
  await expect(page).toHaveURL(/\/dashboard\/billing\/reservation\//);
  await expect(page.getByTestId('bill-total')).toHaveText('12,000.00');
  await expect(page.getByTestId('bill-paid')).toHaveText('5,000.00');
  await expect(page.getByTestId('bill-balance')).toHaveText('7,000.00');
  await expect(page.getByTestId('payment-row')).toContainText('Cash');
  await expect(await roomRow(page, '301')).toHaveAttribute('data-status', 'OCCUPIED');

  // Booked for tomorrow: the reservation waits, its bill already holds the advance.
  await page.goto('/dashboard/reservations/walk-in');
  await page.getByLabel('Full name').fill('Walk In Later');
  await page.getByLabel('Mobile').fill('0719990002');
  await page.getByLabel('Check-in date').fill(dmy(hotelDay(1)));
  await page.getByLabel('Check-out date').fill(dmy(hotelDay(2)));
  await page.getByLabel('Check-out time').fill('12:00');
  await chooseRoom(page.getByLabel('Room 1', { exact: true }), '302');
  // An early arrival to noon the next day is two nights, and the form says so before saving.
  await page.getByLabel('Check-in time').fill('09:30');
  await expect(page.getByTestId('stay-nights')).toHaveText('2 nights');
  await expect(page.getByTestId('stay-nights-note')).toContainText('Charged as 2 nights: the stay lasts 26 h 30 min');
  await expect(page.getByTestId('stay-total')).toContainText('2 nights · Total LKR 24,000.00');
  await page.getByLabel('Check-in time').fill('14:00');
  await expect(page.getByTestId('stay-nights-note')).toHaveCount(0);
  await expect(page.getByTestId('stay-total')).toContainText('1 night · Total LKR 12,000.00');
  await page.getByLabel('Amount (LKR)').fill('3,000');
  await page.getByText('Bank transfer', { exact: true }).click();
  await page.getByRole('button', { name: 'Register walk-in' }).click();
  await expect(page).toHaveURL(/\/dashboard\/billing\/reservation\//);
  await expect(page.getByTestId('bill-paid')).toHaveText('3,000.00');
  await expect(page.getByTestId('bill-balance')).toHaveText('9,000.00');
  await expect(page.getByTestId('payment-row')).toContainText('Bank transfer');
  await expect(await roomRow(page, '302')).toHaveAttribute('data-status', 'AVAILABLE');
});

test('a double booking shows the server text next to the rooms', async ({ page, request }) => {
  const a = await api(request);
  const type = await roomType(a, 'DBL', 9000);
  const roomId = await room(a, '401', type);
  await room(a, '402', type);
  await signInAdmin(page);
  await book(a, { roomId, rate: 9000, guest: 'First Guest', phone: '0701110001', inAfter: 5, outAfter: 7 });

  await page.goto('/dashboard/reservations/new');
  // A guest not yet registered is registered with the booking.
  await page.getByLabel('Guest mobile').fill('0701110002');
  await page.getByLabel('Guest mobile').press('Enter');
  await expect(page.getByText('New guest')).toBeVisible();
  await page.getByLabel('Full name').fill('Second Guest');
  await page.getByLabel('Check-in date').fill(dmy(hotelDay(6)));
  await page.getByLabel('Check-out date').fill(dmy(hotelDay(8)));
  await chooseRoom(page.getByLabel('Room 1', { exact: true }), '401');
  await page.getByRole('button', { name: 'Make reservation' }).click();
  await expect(page.getByTestId('rooms-error')).toHaveText('room 401 is already booked for the selected dates');
  await expect(page.getByTestId('stay-rooms').getByTestId('rooms-error')).toBeVisible();

  // Another room goes through, for the guest registered on the first try.
  await chooseRoom(page.getByLabel('Room 1', { exact: true }), '402');
  await page.getByRole('button', { name: 'Make reservation' }).click();
  await expect(page).toHaveURL(/\/dashboard\/reservations\/list$/);
  await expect(page.locator('[data-rooms="402"]')).toContainText('Second Guest');
});

test('editing a reservation starts from the saved one and saves the change', async ({ page, request }) => {
  const a = await api(request);
  const type = await roomType(a, 'EDT', 7000);
  const roomId = await room(a, '601', type);
  await room(a, '602', type);
  await signInAdmin(page);
  const made = await book(a, { roomId, rate: 7000, guest: 'Edit Guest', phone: '0701110009', inAfter: 10, outAfter: 12, notes: 'late arrival' });
  const { inDay, outDay } = made;

  await page.goto(`/dashboard/reservations/${made.id}/edit`);
  await expect(page.getByTestId('chosen-guest')).toContainText('Edit Guest');
  await expect(page.getByLabel('Check-in date')).toHaveValue(dmy(inDay));
  await expect(page.getByLabel('Check-out date')).toHaveValue(dmy(outDay));
  await expect(page.getByLabel('Notes')).toHaveValue('late arrival');
  await expect(page.getByLabel('Room 1', { exact: true })).toHaveValue(roomId);

  await page.getByLabel('Check-out date').fill(dmy(hotelDay(13)));
  await chooseRoom(page.getByLabel('Room 1', { exact: true }), '602');
  await page.getByRole('button', { name: 'Save changes' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Save changes' }).click();
  await expect(page).toHaveURL(/\/dashboard\/reservations\/list$/);
  await expect(page.locator('[data-rooms="602"]')).toContainText('Edit Guest');
  const saved = await a.ok<{ check_out: string; notes: string }>('GET', `/reservations/${made.id}`);
  expect(hotelWall(saved.check_out).slice(0, 10)).toBe(hotelDay(13));
  expect(saved.notes).toBe('late arrival');
});

test('a read-only role sees rooms but cannot change them', async ({ page, request }) => {
  const a = await api(request);
  const type = await roomType(a, 'RDO', 8000);
  await room(a, '501', type);
  const role = await a.ok<{ id: number }>('POST', '/roles', {
    name: 'Rooms Viewer',
    description: 'sees rooms',
    permission_keys: ['page:rooms', 'rooms:view'],
  });
  const { temp_password } = await a.ok<{ temp_password: string }>('POST', '/users/onboard', {
    email: 'viewer@lagoon.test',
    name: 'Room Viewer',
    role_ids: [role.id],
  });

  await signIn(page, 'viewer@lagoon.test', temp_password);
  await chooseFirstPassword(page, temp_password, 'viewer-pass-1');
  // The viewer lands on the room board, their only screen.
  await expect(page.getByRole('heading', { level: 1, name: 'Room board' })).toBeVisible();
  await page.getByLabel('Main navigation').getByRole('link', { name: 'Rooms' }).click();
  await expect(page.getByTestId('board-room-501')).toHaveAttribute('data-status', 'AVAILABLE');
  // A tile opens the room, without the status change for a viewer.
  await page.getByTestId('board-room-501').click();
  await expect(page.getByRole('dialog')).toContainText('no stay on this day');
  await expect(page.getByRole('dialog').getByRole('button', { name: 'Change status' })).toHaveCount(0);
  await page.keyboard.press('Escape');
  await page.getByRole('tab', { name: 'Rooms', exact: true }).click();
  await expect(page.getByTestId('room-row-501')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Add room' })).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Actions for room 501' })).toHaveCount(0);
  await page.getByRole('tab', { name: 'Room types and rates' }).click();
  await expect(page.getByTestId('room-type-RDO')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Add room type' })).toHaveCount(0);
  await expect(page.getByTestId('room-type-RDO').getByRole('button', { name: 'Edit' })).toHaveCount(0);

  // The server agrees: the same user is refused a change.
  const viewer = await api(request, 'viewer@lagoon.test', 'viewer-pass-1');
  const { rooms } = await viewer.ok<{ rooms: Array<{ id: string; room_number: string }> }>('GET', '/rooms');
  const r501 = rooms.find((r) => r.room_number === '501')!;
  expect((await viewer.call('PATCH', `/rooms/${r501.id}/status`, { status: 'DIRTY' })).status).toBe(403);
});

test('a menu entry that forwards shows the loader while the next screen is still loading', async ({ page }) => {
  await signInAdmin(page);
  await expect(page.getByRole('heading', { level: 1 })).toBeVisible();
  // Hold the room board's code back, as a slow tablet on the hotel's Wi-Fi would.
  let release: () => void = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route(/\/assets\/BoardPage-[^/]*\.js$/, async (route) => {
    await held;
    await route.continue();
  });
  await page.getByLabel('Main navigation').getByRole('link', { name: 'Rooms' }).click();
  await expect(page.getByRole('status', { name: 'Loading' })).toBeVisible();
  release();
  await expect(page.getByRole('heading', { level: 1, name: 'Room board' })).toBeVisible();
  await expect(page).toHaveURL(/\/dashboard\/rooms\/board$/);
});

test("a guest's profile shows each stay with what its bill still owes, and the bill names its stay and prints alone", async ({ page, request }) => {
  const a = await api(request);
  const type = await roomType(a, 'PRF', 9000);
  const first = await room(a, '651', type);
  const second = await room(a, '652', type);
  const now = await book(a, { roomId: first, rate: 9000, guest: 'Profile Guest', phone: '0705550101', inAfter: 0, outAfter: 1, inTime: '00:00' });
  await a.ok('POST', `/reservations/${now.id}/approve`);
  await a.ok('POST', `/reservations/${now.id}/check-in`);
  const stay = await a.ok<{ guest_id: string }>('GET', `/reservations/${now.id}`);
  const later = await a.ok<{ id: string }>('POST', '/reservations', {
    guest_id: stay.guest_id,
    booking_type: 'BB',
    check_in: `${hotelDay(10)}T14:00`,
    check_out: `${hotelDay(12)}T12:00`,
    rooms: [{ room_id: second, room_rate: 9000, adults: 1 }],
  });
  const bill = await a.ok<{ id: string; bill_number: string; grand_total: number }>('GET', `/billing/bills/by-reservation/${now.id}`);
  await a.ok('POST', `/billing/bills/${bill.id}/payments`, { amount: 5000, payment_method: 'CASH' });
  const owed = (bill.grand_total - 5000).toLocaleString('en-US', { minimumFractionDigits: 2 });

  await signInAdmin(page);
  await page.goto('/dashboard/reservations/guests');
  await page.getByRole('link', { name: 'Profile of Profile Guest' }).click();
  await expect(page.getByRole('heading', { level: 1, name: 'Profile Guest' })).toBeVisible();
  const upcoming = page.getByTestId('profile-upcoming');
  // The stay under way comes before the one booked for later.
  await expect(upcoming.getByRole('row').nth(1)).toContainText('651');
  await expect(upcoming.getByRole('row').nth(2)).toContainText('652');
  await expect(page.getByTestId(`profile-stay-${now.id}`).getByTestId('profile-balance')).toHaveText(`owes ${owed}`);
  await expect(page.getByTestId(`profile-stay-${later.id}`)).toContainText('No bill');
  await expect(page.getByTestId('profile-past')).toContainText('No past stays.');

  // The bill says which stay it is for.
  await page.getByRole('link', { name: bill.bill_number }).click();
  await expect(page.getByTestId('bill-stay')).toContainText('Room 651');
  await expect(page.getByTestId('bill-stay')).toContainText(`${dmy(now.inDay)} → ${dmy(now.outDay)}`);
  // Printed, the bill stands alone: no menu and no buttons, the figures kept.
  await page.emulateMedia({ media: 'print' });
  await expect(page.getByLabel('Main navigation')).toBeHidden();
  await expect(page.getByRole('button', { name: 'Print bill' })).toBeHidden();
  await expect(page.getByRole('button', { name: 'Record payment' })).toBeHidden();
  await expect(page.getByTestId('bill-balance')).toHaveText(owed);
  await page.emulateMedia({ media: 'screen' });
  await expect(page.getByRole('button', { name: 'Print bill' })).toBeVisible();
});

test.describe('on a tablet', () => {
  test.use({ viewport: { width: 768, height: 1024 } });

  test("a wide list keeps each row's actions on screen", async ({ page, request }) => {
    const a = await api(request);
    const type = await roomType(a, 'TAB', 7000);
    const id = await room(a, '751', type);
    const stay = await book(a, { roomId: id, rate: 7000, guest: 'Tablet Guest', phone: '0705550701', inAfter: 1, outAfter: 2 });
    await signInAdmin(page);
    await page.goto('/dashboard/reservations/list');
    const row = page.getByTestId(`reservation-${stay.id}`);
    await expect(row).toContainText('Tablet Guest');
    await expect(row.getByRole('button', { name: /^More for/ })).toBeInViewport({ ratio: 1 });
    await row.getByRole('button', { name: /^More for/ }).click();
    await expect(page.getByRole('menuitem', { name: 'Approve' })).toBeVisible();
  });
});
