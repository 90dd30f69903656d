// How quickly the POS terminal answers: a keystroke in the search with 300
// dishes on the menu, and a cash sale from the pay click to the receipt job,
// set against the same two requests made with fetch from the same page.
// Prints medians; the figures go into the release notes, not into a verdict.
// BENCH_DEBUG=1 also prints each sale's request times and long tasks;
// BENCH_TRACE=1 writes a Chromium trace of one sale to /tmp/pos-sale-trace.json.

import { expect, test } from '@playwright/test';
import { ADMIN, api, signIn } from '../specs/helpers';

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2]! : (s[s.length / 2 - 1]! + s[s.length / 2]!) / 2;
};

test('POS terminal speed', async ({ page, request }) => {
  const a = await api(request);
  await a.ok('POST', '/pos/menu-categories', { name: 'Bench' });
  const words = ['Rice', 'Curry', 'Kottu', 'Hopper', 'Soup', 'Salad', 'Juice', 'Tea', 'Cake', 'Fish'];
  for (let i = 0; i < 300; i++) {
    await a.ok('POST', '/pos/menu-items', { name: `${words[i % 10]} special ${i}`, code: `B${String(i).padStart(3, '0')}`, category: 'Bench', price: 100 + i });
  }
  const printer = await a.ok<{ id: string }>('POST', '/printers', {
    name: 'Bench Counter',
    kind: 'thermal',
    connection: 'network',
    // Nothing listens here: the job is answered "queued" all the same, which is what is timed.
    address: '127.0.0.1:9',
    paper_mm: 80,
    render_mode: 'text',
    has_cash_drawer: false,
    active: true,
  });

  await signIn(page, ADMIN.email, ADMIN.password);
  await expect(page).toHaveURL(/\/dashboard\//);
  await page.evaluate((id) => localStorage.setItem('tovrel_receipt_printer', id), printer.id);
  await page.goto('/dashboard/pos');
  await expect(page.getByTestId('pos-grid').locator('.pos-tile')).toHaveCount(300);

  // Keystrokes: type a letter, wait until the grid shows the new match count.
  const keystrokes: number[] = [];
  for (const [text, want] of [
    ['so', 30],
    ['sou', 30],
    ['soup', 30],
    ['', 300],
    ['k', 60],
    ['ko', 30],
    ['kot', 30],
    ['', 300],
    ['b12', 10],
    ['b123', 1],
    ['', 300],
  ] as const) {
    for (let rep = 0; rep < 2; rep++) {
      const ms = await page.evaluate(
        ({ text, want }) =>
          new Promise<number>((done) => {
            const input = document.querySelector<HTMLInputElement>('[data-testid="pos-search"]')!;
            const grid = () => document.querySelector('[data-testid="pos-grid"]');
            const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
            const t0 = performance.now();
            const check = () => {
              const g = grid();
              const n = g ? g.children.length : 0;
              if (n === want) {
                requestAnimationFrame(() => done(performance.now() - t0));
                return true;
              }
              return false;
            };
            const obs = new MutationObserver(() => check() && obs.disconnect());
            obs.observe(document.querySelector('main')!, { childList: true, subtree: true });
            setter.call(input, text);
            input.dispatchEvent(new Event('input', { bubbles: true }));
            setTimeout(() => {
              if (check()) obs.disconnect();
            }, 0);
            // A count that never comes is reported, not waited for.
            setTimeout(() => {
              obs.disconnect();
              done(-(grid()?.children.length ?? 0) - 1);
            }, 3000);
          }),
        { text, want },
      );
      if (ms < 0) throw new Error(`search "${text}" showed ${-ms - 1} dishes, not ${want}`);
      keystrokes.push(ms);
      // The grid settles before the next keystroke.
      await page.waitForTimeout(50);
      if (rep === 0 && text !== '') {
        await page.evaluate(() => {
          const input = document.querySelector<HTMLInputElement>('[data-testid="pos-search"]')!;
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '');
          input.dispatchEvent(new Event('input', { bubbles: true }));
        });
        await page.waitForTimeout(100);
      }
    }
  }

  // Sales: the pay click to the receipt job's answer. Timed twice: from the
  // click as the page receives it (what the cashier waits through), and from
  // Playwright's click call, which also waits for the dialog to stop moving.
  const sales: number[] = [];
  const fromCall: number[] = [];
  const direct: number[] = [];
  await page.evaluate(() => {
    const w = window as unknown as { benchLong: Array<[number, number]> };
    w.benchLong = [];
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) w.benchLong.push([performance.timeOrigin + e.startTime, e.duration]);
    }).observe({ type: 'longtask', buffered: false });
    document.addEventListener(
      'click',
      () => {
        (window as unknown as { benchClickAt: number }).benchClickAt = performance.timeOrigin + performance.now();
      },
      true,
    );
  });
  let lastOrderBody = '';
  let lastOrder: import('@playwright/test').Request | null = null;
  const seen: Array<[number, string]> = [];
  page.on('request', (r) => {
    if (process.env.BENCH_DEBUG) seen.push([Date.now(), `${r.method()} ${r.url().replace(/^.*\/api\/v1/, '')}`]);
    if (r.method() === 'POST' && r.url().endsWith('/api/v1/pos/orders')) {
      lastOrderBody = r.postData() ?? '';
      lastOrder = r;
    }
  });
  // Where a sale's time goes: click to the order request, the order's round
  // trip, its answer to the receipt request, the receipt's round trip.
  const directPhases = { order: [] as number[], receipt: [] as number[] };
  const phases = { click_to_order_sent: [] as number[], order_round_trip: [] as number[], order_to_receipt_sent: [] as number[], receipt_round_trip: [] as number[] };
  for (let i = 0; i < 15; i++) {
    await page.getByTestId('tile-B007').click();
    await page.keyboard.press('F2');
    const dialog = page.getByRole('dialog');
    const confirm = dialog.getByRole('button', { name: 'Confirm payment' });
    await confirm.waitFor();
    const answered = page.waitForResponse(async (r) => r.url().endsWith('/api/v1/print-jobs') && r.request().method() === 'POST' && (r.request().postData() ?? '').includes('"kind":"receipt"'));
    const tracing = process.env.BENCH_TRACE && i === 10;
    if (tracing) await page.context().browser()!.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
    const t0 = Date.now();
    await confirm.click();
    const response = await answered;
    fromCall.push(Date.now() - t0);
    await response.finished();
    if (tracing) (await import('node:fs')).writeFileSync('/tmp/pos-sale-trace.json', await page.context().browser()!.stopTracing());
    const timing = response.request().timing();
    const clickAt = await page.evaluate(() => (window as unknown as { benchClickAt: number }).benchClickAt);
    sales.push(Math.round((timing.startTime + timing.responseEnd - clickAt) * 10) / 10);
    const order = (lastOrder as import('@playwright/test').Request | null)!;
    await (await order.response())!.finished();
    const ot = order.timing();
    phases.click_to_order_sent.push(ot.startTime - clickAt);
    phases.order_round_trip.push(ot.responseEnd);
    phases.order_to_receipt_sent.push(timing.startTime - (ot.startTime + ot.responseEnd));
    phases.receipt_round_trip.push(timing.responseEnd);
    const long = await page.evaluate(() => (window as unknown as { benchLong: Array<[number, number]> }).benchLong.splice(0));
    if (process.env.BENCH_DEBUG)
      console.log(
        'sale',
        JSON.stringify({
          orderSent: ot.startTime - clickAt,
          orderEnd: ot.startTime + ot.responseEnd - clickAt,
          receiptSent: timing.startTime - clickAt,
          receiptEnd: timing.startTime + timing.responseEnd - clickAt,
          long: long.map(([at, d]) => [Math.round(at - clickAt), Math.round(d)]),
          requests: seen.splice(0).filter(([at]) => at > clickAt - 1000 && at < timing.startTime + timing.responseEnd).map(([at, what]) => `${Math.round(at - clickAt)} ${what}`),
        }),
      );
    await expect(page.getByTestId('cart-empty')).toBeVisible();

    // The same two requests, with the bodies the screen sent, made with fetch.
    const orderBody = lastOrderBody;
    const receiptBody = response.request().postData() ?? '';
    const [all, orderPart, receiptPart] = await page.evaluate(
        async ({ orderBody, receiptBody }) => {
          const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${localStorage.getItem('access_token')}` };
          const t0 = performance.now();
          const o = await fetch('/api/v1/pos/orders', { method: 'POST', headers, body: orderBody }).then((r) => r.json());
          const t1 = performance.now();
          const receipt = JSON.parse(receiptBody);
          receipt.receipt.numberValue = o.data.order_number;
          await fetch('/api/v1/print-jobs', { method: 'POST', headers, body: JSON.stringify(receipt) }).then((r) => r.json());
          const t2 = performance.now();
          return [t2 - t0, t1 - t0, t2 - t1] as const;
        },
        { orderBody, receiptBody },
    );
    direct.push(all);
    directPhases.order.push(orderPart);
    directPhases.receipt.push(receiptPart);
  }

  const report = {
    keystroke_ms_median: Math.round(median(keystrokes) * 10) / 10,
    keystroke_ms_max: Math.round(Math.max(...keystrokes) * 10) / 10,
    keystrokes: keystrokes.length,
    sale_to_receipt_ms_median: median(sales),
    sale_to_receipt_from_click_call_ms_median: median(fromCall),
    fetch_order_and_receipt_ms_median: Math.round(median(direct)),
    ratio: Math.round((median(sales) / median(direct)) * 100) / 100,
    ratio_from_click_call: Math.round((median(fromCall) / median(direct)) * 100) / 100,
    sales: sales.length,
    fetch_phases_ms_median: Object.fromEntries(Object.entries(directPhases).map(([k, v]) => [k, Math.round(median(v) * 10) / 10])),
    phases_ms_median: Object.fromEntries(Object.entries(phases).map(([k, v]) => [k, Math.round(median(v) * 10) / 10])),
  };
  console.log(`POS bench ${JSON.stringify(report)}`);
});
