import { expect, test, type Page } from '@playwright/test';
import { createServer, type Server } from 'node:net';
import { ADMIN, api, book, chooseFirstPassword, room, roomType, signIn, type Api } from './helpers';
import { FakeQzTray } from './qztray';

/** A network printer on loopback: keeps what each connection sent. */
class FakePrinter {
  readonly jobs: Buffer[] = [];
  private server: Server | null = null;
  port = 0;

  async start(port = 0): Promise<this> {
    this.server = createServer((sock) => {
      const parts: Buffer[] = [];
      sock.on('data', (d) => parts.push(d));
      sock.on('end', () => {
        this.jobs.push(Buffer.concat(parts));
        sock.end();
      });
      sock.on('error', () => {});
    });
    await new Promise<void>((ok) => this.server!.listen(port, '127.0.0.1', () => ok()));
    this.port = (this.server.address() as { port: number }).port;
    return this;
  }

  async stop(): Promise<void> {
    await new Promise<void>((ok) => (this.server ? this.server.close(() => ok()) : ok()));
    this.server = null;
  }

  text(): string {
    return this.jobs.map((j) => j.toString('latin1')).join('\n---\n');
  }
}

/** A loopback port that nothing listens on (yet). */
async function closedPort(): Promise<number> {
  const p = await new FakePrinter().start();
  await p.stop();
  return p.port;
}

const DRAWER = Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa]);

async function printer(a: Api, name: string, port: number, drawer = false): Promise<string> {
  const p = await a.ok<{ id: string }>('POST', '/printers', {
    name,
    kind: 'thermal',
    connection: 'network',
    address: `127.0.0.1:${port}`,
    paper_mm: 80,
    render_mode: 'text',
    has_cash_drawer: drawer,
    active: true,
  });
  return p.id;
}

/** A menu category of its own for a test, with dishes, routed to a kitchen printer. */
async function menu(a: Api, category: string, dishes: Array<[name: string, code: string, price: number]>, kitchenPrinter?: string) {
  await a.ok('POST', '/pos/menu-categories', { name: category });
  const ids: Record<string, string> = {};
  for (const [name, code, price] of dishes) {
    ids[code] = (await a.ok<{ id: string }>('POST', '/pos/menu-items', { name, code, category, price })).id;
  }
  if (kitchenPrinter) await a.ok('PUT', '/print-routes', { category, printer_id: kitchenPrinter });
  return ids;
}

