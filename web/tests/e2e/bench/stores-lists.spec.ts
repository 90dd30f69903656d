import { expect, test, type Page } from '@playwright/test';
import { ADMIN, api, signIn, type Api } from '../specs/helpers';

// How soon the item and purchase-order lists show their first page with
// 10,000 items and 10,000 orders on file, against the same list's API call
// made alone from the same page. Prints the medians; asserts no time. The
// seeding keeps to the program's request limit, so it takes some minutes.

const ITEMS = 10_000;
const ORDERS = 10_000;
const SAMPLES = 9;

async function inParallel(n: number, width: number, work: (i: number) => Promise<unknown>): Promise<void> {
  let next = 0;
  await Promise.all(
    Array.from({ length: width }, async () => {
      while (next < n) await work(next++);
    }),
  );
}

/**
 * A write the seeding needs, waiting out the desktop program's request limit
 * (500 in 10 s) when it answers 429, and signing in again when the access
 * token runs out during the long seeding.
 */
async function seed<T>(s: { a: Api; renew: () => Promise<Api> }, path: string, body: unknown): Promise<T> {
  for (;;) {
    const r = await s.a.call<T>('POST', path, body);
    if (r.status === 429 || r.status === 503) {
      await new Promise((ok) => setTimeout(ok, 1000));
      continue;
    }
    if (r.status === 401) {
      s.a = await s.renew();
      continue;
    }
    expect(r.status, r.body.message).toBeLessThan(300);
    return r.body.data;
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

/** Milliseconds from a click on the section's tab to its first row on screen, the page freshly loaded each time. */
async function showTime(page: Page, tab: string, row: string): Promise<number> {
  await page.goto('/dashboard/inventory/suppliers');
  await expect(page.getByRole('tab', { name: tab })).toBeVisible();
  const t0 = Date.now();
  await page.getByRole('tab', { name: tab }).click();
  await page.locator(`[data-testid^="${row}"]`).first().waitFor();
  return Date.now() - t0;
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
  // One sign-in at a time renews the token for every worker.
  let renewing: Promise<Api> | null = null;
  const session = {
    a,
    renew: () => {
      renewing ??= api(request).finally(() => setTimeout(() => (renewing = null), 5000));
      return renewing;
    },
  };
  const sup = (await a.ok<{ id: string }>('POST', '/inventory/suppliers', { name: 'Bench Supplier' })).id;
  const loc = (await a.ok<{ id: string }>('POST', '/inventory/locations', { code: 'BENCH', name: 'Bench store', type: 'STORE' })).id;
  const ids: string[] = [];
  await inParallel(ITEMS, 8, async (i) => {
    const it = await seed<{ id: string }>(session, '/inventory/items', { name: `Bench item ${String(i).padStart(5, '0')}`, sku: `B-${i}`, unit_type: 'pcs' });
    ids[i] = it.id;
  });
  await inParallel(ORDERS, 8, (i) =>
    seed(session, '/inventory/purchase-orders', { supplier_id: sup, destination_id: loc, lines: [{ item_id: ids[i % ITEMS]!, ordered_qty: 1 + (i % 7), unit_cost: 10 }] }),
  );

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
