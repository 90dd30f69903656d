import { expect, test, type Page } from '@playwright/test';
import { ADMIN, api, chooseFirstPassword, signIn, type Api } from './helpers';

// The stores and accounts screens against the real program: purchases from
// order to paid bill, requisitions, adjustment tickets, a department member's
// view, cashbook transfers and replenishment.

test.use({ timezoneId: 'Asia/Colombo' });

async function signInAdmin(page: Page): Promise<void> {
  await signIn(page, ADMIN.email, ADMIN.password);
  await expect(page).toHaveURL(/\/dashboard\//);
}

/** When TOVREL_E2E_SHOTS names a folder, the screen is kept there at desk and tablet width. */
async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.TOVREL_E2E_SHOTS;
  if (!dir) return;
  const size = page.viewportSize()!;
  await page.screenshot({ path: `${dir}/${name}-1280.png`, fullPage: true });
  await page.setViewportSize({ width: 768, height: 1024 });
  await page.waitForTimeout(300);
  await page.screenshot({ path: `${dir}/${name}-768.png`, fullPage: true });
  await page.setViewportSize(size);
}

async function supplier(a: Api, name: string): Promise<string> {
  return (await a.ok<{ id: string }>('POST', '/inventory/suppliers', { name, contact_phone: '0112345678' })).id;
}

async function location(a: Api, code: string, type = 'STORE'): Promise<string> {
  return (await a.ok<{ id: string }>('POST', '/inventory/locations', { code, name: `${code} room`, type })).id;
}

async function item(a: Api, name: string, sku: string, unit = 'kg'): Promise<string> {
  return (await a.ok<{ id: string }>('POST', '/inventory/items', { name, sku, unit_type: unit })).id;
}

/** Places stock at a location through a receipt, so it comes with a batch like real goods. */
async function stockUp(a: Api, p: { supplierId: string; locationId: string; itemId: string; qty: number; cost: number }): Promise<void> {
  const po = await a.ok<{ id: string; lines: Array<{ id: string }> }>('POST', '/inventory/purchase-orders', {
    supplier_id: p.supplierId,
    destination_id: p.locationId,
    lines: [{ item_id: p.itemId, ordered_qty: p.qty, unit_cost: p.cost }],
  });
  await a.ok('POST', `/inventory/purchase-orders/${po.id}/approve`);
  await a.ok('POST', `/inventory/purchase-orders/${po.id}/receive`, { lines: [{ line_id: po.lines[0]!.id, received_qty: p.qty }], payment_type: 'CASH' });
}

async function chooseItem(page: Page, label: string, search: string): Promise<void> {
  await page.getByRole('combobox', { name: label, exact: true }).fill(search);
  await page.getByRole('option', { name: new RegExp(search) }).first().click();
}