async function openTerminal(page: Page, receiptPrinter?: string) {
  await signIn(page, ADMIN.email, ADMIN.password);
  await expect(page).toHaveURL(/\/dashboard\//);
  await page.evaluate((id) => (id ? localStorage.setItem('tovrel_receipt_printer', id) : localStorage.removeItem('tovrel_receipt_printer')), receiptPrinter ?? '');
  const link = page.getByLabel('Main navigation').getByRole('link', { name: 'Point of sale' });
  // On a tablet held upright the menu folds away behind its button.
  await expect(page.getByTestId('user-menu')).toBeVisible();
  const burger = page.getByRole('button', { name: 'Menu', exact: true });
  if (await burger.isVisible()) await burger.click();
  await link.click();
  await expect(page.getByLabel('Search dishes')).toBeFocused();
}

interface Order {
  id: string;
  order_number: string;
  status: string;
  payment_method: string;
  sub_total: number;
  discount_total: number;
  tax_amount: number;
  grand_total: number;
  tender_amount: number;
  change_amount: number;
  guest_name: string;
  is_complimentary: boolean;
  items: Array<{ name: string; quantity: number; notes: string }>;
}

async function lastOrders(a: Api, n: number): Promise<Order[]> {
  return (await a.ok<{ orders: Order[] }>('GET', `/pos/orders?limit=${n}`)).orders;
}

test('cash sale: totals as typed, change shown, drawer, kitchen ticket at its station and receipt printed', async ({ page, request }) => {
  const a = await api(request);
  const kitchen = await new FakePrinter().start();
  const counter = await new FakePrinter().start();
  const kitchenId = await printer(a, 'Hot Kitchen', kitchen.port);
  const counterId = await printer(a, 'Front Counter', counter.port, true);
  await menu(a, 'Mains', [['Chicken Kottu', 'KOT1', 1200], ['Egg Hopper', 'HOP1', 150]], kitchenId);
  try {
    await openTerminal(page, counterId);
    // The category tab narrows the grid; a tap adds, + adds one more.
    await page.getByRole('tab', { name: 'Mains' }).click();
    await page.getByRole('button', { name: /^Chicken Kottu/ }).click();
    await page.getByRole('button', { name: /^Egg Hopper/ }).click();
    await page.getByRole('button', { name: 'One more Egg Hopper' }).click();
    await page.getByRole('button', { name: 'Kitchen note for Chicken Kottu' }).click();
    await page.getByLabel('Note for the kitchen: Chicken Kottu').fill('extra spicy');
    // 1200 + 2 × 150 = 1500; promo 10% = 150; tax 12% of 1350 = 162; total 1512.
    await expect(page.getByTestId('total-subtotal')).toHaveText('1,500.00');
    await expect(page.getByTestId('total-promo')).toHaveText('−150.00');
    await expect(page.getByTestId('total-tax')).toHaveText('162.00');
    await expect(page.getByTestId('total-grand')).toHaveText('LKR 1,512.00');
    // The promo switched off for this order: tax on the whole 1500.
    await page.getByRole('switch', { name: /^Promo Discount/ }).click();
    await expect(page.getByTestId('total-grand')).toHaveText('LKR 1,680.00');
    await page.getByRole('switch', { name: /^Promo Discount/ }).click();
    await page.getByLabel('Table').fill('5');

    await page.getByRole('button', { name: /^Pay LKR 1,512.00/ }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: '2,000.00' }).click();
    await expect(dialog.getByTestId('pay-change')).toHaveText('LKR 488.00');
    await dialog.getByRole('button', { name: 'Confirm payment' }).click();
    await expect(page.getByTestId('last-change')).toHaveText('LKR 488.00');
    await expect(page.getByTestId('cart-empty')).toBeVisible();
    await expect(page.getByLabel('Search dishes')).toBeFocused();

    const [o] = await lastOrders(a, 1);
    expect(o).toMatchObject({ status: 'COMPLETED', payment_method: 'CASH', guest_name: 'Table 5', sub_total: 1500, discount_total: 150, tax_amount: 162, grand_total: 1512, tender_amount: 2000, change_amount: 488 });
    expect(o!.items.map((i) => [i.name, i.quantity, i.notes])).toEqual([
      ['Chicken Kottu', 1, 'extra spicy'],
      ['Egg Hopper', 2, ''],
    ]);

    // The drawer kick and the receipt reach the counter printer, the ticket the kitchen.
    await expect.poll(() => counter.jobs.length).toBe(2);
    expect(counter.jobs.some((j) => j.equals(DRAWER))).toBe(true);
    const receipt = counter.jobs.find((j) => !j.equals(DRAWER))!.toString('latin1');
    expect(receipt).toContain(o!.order_number);
    expect(receipt).toContain('1,512.00');
    expect(receipt).toContain('Table: 5');
    await expect.poll(() => kitchen.jobs.length).toBe(1);
    expect(kitchen.text()).toContain('HOT KITCHEN');
    expect(kitchen.text()).toContain('Chicken Kottu');
    expect(kitchen.text()).toContain('>> extra spicy');
  } finally {
    await kitchen.stop();
    await counter.stop();
  }
});

