import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ADMIN, api, signIn, type Api } from '../specs/helpers';

// How soon the item and purchase-order lists show their first page with
// 10,000 items and 10,000 orders on file, against the same list's API call
// made alone from the same page. Prints the medians; asserts no time.
//
// One item and one order are made through the API; the rest are copies of
// them written straight into the program's database (the request limit would
// make 20,000 API calls take half an hour).

const ITEMS = 10_000;
const ORDERS = 10_000;
const SAMPLES = 9;

/** Runs SQL in the program's own database, with the credentials of its data folder. */
function sql(script: string, vars: Record<string, string>): void {
  const dataDir = process.env.TOVREL_E2E_DATA_DIR;
  if (!dataDir) throw new Error('TOVREL_E2E_DATA_DIR is not set (run through tests/e2e/run.mjs)');
  const cfg = JSON.parse(readFileSync(join(dataDir, 'config.json'), 'utf8')) as { db: { user: string; password: string; port: number } };
  const args = ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', '127.0.0.1', '-p', String(cfg.db.port), '-U', cfg.db.user, '-d', 'tovrel'];
  for (const [k, v] of Object.entries(vars)) args.push('-v', `${k}=${v}`);
  execFileSync('psql', args, { input: script, env: { ...process.env, PGPASSWORD: cfg.db.password }, stdio: ['pipe', 'inherit', 'inherit'] });
}

// Copies of one item and one order (with its line), each copy with a name,
// SKU and order number of its own and a creation time a second apart.
const CLONE = `
BEGIN;
CREATE TEMP TABLE ti AS SELECT i.*, n AS seq FROM items i, generate_series(1, :items - 1) n WHERE i.id = :'item';
UPDATE ti SET id = gen_random_uuid(), name = 'Bench item ' || lpad(seq::text, 5, '0'), sku = 'B-' || seq,
  created_at = now() - seq * interval '1 second', updated_at = now() - seq * interval '1 second';
ALTER TABLE ti DROP COLUMN seq;
INSERT INTO items SELECT * FROM ti;
CREATE TEMP TABLE tp AS SELECT p.*, n AS seq FROM purchase_orders p, generate_series(1, :orders - 1) n WHERE p.id = :'po';
UPDATE tp SET id = gen_random_uuid(), order_number = 'PO-B' || lpad(seq::text, 6, '0'),
  created_at = now() - seq * interval '1 second', updated_at = now() - seq * interval '1 second',
  requested_at = now() - seq * interval '1 second';
CREATE TEMP TABLE tl AS SELECT l.*, tp.id AS new_order, tp.seq AS seq FROM purchase_order_lines l, tp WHERE l.purchase_order_id = :'po';
UPDATE tl SET id = gen_random_uuid(), purchase_order_id = new_order, ordered_qty = 1 + seq % 7;
ALTER TABLE tl DROP COLUMN new_order;
ALTER TABLE tl DROP COLUMN seq;
ALTER TABLE tp DROP COLUMN seq;
INSERT INTO purchase_orders SELECT * FROM tp;
INSERT INTO purchase_order_lines SELECT * FROM tl;
COMMIT;
ANALYZE;
`;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

/**
 * Milliseconds from the click the page receives on the section's tab to its
 * first row in the document, both taken in the page (Playwright's own waits
 * for the pointer are not the screen's), the page freshly loaded each time.
 */
async function showTime(page: Page, tab: string, row: string): Promise<number> {
  await page.goto('/dashboard/inventory/suppliers');
  await expect(page.getByRole('tab', { name: tab })).toBeVisible();
  await page.evaluate((prefix) => {
    const w = window as unknown as { benchClick?: number; benchRow?: number };
    document.addEventListener('click', () => (w.benchClick ??= performance.now()), { capture: true });
    new MutationObserver((_, obs) => {
      if (document.querySelector(`[data-testid^="${prefix}"]`)) {
        w.benchRow = performance.now();
        obs.disconnect();
      }
    }).observe(document.body, { childList: true, subtree: true });
  }, row);
  await page.getByRole('tab', { name: tab }).click();
  await page.locator(`[data-testid^="${row}"]`).first().waitFor();
  return page.evaluate(() => {
    const w = window as unknown as { benchClick: number; benchRow: number };
    return Math.round(w.benchRow - w.benchClick);
  });
}

/** Milliseconds of the list's own API call, made from the page with its session. */
async function apiTime(page: Page, path: string): Promise<number> {
  return page.evaluate(async (p) => {
    const token = localStorage.getItem('access_token');
    const t0 = performance.now();
    const res = await fetch(`/api/v1${p}`, { headers: { Authorization: `Bearer ${token}` } });
    await res.json();
    return performance.now() - t0;
  }, path);
}

test('items and purchase orders: first page against the API call alone', async ({ page, request }) => {
  const a: Api = await api(request);
  const sup = (await a.ok<{ id: string }>('POST', '/inventory/suppliers', { name: 'Bench Supplier' })).id;
  const loc = (await a.ok<{ id: string }>('POST', '/inventory/locations', { code: 'BENCH', name: 'Bench store', type: 'STORE' })).id;
  const item = (await a.ok<{ id: string }>('POST', '/inventory/items', { name: 'Bench item 00000', sku: 'B-0', unit_type: 'pcs' })).id;
  const po = (await a.ok<{ id: string }>('POST', '/inventory/purchase-orders', { supplier_id: sup, destination_id: loc, lines: [{ item_id: item, ordered_qty: 1, unit_cost: 10 }] })).id;
  sql(CLONE, { items: String(ITEMS), orders: String(ORDERS), item, po });
  const counted = await a.ok<{ total?: number }>('GET', '/inventory/items?limit=1&offset=0');
  console.log(`bench seeded: ${JSON.stringify(counted).slice(0, 120)}`);

  await signIn(page, ADMIN.email, ADMIN.password);
  await expect(page).toHaveURL(/\/dashboard\//);
  const lists = [
    { name: 'items', tab: 'Items', row: 'item-row-', path: '/inventory/items?limit=51&offset=0' },
    { name: 'purchase orders', tab: 'Purchase orders', row: 'po-row-', path: '/inventory/purchase-orders?limit=26&offset=0' },
  ];
  for (const l of lists) {
    const shown: number[] = [];
    const alone: number[] = [];
    for (let i = 0; i < SAMPLES; i++) {
      shown.push(await showTime(page, l.tab, l.row));
      alone.push(await apiTime(page, l.path));
    }
    const s = median(shown);
    const c = median(alone);
    console.log(`bench ${l.name}: first page ${s} ms (median of ${SAMPLES}), API call alone ${c.toFixed(1)} ms, ratio ${(s / c).toFixed(2)}; samples ${shown.join(',')}`);
    expect(shown.length).toBe(SAMPLES);
  }
});