test('credit purchase: order, approval, two receipts, the bill paid in two parts, the cashbook', async ({ page, request }) => {
  test.slow();
  const a = await api(request);
  await supplier(a, 'Ceylon Grains');
  await location(a, 'MAINSTORE');
  await item(a, 'Basmati Rice', 'RICE-5');
  await signInAdmin(page);

  await page.getByLabel('Main navigation').getByRole('link', { name: 'Inventory' }).click();
  await page.getByRole('tab', { name: 'Purchase orders' }).click();
  await page.getByRole('link', { name: 'New purchase order' }).click();
  await expect(page.getByRole('heading', { level: 1, name: 'New purchase order' })).toBeVisible();
  await page.getByLabel('Supplier').selectOption({ label: 'Ceylon Grains' });
  await page.getByLabel('Destination').selectOption({ label: 'MAINSTORE · MAINSTORE room' });
  await chooseItem(page, 'Item of line 1', 'Basmati');
  await page.getByLabel('Quantity of line 1').fill('10');
  await page.getByLabel('Unit cost of line 1').fill('100');
  await expect(page.getByTestId('po-total')).toContainText('1,000.00');
  await shot(page, 'po-new');
  await page.getByRole('button', { name: 'Send for approval' }).click();

  await expect(page.getByTestId('po-status')).toHaveText('Requested');
  await page.getByRole('button', { name: 'Approve' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Approve' }).click();
  await expect(page.getByTestId('po-status')).toHaveText('Approved');
  // The dialog gives the focus back to what opened it, which is gone; the page keeps working.

  // First delivery: 8 of 10, on credit.
  const qty = page.getByLabel('Quantity received of Basmati Rice');
  await expect(qty).toHaveValue('10');
  await qty.fill('8');
  await page.getByLabel('Batch of Basmati Rice').fill('LOT-A');
  await shot(page, 'po-receive');
  await qty.press('Enter');
  await expect(page.getByTestId('po-status')).toHaveText('Partial received');
  await expect(page.getByTestId('po-grn')).toHaveText(/^GRN-/);
  await expect(page.getByTestId('po-bill-link')).toBeVisible();

  // The rest: prefilled with the 2 still to come, confirmed with Enter.
  await expect(page.getByLabel('Quantity received of Basmati Rice')).toHaveValue('2');
  await page.getByLabel('Quantity received of Basmati Rice').press('Enter');
  await expect(page.getByTestId('po-status')).toHaveText('Received');

  // The bill opened at the first receipt (8 × 100) and is owed.
  await page.getByTestId('po-bill-link').click();
  await expect(page.getByTestId('bill-status')).toHaveText('Open');
  await expect(page.getByTestId('bill-balance')).toHaveText('800.00');
  await page.getByRole('button', { name: 'Pay' }).click();
  let dialog = page.getByRole('dialog');
  await expect(dialog.getByLabel('Amount')).toHaveValue('800.00');
  await dialog.getByLabel('Amount').fill('400');
  await shot(page, 'bill-pay');
  await dialog.getByRole('button', { name: 'Record payment' }).click();
  await expect(page.getByTestId('bill-status')).toHaveText('Partial');
  await expect(page.getByTestId('bill-balance')).toHaveText('400.00');
  await page.getByRole('button', { name: 'Pay' }).click();
  dialog = page.getByRole('dialog');
  await expect(dialog.getByLabel('Amount')).toHaveValue('400.00');
  await dialog.getByLabel('Method').selectOption('BANK_TRANSFER');
  await dialog.getByLabel('Reference').fill('TRF-991');
  await dialog.getByRole('button', { name: 'Record payment' }).click();
  await expect(page.getByTestId('bill-status')).toHaveText('Paid');
  await expect(page.getByTestId('bill-payment')).toHaveCount(2);
  // A paid bill offers no payment, and its void says why it stays.
  await expect(page.getByRole('button', { name: 'Pay' })).toHaveCount(0);
  await page.getByRole('button', { name: 'Void' }).click();
  await expect(page.getByTestId('void-refused')).toContainText('cannot be voided');
  await expect(page.getByRole('dialog').getByRole('button', { name: 'Void bill' })).toHaveCount(0);
  await page.getByRole('dialog').getByRole('button', { name: 'Close', exact: true }).click();
  await expect(page.getByRole('button', { name: 'Void' })).toBeFocused();
  await shot(page, 'bill');

  // Both payments left the books as expenses.
  await page.getByLabel('Main navigation').getByRole('link', { name: 'Accounting' }).click();
  const payments = page.getByTestId('cb-row').filter({ hasText: 'AP Payment: Ceylon Grains' });
  await expect(payments).toHaveCount(2);
  await expect(payments.filter({ hasText: '400.00' })).toHaveCount(2);
  await expect(payments.filter({ hasText: 'Automatic' })).toHaveCount(2);
  await shot(page, 'cashbook');
  await page.getByRole('tab', { name: 'Supplier bills' }).click();
  await expect(page.locator('[data-testid^="bill-row-"]').filter({ hasText: 'Ceylon Grains' })).toContainText('Paid');
  await shot(page, 'bills');
});

test('cash purchase: the first receipt paid in cash gives a paid bill and a cash expense at once', async ({ page, request }) => {
  const a = await api(request);
  const sup = await supplier(a, 'Island Dairy');
  const loc = await location(a, 'COLDROOM');
  const milk = await item(a, 'Fresh Milk', 'MILK-1', 'l');
  const po = await a.ok<{ id: string; order_number: string }>('POST', '/inventory/purchase-orders', {
    supplier_id: sup,
    destination_id: loc,
    lines: [{ item_id: milk, ordered_qty: 20, unit_cost: 250 }],
  });
  await a.ok('POST', `/inventory/purchase-orders/${po.id}/approve`);
  await signInAdmin(page);
  await page.goto(`/dashboard/inventory/purchase-orders/${po.id}`);
  await page.getByLabel('Paid by').selectOption('CASH');
  await page.getByRole('button', { name: 'Receive goods' }).click();
  await expect(page.getByTestId('po-status')).toHaveText('Received');
  await expect(page.getByTestId('po-bill-link')).toBeVisible();
  await page.getByTestId('po-bill-link').click();
  await expect(page.getByTestId('bill-status')).toHaveText('Paid');
  await expect(page.getByTestId('bill-payment')).toContainText('Paid on receipt');

  await page.goto('/dashboard/accounting/cashbook');
  const entry = page.getByTestId('cb-row').filter({ hasText: 'AP Payment on GRN' }).filter({ hasText: 'Island Dairy' });
  await expect(entry).toHaveCount(1);
  await expect(entry).toContainText('5,000.00');
  await expect(entry).toContainText('Cash');

  // The order list shows the linked bill.
  await page.goto('/dashboard/inventory/purchase-orders');
  await expect(page.getByTestId(`po-row-${po.order_number}`)).toContainText(/SB-\d{5}/);
});

test('requisition: fulfilled between two locations moves both stocks and writes the transfer movements', async ({ page, request }) => {
  test.slow();
  const a = await api(request);
  const sup = await supplier(a, 'Spice Traders');
  const store = await location(a, 'DRYSTORE');
  const kitchen = await location(a, 'HOTKITCHEN', 'KITCHEN');
  const pepper = await item(a, 'Black Pepper', 'PEP-1');
  await stockUp(a, { supplierId: sup, locationId: store, itemId: pepper, qty: 10, cost: 40 });
  await signInAdmin(page);

  await page.goto('/dashboard/inventory/requisitions');
  await page.getByRole('link', { name: 'New requisition' }).click();
  await expect(page.getByRole('heading', { level: 1, name: 'New requisition' })).toBeVisible();
  await page.getByLabel('From (gives)').selectOption({ label: 'DRYSTORE · DRYSTORE room' });
  await page.getByLabel('To (receives)').selectOption({ label: 'HOTKITCHEN · HOTKITCHEN room' });
  await chooseItem(page, 'Item of line 1', 'Black Pepper');
  await page.getByLabel('Quantity of line 1').fill('4');
  await page.getByRole('button', { name: 'Raise requisition' }).click();
  await expect(page.getByTestId('req-status')).toHaveText('Pending');
  await page.getByRole('button', { name: 'Approve' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Approve' }).click();
  await expect(page.getByTestId('req-status')).toHaveText('Approved');
  await expect(page.getByLabel('Hand over of Black Pepper')).toHaveValue('4');
  await shot(page, 'requisition');
  await page.getByRole('button', { name: 'Fulfil requisition' }).click();
  await expect(page.getByTestId('req-status')).toHaveText('Fulfilled');

  await page.goto(`/dashboard/inventory/departments/${store}`);
  await expect(page.getByTestId('stock-row-PEP-1')).toContainText('6.000');
  await page.getByRole('tab', { name: 'Movements' }).click();
  await expect(page.locator('[data-type="TRANSFER_OUT"]')).toContainText('−4.000');
  await page.goto(`/dashboard/inventory/departments/${kitchen}`);
  await expect(page.getByTestId('stock-row-PEP-1')).toContainText('4.000');
  await page.getByRole('tab', { name: 'Movements' }).click();
  await expect(page.locator('[data-type="TRANSFER_IN"]')).toContainText('+4.000');
  await expect(page.locator('[data-type="TRANSFER_IN"]')).toContainText('transfer from DRYSTORE');

  // The item's page: its stock at each location, and the batch that followed the goods.
  await page.getByRole('tab', { name: 'Stock' }).click();
  await page.getByTestId('stock-row-PEP-1').getByRole('link', { name: 'Black Pepper' }).click();
  await expect(page.getByTestId('item-stock-DRYSTORE')).toContainText('6.000');
  await expect(page.getByTestId('item-stock-HOTKITCHEN')).toContainText('4.000');
  await expect(page.getByTestId('movement-row')).toHaveCount(3);
  await shot(page, 'item');

  // Asking for more than the store holds: the server's text stands by the lines, and nothing moves.
  const big = await a.ok<{ id: string }>('POST', '/inventory/requisitions', {
    from_location_id: store,
    to_location_id: kitchen,
    lines: [{ item_id: pepper, requested_qty: 50 }],
  });
  await a.ok('POST', `/inventory/requisitions/${big.id}/approve`);
  await page.goto(`/dashboard/inventory/requisitions/${big.id}`);
  await page.getByRole('button', { name: 'Fulfil requisition' }).click();
  await expect(page.getByTestId('req-shortage')).toContainText('insufficient stock in source location');
  await expect(page.getByTestId('req-status')).toHaveText('Approved');
});

test('adjustment ticket: applied by an approver changes the stock; a second review is refused', async ({ page, request }) => {
  const a = await api(request);
  const sup = await supplier(a, 'Glass House');
  const bar = await location(a, 'LOBBYBAR', 'BAR');
  const glass = await item(a, 'Wine Glass', 'GLS-1', 'pcs');
  await stockUp(a, { supplierId: sup, locationId: bar, itemId: glass, qty: 10, cost: 300 });
  await signInAdmin(page);

  await page.goto(`/dashboard/inventory/departments/${bar}?tab=adjustments`);
  await page.getByRole('button', { name: 'New ticket' }).click();
  const dialog = page.getByRole('dialog');
  await chooseItem(page, 'Item', 'Wine Glass');
  await dialog.getByLabel('Change').fill('-3');
  await dialog.getByLabel('Reason').selectOption('BREAKAGE');
  await dialog.getByLabel('Note').fill('tray dropped');
  await dialog.getByRole('button', { name: 'Raise ticket' }).click();
  const row = page.getByTestId('ticket-row-Wine Glass');
  await expect(row).toContainText('Pending');
  await expect(row).toContainText('−3.000');
  await shot(page, 'tickets');
  await row.getByRole('button', { name: 'Review ticket for Wine Glass' }).click();
  await page.getByRole('dialog').getByLabel('Comment').fill('seen the pieces');
  await page.getByRole('dialog').getByRole('button', { name: 'Apply adjustment' }).click();
  await expect(row).toContainText('Applied');
  await expect(row.getByRole('button', { name: /Review/ })).toHaveCount(0);
  await page.getByRole('tab', { name: 'Stock' }).click();
  await expect(page.getByTestId('stock-row-GLS-1')).toContainText('7.000');

  // Two approvers at once: the one who comes second is told it is done.
  await a.ok('POST', '/inventory/adjustment-tickets', { item_id: glass, location_id: bar, quantity_change: -1, reason: 'WASTE' });
  await page.goto(`/dashboard/inventory/departments/${bar}?tab=adjustments`);
  const pending = page.getByTestId('ticket-row-Wine Glass').filter({ hasText: 'Pending' });
  await pending.getByRole('button', { name: 'Review ticket for Wine Glass' }).click();
  const { tickets } = await a.ok<{ tickets: Array<{ id: string; status: string }> }>('GET', `/inventory/adjustment-tickets?status=PENDING&location_id=${bar}`);
  await a.ok('POST', `/inventory/adjustment-tickets/${tickets[0]!.id}/review`, { approve: true });
  await page.getByRole('dialog').getByRole('button', { name: 'Apply adjustment' }).click();
  await expect(page.getByRole('dialog').getByTestId('form-error')).toContainText('adjustment ticket already processed');
});

test("a department member sees only their location, and another's address says it is not found", async ({ page, request }) => {
  const a = await api(request);
  const pool = await location(a, 'POOLBAR', 'BAR');
  const spa = await location(a, 'SPA', 'DEPARTMENT');
  await item(a, 'Towel', 'TWL-1', 'pcs');
  const role = await a.ok<{ id: number }>('POST', '/roles', {
    name: 'Pool Bar Staff',
    description: 'the pool bar only',
    permission_keys: ['page:inventory', 'inventory:department:manage', 'inventory:location:POOLBAR'],
  });
  const { temp_password } = await a.ok<{ temp_password: string }>('POST', '/users/onboard', { email: 'poolbar@lagoon.test', name: 'Pool Bar', role_ids: [role.id] });
  await signIn(page, 'poolbar@lagoon.test', temp_password);
  await chooseFirstPassword(page, temp_password, 'poolbar-pass-1');
  await expect(page).toHaveURL(/\/dashboard\/inventory\/items$/);
  // Reading items is allowed; changing them is not offered.
  await expect(page.getByRole('button', { name: 'New item' })).toHaveCount(0);
  await expect(page.getByRole('tab', { name: 'Purchase orders' })).toHaveCount(0);
  await page.getByRole('tab', { name: 'Locations' }).click();
  await expect(page.getByTestId('location-row-POOLBAR')).toBeVisible();
  await expect(page.getByTestId('location-row-SPA')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'New location' })).toHaveCount(0);
  await shot(page, 'department-locations');
  await page.getByTestId('location-row-POOLBAR').getByRole('link', { name: 'POOLBAR' }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('POOLBAR · POOLBAR room');
  await expect(page).toHaveURL(new RegExp(`/departments/${pool}$`));
  await page.goto(`/dashboard/inventory/departments/${spa}?tab=po`);
  await expect(page.getByTestId('location-missing')).toHaveText('location not found');
});

test('cashbook: a transfer from cash to bank moves both balances and leaves income and expense alone', async ({ page, request }) => {
  const a = await api(request);
  const cat = await a.ok<{ id: string }>('POST', '/cashbook/categories', { name: 'Sundry income', code: 'INC-SUNDRY', type: 'INCOME' });
  const today = new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Colombo' }).format(new Date());
  await a.ok('POST', '/cashbook/entries', { category_id: cat.id, type: 'INCOME', account_type: 'CASH', amount: 5000, description: 'Float', entry_date: today });
  await signInAdmin(page);
  await page.goto('/dashboard/accounting/cashbook');
  const read = async (id: string) => Number((await page.getByTestId(id).innerText()).replace(/,/g, ''));
  await expect(page.getByTestId('cb-cash')).not.toHaveText('…');
  await expect(page.getByTestId('cb-income')).not.toHaveText('…');
  const before = { cash: await read('cb-cash'), bank: await read('cb-bank'), income: await read('cb-income'), expense: await read('cb-expense') };

  await page.getByRole('button', { name: 'Transfer' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('From account').selectOption('CASH');
  await dialog.getByLabel('To account').selectOption('BANK');
  await dialog.getByLabel('Amount').fill('1200');
  await expect(dialog.getByTestId('transfer-before')).toContainText('after:');
  await dialog.getByLabel('Description').fill('Banking the float');
  await shot(page, 'transfer');
  await dialog.getByRole('button', { name: 'Transfer' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.getByTestId('cb-row').filter({ hasText: 'Banking the float' })).toHaveCount(2);
  await expect.poll(() => read('cb-cash')).toBeCloseTo(before.cash - 1200, 2);
  expect(await read('cb-bank')).toBeCloseTo(before.bank + 1200, 2);
  expect(await read('cb-income')).toBeCloseTo(before.income, 2);
  expect(await read('cb-expense')).toBeCloseTo(before.expense, 2);
});

test('replenishment: levels set in the stock list, then suggestions prefill a purchase order', async ({ page, request }) => {
  const a = await api(request);
  const kitchen = await location(a, 'PASTRY', 'KITCHEN');
  const flour = await item(a, 'Cake Flour', 'FLR-1');
  await a.ok('PUT', '/inventory/location-stocks', { item_id: flour, location_id: kitchen, current_stock: 12 });
  await supplier(a, 'Mill Co');
  await signInAdmin(page);

  await page.goto(`/dashboard/inventory/departments/${kitchen}`);
  const row = page.getByTestId('stock-row-FLR-1');
  await row.getByLabel('Par level of Cake Flour').fill('20');
  await row.getByLabel('Par level of Cake Flour').press('Tab');
  await expect(row.getByTestId('level-saved')).toBeVisible();
  await row.getByLabel('Reorder level of Cake Flour').fill('5');
  await row.getByLabel('Reorder level of Cake Flour').press('Enter');
  await expect(row.getByTestId('level-saved')).toBeVisible();
  await shot(page, 'location-stock');

  await page.goto('/dashboard/inventory/replenishment');
  const suggestion = page.getByTestId('suggestion-PASTRY-Cake Flour');
  await expect(suggestion).toContainText('8.000');
  await suggestion.getByRole('checkbox').check();
  await shot(page, 'replenishment');
  await page.getByRole('button', { name: 'Create purchase order' }).click();
  await expect(page).toHaveURL(/\/purchase-orders\/new$/);
  await expect(page.getByLabel('Destination')).toHaveValue(kitchen);
  await expect(page.getByRole('combobox', { name: 'Item of line 1', exact: true })).toHaveValue(/Cake Flour/);
  await expect(page.getByLabel('Quantity of line 1')).toHaveValue('8');
  await page.getByLabel('Supplier').selectOption({ label: 'Mill Co' });
  await page.getByLabel('Unit cost of line 1').fill('150');
  await expect(page.getByTestId('po-total')).toContainText('1,200.00');
  await page.getByRole('button', { name: 'Send for approval' }).click();
  await expect(page.getByTestId('po-status')).toHaveText('Requested');
});

test('recipe: lines with waste give the cost of a serving, and a recorded use takes the stock', async ({ page, request }) => {
  const a = await api(request);
  const sup = await supplier(a, 'Dairy Farm');
  const bakery = await location(a, 'BAKERY', 'KITCHEN');
  const butter = await item(a, 'Butter', 'BTR-1');
  await stockUp(a, { supplierId: sup, locationId: bakery, itemId: butter, qty: 10, cost: 800 });
  await signInAdmin(page);

  await page.goto('/dashboard/inventory/recipes');
  await page.getByRole('link', { name: 'New recipe' }).click();
  await expect(page.getByRole('heading', { level: 1, name: 'New recipe' })).toBeVisible();
  await page.getByLabel('Name').fill('Butter Cake');
  await page.getByLabel('Code').fill('cake-1');
  await chooseItem(page, 'Ingredient 1', 'Butter');
  await page.getByLabel('Quantity of ingredient 1').fill('0.25');
  await page.getByLabel('Waste of ingredient 1').fill('10');
  // 0.25 kg with 10 % waste at the moving average of 800.
  await expect(page.getByTestId('serving-cost')).toContainText('220.00');
  await shot(page, 'recipe');
  await page.getByRole('button', { name: 'Create recipe' }).click();
  await expect(page).toHaveURL(/\/recipes$/);
  const row = page.getByRole('row', { name: /Butter Cake/ });
  await expect(row).toContainText('CAKE-1');
  await expect(row).toContainText('220.0000');
  await row.getByRole('button', { name: 'Record use of Butter Cake' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Taken from').selectOption({ label: 'BAKERY · BAKERY room' });
  await dialog.getByLabel('Servings').fill('2');
  await dialog.getByRole('button', { name: 'Record use' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(row.getByRole('button', { name: 'Record use of Butter Cake' })).toBeFocused();
  await page.goto(`/dashboard/inventory/departments/${bakery}`);
  await expect(page.getByTestId('stock-row-BTR-1')).toContainText('9.450');
});