test('no receipt printer on the device: receipt and drawer through QZ Tray, every request signed by the server', async ({ page, request }) => {
  const a = await api(request);
  const { certificate } = await a.ok<{ certificate: string }>('GET', '/qz/cert');
  await menu(a, 'Curries', [['Fish Curry', 'FCUR1', 950]]);
  const sell = async () => {
    await page.getByRole('button', { name: /^Fish Curry/ }).click();
    await page.keyboard.press('F2');
    await page.getByRole('dialog').getByRole('button', { name: 'Confirm payment' }).click();
    await expect(page.getByTestId('cart-empty')).toBeVisible();
    return (await lastOrders(a, 1))[0]!;
  };
  const amount = (x: number) => x.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

  let tray = await new FakeQzTray().start();
  try {
    await openTerminal(page);
    await page.getByLabel('Table').fill('7');
    const o = await sell();
    await expect.poll(() => tray.prints.length).toBe(2);
    // QZ Tray was handed the server's certificate, and every request it acted
    // on carried a SHA512 signature that verifies against that certificate.
    expect(tray.certificate).toBe(certificate);
    expect(tray.calls.map((c) => c.call).sort()).toEqual(['print', 'print', 'printers.getDefault', 'printers.getDefault']);
    for (const c of tray.calls) expect(c).toMatchObject({ signAlgorithm: 'SHA512', verified: true });

    const drawer = tray.prints.find((p) => p.data[0]?.type === 'raw')!;
    expect(drawer.printer).toBe('QZ Receipt');
    expect(drawer.data).toHaveLength(1);
    expect(drawer.data[0]!.flavor).toBe('hex');
    expect(Buffer.from(drawer.data[0]!.data, 'hex').equals(DRAWER)).toBe(true);

    const receipt = tray.prints.find((p) => p.data[0]?.format === 'html')!;
    expect(receipt.printer).toBe('QZ Receipt');
    expect(receipt.options).toMatchObject({ units: 'mm', size: { width: 72 } });
    const html = receipt.data[0]!.data;
    expect(html).toContain('@page { size: 72mm auto; margin: 0 }');
    expect(html).toContain(o.order_number);
    expect(html).toContain('Fish Curry');
    expect(html).toContain('<td>Table</td><td class="n">7</td>');
    expect(html).toContain(`<tr class="tot"><td>Total</td><td class="n">${amount(o.grand_total)}</td></tr>`);
  } finally {
    await tray.stop();
  }

  // QZ Tray closed: the cashier is told what to do, and Retry prints once it runs.
  await sell();
  const notice = page.locator('.mantine-Notification-root', { hasText: 'Receipt failed' });
  await expect(notice).toContainText('QZ Tray is not running on this computer');
  if (process.env.TOVREL_SHOTS) await page.screenshot({ path: `${process.env.TOVREL_SHOTS}/qz-not-running.png` });
  tray = await new FakeQzTray().start();
  try {
    await notice.getByRole('button', { name: 'Retry' }).click();
    await expect(page.getByText('Receipt printed')).toBeVisible();
    expect(tray.prints).toHaveLength(1);
    expect(tray.prints[0]!.data[0]!.format).toBe('html');
    for (const c of tray.calls) expect(c.verified).toBe(true);
  } finally {
    await tray.stop();
  }
});

test('keyboard only: search, Enter adds the first match, F2 pays', async ({ page, request }) => {
  const a = await api(request);
  await menu(a, 'Juices', [['Fresh Lime Juice', 'LIME1', 450], ['Mango Lassi', 'LAS1', 600]]);
  await openTerminal(page);
  await page.keyboard.type('lime');
  await expect(page.getByTestId('pos-grid').getByRole('button')).toHaveCount(1);
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('line-LIME1')).toBeVisible();
  await expect(page.getByLabel('Search dishes')).toHaveValue('');
  // "/" comes back to the search from elsewhere on the screen.
  await page.getByRole('button', { name: 'One more Fresh Lime Juice' }).focus();
  await page.keyboard.press('/');
  await expect(page.getByLabel('Search dishes')).toBeFocused();
  await page.keyboard.type('las1');
  await page.keyboard.press('Enter');
  // 450 + 600 = 1050; promo 105; tax 12% of 945 = 113.40; total 1058.40.
  await expect(page.getByTestId('total-grand')).toHaveText('LKR 1,058.40');
  await page.keyboard.press('F2');
  const dialog = page.getByRole('dialog');
  await expect(dialog.getByLabel('Cash tendered')).toBeFocused();
  // Esc goes back to the order, with the focus where it was.
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(page.getByLabel('Search dishes')).toBeFocused();
  await page.keyboard.press('F2');
  await expect(page.getByRole('dialog').getByLabel('Cash tendered')).toBeFocused();
  await page.keyboard.type('1100');
  await expect(page.getByRole('dialog').getByTestId('pay-change')).toHaveText('LKR 41.60');
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('last-change')).toHaveText('LKR 41.60');
  const [o] = await lastOrders(a, 1);
  expect(o).toMatchObject({ grand_total: 1058.4, tender_amount: 1100, change_amount: 41.6 });
});

