import { expect, test, type Page } from '@playwright/test';
import { ADMIN, api, book, dmy, hotelDay, room, roomType, signIn } from './helpers';

async function signInAdmin(page: Page): Promise<void> {
  await signIn(page, ADMIN.email, ADMIN.password);
  await expect(page).toHaveURL(/\/dashboard\//);
}

test.describe('the receptionist at UTC+5:30', () => {
  test.use({ timezoneId: 'Asia/Colombo' });

  test("today's arrival checked in from the landing page, a departure's balance, a room cleaned", async ({ page, request }) => {
    test.slow();
    const a = await api(request);
    const type = await roomType(a, 'TDY', 8000);
    const arrivalRoom = await room(a, '711', type);
    const leavingRoom = await room(a, '712', type);
    const dirty = await room(a, '713', type);
    await a.ok('PATCH', `/rooms/${dirty}/status`, { status: 'DIRTY' });
    // Arrives today; leaves today (checked in at once as a walk-in from midnight, owing one night).
    await book(a, { roomId: arrivalRoom, rate: 8000, guest: 'Arriving Today', phone: '0712000001', inAfter: 0, outAfter: 1, inTime: '00:00' });
    await a.ok('POST', '/reservations/walk-in', {
      guest_name: 'Leaving Today',
      guest_phone: '0712000002',
      booking_type: 'RO',
      check_in: `${hotelDay(0)}T00:00`,
      check_out: `${hotelDay(0)}T23:59`,
      rooms: [{ room_id: leavingRoom, room_rate: 8000, adults: 1 }],
    });

    await signInAdmin(page);
    await expect(page).toHaveURL(/\/dashboard\/today$/);
    await expect(page.getByRole('heading', { level: 1 })).toHaveText('Today');
    const arrival = page.getByTestId('today-arrivals').locator('[data-rooms="711"]');
    await expect(arrival).toContainText('Arriving Today');

    // Check-in from the row, with the keyboard alone.
    await arrival.getByRole('button', { name: /^Check in/ }).focus();
    await page.keyboard.press('Enter');
    // From midnight to noon tomorrow is 36 hours: two nights.
    await expect(page.getByRole('dialog')).toContainText('LKR 16,000.00');
    await expect(page.getByTestId('early-check-in')).toHaveCount(0);
    await page.keyboard.press('Enter');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(page.getByTestId('today-in-house').locator('[data-rooms="711"]')).toContainText('Checked in');
    await expect(page.getByTestId('today-arrivals').locator('[data-rooms="711"]')).toHaveCount(0);

    // The departure with its balance; leaving it unpaid needs the second step.
    const departure = page.getByTestId('today-departures').locator('[data-rooms="712"]');
    await expect(departure).toContainText('LKR 8,000.00');
    await departure.getByRole('button', { name: /^Check out/ }).click();
    const dialog = page.getByRole('dialog');
    await expect(dialog.getByTestId('checkout-balance')).toContainText('LKR 8,000.00');
    // A part payment taken in the dialog lowers the balance.
    await dialog.getByLabel('Payment (LKR)').fill('3000');
    await dialog.getByRole('button', { name: 'Take payment' }).click();
    await expect(dialog.getByTestId('checkout-balance')).toContainText('LKR 5,000.00');
    await dialog.getByRole('button', { name: 'Check out without full payment…' }).click();
    await expect(dialog).toContainText('The guest leaves owing LKR 5,000.00');
    await dialog.getByRole('button', { name: 'Check out leaving LKR 5,000.00 unpaid' }).click();
    await expect(page).toHaveURL(/\/dashboard\/billing\/reservation\//);
    await expect(page.getByTestId('bill-balance')).toHaveText('5,000.00');

    // Rooms to clean: the one left dirty and the one just vacated; one click cleans.
    await page.getByLabel('Main navigation').getByRole('link', { name: 'Today' }).click();
    const toClean = page.getByTestId('today-to-clean');
    await expect(toClean.getByTestId('to-clean-712')).toContainText('Dirty');
    await toClean.getByRole('button', { name: 'Mark room 713 clean' }).click();
    await expect(toClean.getByTestId('to-clean-713')).toHaveCount(0);
    expect((await a.ok<{ status: string }>('GET', `/rooms/${dirty}`)).status).toBe('AVAILABLE');

    // One search finds a stay by room number and by guest.
    await page.getByLabel('Find a stay').fill('711');
    await expect(page.getByTestId('stay-search-results')).toContainText('Room 711 · Arriving Today');
    await page.getByLabel('Find a stay').fill('Leaving');
    await expect(page.getByTestId('stay-search-results')).toContainText('Leaving Today');
  });

  test('the board on a chosen day and the calendar place a two-night stay on its two days', async ({ page, request }) => {
    const a = await api(request);
    const type = await roomType(a, 'CAL', 9000);
    const roomId = await room(a, '721', type);
    const stay = await book(a, { roomId, rate: 9000, guest: 'Two Nights', phone: '0712000003', inAfter: 2, outAfter: 4 });
    await signInAdmin(page);

    await page.goto('/dashboard/rooms/board');
    await expect(page.getByTestId('board-room-721')).toContainText('Free');
    await page.getByLabel('Day', { exact: true }).fill(dmy(hotelDay(3)));
    await expect(page.getByTestId('board-room-721')).toContainText('Two Nights');
    await expect(page.getByTestId('board-room-721').getByTestId('tile-dates')).toHaveText(
      `${dmy(hotelDay(2)).slice(0, 5)} → ${dmy(hotelDay(4)).slice(0, 5)} · Pending`,
    );
    // A tile opens the stay; closing the dialog gives the focus back to the tile.
    await page.getByTestId('board-room-721').click();
    await expect(page.getByTestId('stay-dialog')).toContainText('2 nights');
    await page.getByRole('button', { name: 'Close dialog' }).click();
    await expect(page.getByTestId('board-room-721')).toBeFocused();

    await page.getByRole('tab', { name: 'Calendar' }).click();
    await expect(page.getByRole('heading', { level: 1 })).toHaveText('Room calendar');
    const bar = page.getByTestId(`stay-bar-${stay.id}`);
    // Shown from today: the bar covers the nights of day 2 and day 3.
    await expect(bar).toHaveAttribute('data-start', '2');
    await expect(bar).toHaveAttribute('data-width', '2');
    await expect(bar).toHaveAccessibleName(`Two Nights, Pending, not approved, ${dmy(hotelDay(2))} to ${dmy(hotelDay(4))}`);
    await bar.click();
    await expect(page.getByTestId('stay-dialog')).toContainText('2 nights');
    await page.keyboard.press('Escape');

    await page.getByLabel('To', { exact: true }).fill(dmy(hotelDay(91)));
    await expect(page.getByText('date range cannot exceed 90 days')).toBeVisible();

    // The booking form marks the room booked for those dates before anything is sent.
    await page.goto('/dashboard/reservations/new');
    await page.getByLabel('Check-in date').fill(dmy(hotelDay(3)));
    await page.getByLabel('Check-out date').fill(dmy(hotelDay(5)));
    const picker = page.getByLabel('Room 1', { exact: true });
    await expect(picker.locator('option', { hasText: /^721 · / })).toHaveText('721 · Type CAL · booked');
    await picker.selectOption({ label: '721 · Type CAL · booked' });
    await expect(page.getByTestId('room-booked')).toContainText(`Room 721 is booked for these dates (Two Nights, ${dmy(hotelDay(2))} to ${dmy(hotelDay(4))})`);
    await page.getByLabel('Check-in date').fill(dmy(hotelDay(4)));
    await expect(picker.locator('option', { hasText: /^721 · / })).toHaveText('721 · Type CAL · free');
    await expect(page.getByTestId('room-booked')).toHaveCount(0);

    // The reservations list finds it by room, and only among upcoming arrivals of its days.
    await page.goto('/dashboard/reservations/list');
    await page.getByLabel('Search').fill('721');
    await expect(page.locator('[data-rooms]')).toHaveCount(1);
    await expect(page.locator('[data-rooms="721"]')).toContainText('Two Nights');
    await page.getByLabel('Arrival from').fill(dmy(hotelDay(3)));
    await expect(page.getByTestId('list-empty')).toHaveText('No reservation matches “721”.');
    await page.getByLabel('Arrival from').fill(dmy(hotelDay(2)));
    await expect(page.locator('[data-rooms="721"]')).toBeVisible();
    await page.getByText('Past', { exact: true }).click();
    await expect(page.locator('[data-rooms="721"]')).toHaveCount(0);
  });

  test('a housekeeping task created for a room, seen on the board, and completed', async ({ page, request }) => {
    const a = await api(request);
    const type = await roomType(a, 'HSK', 7000);
    await room(a, '731', type);
    await signInAdmin(page);

    await page.goto('/dashboard/rooms/housekeeping');
    await page.getByRole('button', { name: 'Add task' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Room').selectOption({ label: 'Room 731' });
    await dialog.getByLabel('Task').fill('Fix the shower');
    await dialog.getByLabel('Priority').selectOption('URGENT');
    await dialog.getByLabel('Assigned to').selectOption({ label: ADMIN.name });
    await dialog.getByLabel('Due date').fill(dmy(hotelDay(1)));
    await dialog.getByLabel('Due time').fill('10:30');
    await dialog.getByRole('button', { name: 'Add task' }).click();
    const row = page.getByTestId('task-Fix the shower');
    await expect(row).toContainText('Urgent');
    await expect(row).toContainText(ADMIN.name);
    await expect(row).toContainText(`${dmy(hotelDay(1))} 10:30 AM`);
    await expect(row.getByTestId('task-status')).toHaveText('Open');

    await page.getByRole('tab', { name: 'Room board' }).click();
    await expect(page.getByTestId('board-room-731')).toContainText('1 open task');

    await page.getByRole('tab', { name: 'Housekeeping' }).click();
    await page.getByRole('button', { name: 'Complete Fix the shower in room 731' }).click();
    await expect(row).toHaveCount(0); // the list shows open tasks
    await page.getByLabel('Status').selectOption('COMPLETED');
    await expect(row.getByTestId('task-status')).toHaveText('Completed');
    await expect(row).toContainText('done ');
  });
});