test("room charge: the lines land on the guest's bill", async ({ page, request }) => {
  const a = await api(request);
  const type = await roomType(a, 'POSR', 9000);
  const roomId = await room(a, '861', type);
  const stay = await book(a, { roomId, rate: 9000, guest: 'Dilani Perera', phone: '0775550711', inAfter: 0, outAfter: 2, inTime: '00:00' });
  await a.ok('POST', `/reservations/${stay.id}/approve`);
  await a.ok('POST', `/reservations/${stay.id}/check-in`);
  await menu(a, 'Room Service', [['Club Sandwich', 'CLUB1', 950]]);

  await openTerminal(page);
  await page.getByText('Room charge', { exact: true }).click();
  await page.getByRole('combobox', { name: 'Room or guest' }).fill('861');
  await page.getByRole('option', { name: /Room 861 · Dilani Perera · BB/ }).click();
  await page.getByRole('button', { name: /^Club Sandwich/ }).click();
  await page.getByRole('button', { name: /^Charge to room/ }).click();
  const dialog = page.getByRole('dialog');
  await expect(dialog.getByTestId('pay-room')).toContainText('Room 861 · Dilani Perera');
  await dialog.getByRole('button', { name: 'Charge to room' }).click();
  await expect(page.getByTestId('last-sale')).toContainText("charged to the guest's bill");

  // The bill, with its A4 invoice sent to this device's invoice printer.
  const office = await new FakePrinter().start();
  try {
    const a4 = await a.ok<{ id: string }>('POST', '/printers', {
      name: 'Office A4',
      kind: 'a4',
      connection: 'network',
      address: `127.0.0.1:${office.port}`,
      paper_mm: 80,
      render_mode: 'text',
      has_cash_drawer: false,
      active: true,
    });
    await page.evaluate((id) => localStorage.setItem('tovrel_invoice_printer', id), a4.id);
    await page.goto(`/dashboard/billing/reservation/${stay.id}`);
    await expect(page.getByText('Club Sandwich')).toBeVisible();
    await page.getByRole('button', { name: 'Print invoice' }).click();
    await expect.poll(() => office.jobs.length).toBe(1);
    expect(office.jobs[0]!.subarray(0, 5).toString('latin1')).toBe('%PDF-');
  } finally {
    await office.stop();
  }
});

test('complimentary: only the kitchen ticket; a cashier without the right is not offered it', async ({ page, request }) => {
  const a = await api(request);
  const kitchen = await new FakePrinter().start();
  const counter = await new FakePrinter().start();
  const kitchenId = await printer(a, 'Comp Kitchen', kitchen.port);
  const counterId = await printer(a, 'Comp Counter', counter.port, true);
  await menu(a, 'Staff Meals', [['Rice and Curry', 'RAC1', 700]], kitchenId);
  try {
    await openTerminal(page, counterId);
    await page.getByRole('button', { name: /^Rice and Curry/ }).click();
    await page.keyboard.press('F2');
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('radio', { name: 'Complimentary' }).click();
    await expect(dialog.getByTestId('pay-total')).toHaveText('LKR 0.00');
    await dialog.getByRole('button', { name: 'Place complimentary order' }).click();
    await expect(dialog.getByTestId('form-error')).toHaveText('Give the reason for the complimentary order.');
    await dialog.getByLabel('Reason').fill("Owner's lunch");
    await dialog.getByRole('button', { name: 'Place complimentary order' }).click();
    await expect(dialog.getByTestId('form-error')).toContainText('meal plan');
    await dialog.getByLabel('House or owner meal (override the meal-plan rule)').check();
    await dialog.getByRole('button', { name: 'Place complimentary order' }).click();
    await expect(page.getByTestId('last-sale')).toContainText('Complimentary');
    const [o] = await lastOrders(a, 1);
    expect(o).toMatchObject({ is_complimentary: true, payment_method: 'COMPLIMENTARY', grand_total: 0 });
    await expect.poll(() => kitchen.jobs.length).toBe(1);
    // Give a receipt or drawer job the time to arrive if one had been asked for.
    await page.waitForTimeout(1500);
    expect(counter.jobs).toHaveLength(0);
  } finally {
    await kitchen.stop();
    await counter.stop();
  }

  const role = await a.ok<{ id: number }>('POST', '/roles', {
    name: 'Cashier',
    description: 'takes orders',
    permission_keys: ['page:pos', 'pos:orders:manage', 'pos:orders:view'],
  });
  const { temp_password } = await a.ok<{ temp_password: string }>('POST', '/users/onboard', { email: 'cashier@lagoon.test', name: 'Counter Cashier', role_ids: [role.id] });
  await page.getByTestId('user-menu').click();
  await page.getByRole('menuitem', { name: 'Log out' }).click();
  await signIn(page, 'cashier@lagoon.test', temp_password);
  await chooseFirstPassword(page, temp_password, 'cashier-pass-1');
  await expect(page).toHaveURL(/\/dashboard\/pos$/);
  await page.getByRole('button', { name: /^Rice and Curry/ }).click();
  await page.keyboard.press('F2');
  await expect(page.getByRole('dialog').getByRole('radio', { name: 'Cash' })).toBeVisible();
  await expect(page.getByRole('dialog').getByRole('radio', { name: 'Complimentary' })).toHaveCount(0);
});

test('shortage: the error is shown where the cashier acted, the cart is kept, nothing reaches the bill', async ({ page, request }) => {
  const a = await api(request);
  const store = await a.ok<{ id: string }>('POST', '/inventory/locations', { code: 'SEAKIT', name: 'Sea Kitchen', type: 'kitchen' });
  const crab = await a.ok<{ id: string }>('POST', '/inventory/items', { name: 'Lagoon Crab', unit_type: 'kg' });
  const recipe = await a.ok<{ id: string }>('POST', '/inventory/recipes', { name: 'Crab Curry', code: 'CRABR', lines: [{ item_id: crab.id, quantity: 0.5 }] });
  await a.ok('POST', '/pos/menu-categories', { name: 'Seafood' });
  await a.ok('POST', '/pos/menu-items', { name: 'Crab Curry', code: 'CRAB1', category: 'Seafood', price: 3200, recipe_id: recipe.id, inventory_location_id: store.id });
  const type = await roomType(a, 'POSS', 9000);
  const roomId = await room(a, '862', type);
  const stay = await book(a, { roomId, rate: 9000, guest: 'Short Stock', phone: '0775550712', inAfter: 0, outAfter: 2, inTime: '00:00' });
  await a.ok('POST', `/reservations/${stay.id}/approve`);
  await a.ok('POST', `/reservations/${stay.id}/check-in`);
  const before = await a.ok<{ items: unknown[] | null }>('GET', `/billing/bills/by-reservation/${stay.id}`);

  await openTerminal(page);
  // Short of stock: greyed with a note, but still offered.
  const tile = page.getByTestId('tile-CRAB1');
  await expect(tile).toContainText('Low stock — can still be sold');
  await tile.click();
  await page.getByText('Room charge', { exact: true }).click();
  await page.getByRole('combobox', { name: 'Room or guest' }).fill('Short');
  await page.getByRole('option', { name: /Room 862/ }).click();
  await page.getByRole('button', { name: /^Charge to room/ }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: 'Charge to room' }).click();
  await expect(dialog.getByTestId('form-error')).toContainText('failed to create POS order');
  await expect(dialog.getByTestId('form-error')).toContainText('short of stock');
  await dialog.getByRole('button', { name: 'Back' }).click();
  await expect(page.getByTestId('line-CRAB1')).toBeVisible();
  const after = await a.ok<{ items: unknown[] | null }>('GET', `/billing/bills/by-reservation/${stay.id}`);
  expect(after.items?.length ?? 0).toBe(before.items?.length ?? 0);
});

test('pay later: a walk-in order stays open and is completed from the order list', async ({ page, request }) => {
  const a = await api(request);
  await menu(a, 'Desserts', [['Watalappan', 'WAT1', 380]]);
  await openTerminal(page);
  await page.getByRole('button', { name: /^Watalappan/ }).click();
  await page.getByLabel('Table').fill('9');
  await page.getByRole('switch', { name: 'Pay later (leave the order open)' }).click();
  await page.getByRole('button', { name: /^Place order, pay later/ }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Place order' }).click();
  await expect(page.getByTestId('last-sale')).toContainText('to be paid later');
  const [o] = await lastOrders(a, 1);
  expect(o!.status).toBe('OPEN');

  await page.getByRole('tab', { name: 'Orders' }).click();
  await page.getByRole('combobox', { name: 'Status' }).click();
  await page.getByRole('option', { name: 'Open' }).click();
  const row = page.getByTestId(`order-row-${o!.order_number}`);
  await expect(row.getByTestId('order-status')).toHaveText('Open');
  await row.getByRole('link', { name: o!.order_number, exact: true }).click();
  await expect(page.getByRole('heading', { name: `Order ${o!.order_number}` })).toBeVisible();
  await page.getByRole('button', { name: 'Mark as paid' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Mark as paid' }).click();
  await expect(page.getByTestId('order-status')).toHaveText('Completed');
  await expect(page.getByRole('button', { name: 'Mark as paid' })).toHaveCount(0);
});

test('split: one table, two orders, two payment methods, one line shared by quantity', async ({ page, request }) => {
  const a = await api(request);
  await menu(a, 'Grill', [['Grilled Fish', 'FISH1', 1800], ['Devilled Prawns', 'PRWN1', 2200]]);
  await openTerminal(page);
  await page.getByRole('button', { name: /^Grilled Fish/ }).click();
  await page.getByRole('button', { name: 'One more Grilled Fish' }).click();
  await page.getByRole('button', { name: 'One more Grilled Fish' }).click();
  await page.getByRole('button', { name: /^Devilled Prawns/ }).click();
  await page.getByRole('button', { name: 'Split bill' }).click();
  let dialog = page.getByRole('dialog');
  await dialog.getByRole('radiogroup', { name: 'Bill for Devilled Prawns' }).getByText('2').click();
  // Three fish: one stays on bill 1, two go to bill 2.
  await dialog.getByTestId('split-FISH1').getByRole('button', { name: 'Share' }).click();
  const onTwo = dialog.getByRole('textbox', { name: 'Grilled Fish on bill 2' });
  await onTwo.fill('4');
  await expect(dialog.getByRole('alert')).toHaveText('Grilled Fish: 1 more than ordered.');
  await expect(dialog.getByRole('button', { name: /^Split into/ })).toBeDisabled();
  await onTwo.fill('2');
  await expect(dialog.getByTestId('split-rest')).toHaveText('1');
  // Each bill priced as the terminal prices: 1800 → 1814.40; 3600 + 2200 = 5800, promo 580, tax 626.40 → 5846.40.
  await expect(dialog.getByTestId('split-totals')).toHaveText('Bill 1: LKR 1,814.40Bill 2: LKR 5,846.40');
  await dialog.getByRole('button', { name: 'Split into 2 bills' }).click();
  await expect(page.getByTestId('split-banner')).toHaveText('Split bill: bill 1 of 2');
  await expect(page.getByTestId('line-PRWN1')).toHaveCount(0);
  await expect(page.getByLabel('Quantity of Grilled Fish')).toHaveValue('1');
  // Bill 1: 1800, promo 180, tax 194.40 → 1814.40 by card.
  await page.keyboard.press('F2');
  dialog = page.getByRole('dialog');
  await dialog.getByRole('radio', { name: 'Card' }).click();
  await dialog.getByRole('button', { name: 'Confirm payment' }).click();
  await expect(page.getByTestId('split-banner')).toHaveText('Split bill: bill 2 of 2');
  await expect(page.getByTestId('line-PRWN1')).toBeVisible();
  await expect(page.getByLabel('Quantity of Grilled Fish')).toHaveValue('2');
  await expect(page.getByTestId('total-grand')).toHaveText('LKR 5,846.40');
  await page.keyboard.press('F2');
  await page.getByRole('dialog').getByRole('button', { name: 'Confirm payment' }).click();
  await expect(page.getByTestId('split-banner')).toHaveCount(0);
  const [second, first] = await lastOrders(a, 2);
  expect(first).toMatchObject({ payment_method: 'CARD', grand_total: 1814.4 });
  expect(first!.items.map((i) => [i.name, i.quantity])).toEqual([['Grilled Fish', 1]]);
  expect(second).toMatchObject({ payment_method: 'CASH', grand_total: 5846.4 });
  expect(second!.items.map((i) => [i.name, i.quantity])).toEqual([
    ['Grilled Fish', 2],
    ['Devilled Prawns', 1],
  ]);
});

test('a refused kitchen printer: "Kitchen ticket failed", then Retry once it listens prints it', async ({ page, request }) => {
  const a = await api(request);
  const port = await closedPort();
  const kitchenId = await printer(a, 'Cold Kitchen', port);
  await menu(a, 'Salads', [['Garden Salad', 'SAL1', 650]], kitchenId);
  await openTerminal(page);
  await page.getByRole('button', { name: /^Garden Salad/ }).click();
  await page.keyboard.press('F2');
  await page.getByRole('dialog').getByRole('button', { name: 'Confirm payment' }).click();
  const notice = page.locator('.mantine-Notification-root', { hasText: 'Kitchen ticket failed' });
  await expect(notice).toBeVisible();
  const kitchen = await new FakePrinter().start(port);
  try {
    await notice.getByRole('button', { name: 'Retry' }).click();
    await expect(page.getByText('Kitchen ticket printed')).toBeVisible();
    expect(kitchen.text()).toContain('Garden Salad');
  } finally {
    await kitchen.stop();
  }
});

test('printers screen: a new printer starts thermal, network, 80 mm, text; test print; kitchen station; this device', async ({ page, request }) => {
  const a = await api(request);
  await a.ok('POST', '/pos/menu-categories', { name: 'Bakery' });
  const station = await new FakePrinter().start();
  try {
    await signIn(page, ADMIN.email, ADMIN.password);
    await expect(page).toHaveURL(/\/dashboard\//);
    await page.getByLabel('Main navigation').getByRole('link', { name: 'Settings' }).click();
    await page.getByRole('link', { name: 'Printers' }).click();
    await page.getByRole('button', { name: 'Add printer' }).click();
    const dialog = page.getByRole('dialog');
    await expect(dialog.getByRole('combobox', { name: 'Kind' })).toHaveValue('Thermal (receipts, tickets)');
    await expect(dialog.getByRole('combobox', { name: 'Connection' })).toHaveValue('Network (IP address)');
    await expect(dialog.getByRole('combobox', { name: 'Paper' })).toHaveValue('80 mm');
    await expect(dialog.getByRole('combobox', { name: 'Printing' })).toHaveValue('Text (fast)');
    await dialog.getByLabel('Name').fill('Pastry Station');
    await dialog.getByLabel('Address (host or host:port)').fill(`127.0.0.1:${station.port}`);
    await dialog.getByRole('button', { name: 'Save' }).click();
    const row = page.getByTestId('printer-row-Pastry Station');
    await expect(row).toContainText('Thermal');
    await row.getByRole('button', { name: 'Test print on Pastry Station' }).click();
    await expect(page.getByText('Test page printed')).toBeVisible();
    await expect.poll(() => station.text()).toContain('TEST PRINT');

    await page.getByRole('combobox', { name: 'Bakery' }).click();
    await page.getByRole('option', { name: 'Pastry Station' }).click();
    await expect.poll(async () => (await a.ok<{ routes: Array<{ category: string }> }>('GET', '/print-routes')).routes.map((r) => r.category)).toContain('BAKERY');

    await page.getByRole('combobox', { name: 'Receipt printer and cash drawer' }).click();
    await page.getByRole('option', { name: 'Pastry Station' }).click();
    const { printers } = await a.ok<{ printers: Array<{ id: string; name: string }> }>('GET', '/printers');
    expect(await page.evaluate(() => localStorage.getItem('tovrel_receipt_printer'))).toBe(printers.find((p) => p.name === 'Pastry Station')!.id);
  } finally {
    await station.stop();
  }
});

// The terminal at a desktop, a tablet held upright and one on its side: every
// control is large enough to touch, the tiles larger still, and nothing runs
// off the side of the screen. With TOVREL_SHOTS set the screens are saved there.
for (const [name, viewport] of [
  ['desktop', { width: 1280, height: 800 }],
  ['tablet-portrait', { width: 768, height: 1024 }],
  ['tablet-landscape', { width: 1024, height: 768 }],
] as const) {
  test(`terminal fits a ${name} screen and is touch-sized`, async ({ page, request }) => {
    const a = await api(request);
    const dishes: Array<[string, string, number]> = [
      ['Seafood Fried Rice', `SFR-${name}`, 1450],
      ['Devilled Chicken', `DVC-${name}`, 1650],
      ['Vegetable Kottu Roti', `VKR-${name}`, 950],
      ['King Coconut', `KC-${name}`, 300],
    ];
    await menu(a, `Shots ${name}`, dishes);
    await page.setViewportSize(viewport);
    await openTerminal(page);
    await page.getByRole('tab', { name: `Shots ${name}` }).click();
    for (const [dish] of dishes.slice(0, 3)) await page.getByRole('button', { name: new RegExp(`^${dish}`) }).click();
    await page.getByRole('button', { name: 'One more Devilled Chicken' }).click();
    await expect(page.getByTestId('total-grand')).toBeVisible();

    const tooSmall = await page.evaluate(() => {
      const out: string[] = [];
      const main = document.querySelector('main')!;
      for (const el of main.querySelectorAll<HTMLElement>('button, input, [role="tab"], [role="switch"]')) {
        const r = (el.closest('.mantine-Switch-root, .mantine-Checkbox-root') ?? el).getBoundingClientRect();
        if (r.width === 0 || (el as HTMLInputElement).type === 'checkbox') continue;
        if (r.height < 44) out.push(`${el.getAttribute('aria-label') ?? el.textContent?.trim() ?? el.tagName} ${Math.round(r.height)}px`);
      }
      for (const t of main.querySelectorAll<HTMLElement>('.pos-tile')) if (t.getBoundingClientRect().height < 64) out.push(`tile ${t.textContent}`);
      return out;
    });
    expect(tooSmall).toEqual([]);
    expect(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth)).toBe(true);
    await expect(page.getByTestId('pay-button')).toBeInViewport();

    // The split dialog, with a line shared by quantity: named, touch-sized, on screen.
    await page.getByRole('button', { name: 'Split bill' }).click();
    const split = page.getByRole('dialog', { name: 'Split the bill' });
    await split.getByTestId(`split-DVC-${name.toUpperCase()}`).getByRole('button', { name: 'Share' }).click();
    await split.getByRole('textbox', { name: 'Devilled Chicken on bill 2' }).fill('1');
    await expect(split.getByTestId('split-totals')).toBeVisible();
    const smallInSplit = await split.evaluate((d) => {
      const out: string[] = [];
      for (const el of d.querySelectorAll<HTMLElement>('button, input:not([type="radio"]), .mantine-SegmentedControl-label')) {
        const r = el.getBoundingClientRect();
        if (r.width === 0) continue;
        if (r.height < 44 || r.width < 44) out.push(`${el.getAttribute('aria-label') ?? el.textContent?.trim() ?? el.tagName} ${Math.round(r.width)}×${Math.round(r.height)}px`);
        if (r.right > window.innerWidth || r.bottom > window.innerHeight) out.push(`${el.textContent?.trim() ?? el.tagName} off screen`);
      }
      return out;
    });
    expect(smallInSplit).toEqual([]);
    if (process.env.TOVREL_SHOTS) await page.screenshot({ path: `${process.env.TOVREL_SHOTS}/split-${name}.png` });
    await split.getByRole('button', { name: 'Back' }).click();

    if (process.env.TOVREL_SHOTS) {
      await page.screenshot({ path: `${process.env.TOVREL_SHOTS}/pos-${name}.png` });
      await page.keyboard.press('F2');
      await page.getByRole('dialog').getByLabel('Cash tendered').fill('10000');
      await page.screenshot({ path: `${process.env.TOVREL_SHOTS}/pay-${name}.png` });
      await page.keyboard.press('Enter');
      await page.getByTestId('last-sale').waitFor();
      await page.screenshot({ path: `${process.env.TOVREL_SHOTS}/sold-${name}.png` });
      await page.goto('/dashboard/pos/orders');
      await page.getByRole('link', { name: /^POS-/ }).first().waitFor();
      await page.screenshot({ path: `${process.env.TOVREL_SHOTS}/orders-${name}.png` });
      await page.getByRole('link', { name: /^POS-/ }).first().click();
      await page.getByTestId('order-total').waitFor();
      await page.screenshot({ path: `${process.env.TOVREL_SHOTS}/order-${name}.png` });
      await page.goto('/dashboard/menu');
      await page.getByTestId(`dish-row-SFR-${name.toUpperCase()}`).waitFor();
      await page.screenshot({ path: `${process.env.TOVREL_SHOTS}/menu-${name}.png` });
      await page.goto('/dashboard/settings/printers');
      await page.getByText('Kitchen stations').waitFor();
      await page.screenshot({ path: `${process.env.TOVREL_SHOTS}/printers-${name}.png` });
    }
  });
}
