import { describe, expect, it } from 'vitest';
import { ApiError } from '../../api/client';
import type { Receipt } from './api';
import { createQzBridge, DRAWER_KICK_HEX, NOT_RUNNING, type QzHttp, type QzLib, type QzPrintData } from './qz';
import { receiptHtml, RECEIPT_WIDTH_MM } from './receiptHtml';

/**
 * A stand-in for the qz-tray library that behaves as it does towards its
 * hooks: on connect it asks for the certificate, and each call it sends is
 * first given to the signing hook.
 */
function fakeQz(opts: { running?: boolean; defaultPrinter?: string | null } = {}) {
  const running = opts.running ?? true;
  let certHandler: Parameters<QzLib['security']['setCertificatePromise']>[0] | null = null;
  let rejectOnFailure = false;
  let signer: Parameters<QzLib['security']['setSignaturePromise']>[0] | null = null;
  let active = false;
  const log = {
    algorithm: '',
    connects: 0,
    certificates: [] as string[],
    signed: [] as Array<{ text: string; signature: string }>,
    prints: [] as Array<{ printer: string; options: Record<string, unknown> | undefined; data: QzPrintData[] }>,
  };
  const sign = (text: string) =>
    new Promise<string>((resolve, reject) => signer!(text)(resolve, reject)).then((signature) => {
      log.signed.push({ text, signature });
    });
  const lib: QzLib = {
    websocket: {
      async connect() {
        log.connects++;
        if (!running) throw new Error('Unable to establish connection with QZ Tray');
        active = true;
        try {
          log.certificates.push(await new Promise<string>((resolve, reject) => certHandler!(resolve, reject)));
        } catch (e) {
          if (rejectOnFailure) throw e;
        }
      },
      isActive: () => active,
      disconnect: async () => {
        active = false;
      },
    },
    security: {
      setCertificatePromise(h, o) {
        certHandler = h;
        rejectOnFailure = !!o?.rejectOnFailure;
      },
      setSignaturePromise(f) {
        signer = f;
      },
      setSignatureAlgorithm(a) {
        log.algorithm = a;
      },
    },
    printers: {
      async getDefault() {
        await sign('{"call":"printers.getDefault"}');
        return opts.defaultPrinter === undefined ? 'Counter' : opts.defaultPrinter;
      },
    },
    configs: { create: (printer, options) => ({ printer, options }) },
    async print(config, data) {
      await sign(JSON.stringify({ call: 'print', data }));
      const c = config as { printer: string; options?: Record<string, unknown> };
      log.prints.push({ printer: c.printer, options: c.options, data });
    },
  };
  return { lib, log };
}

/** The server's two routes: the certificate (or 404 when not set up) and signing. */
function fakeServer(cert: string | 404 | 500 = 'CERT-PEM') {
  const calls: Array<{ method: string; path: string; body?: unknown }> = [];
  const http: QzHttp = {
    async get<T>(path: string) {
      calls.push({ method: 'GET', path });
      if (cert === 404) throw new ApiError('not found', 404, 'http');
      if (cert === 500) throw new ApiError('failed', 500, 'http');
      return { certificate: cert } as T;
    },
    async post<T>(path: string, body?: unknown) {
      calls.push({ method: 'POST', path, body });
      const text = (body as { request: string }).request;
      return { signature: `sig(${text})` } as T;
    },
  };
  return { http, calls };
}

describe('QZ Tray bridge', () => {
  it('hands QZ the certificate, signs every request through /qz/sign with its exact text, SHA512', async () => {
    const q = fakeQz();
    const srv = fakeServer();
    const bridge = createQzBridge({ load: async () => q.lib, http: srv.http });
    expect(await bridge.available()).toBe(true);
    await bridge.printHtml('<p>x</p>', 72);
    await bridge.openDrawer();
    expect(q.log.algorithm).toBe('SHA512');
    expect(q.log.certificates).toEqual(['CERT-PEM']);
    // One connection serves both prints; the certificate was fetched once.
    expect(q.log.connects).toBe(1);
    expect(srv.calls.filter((c) => c.path === '/qz/cert')).toHaveLength(1);
    const signs = srv.calls.filter((c) => c.path === '/qz/sign');
    expect(signs.length).toBe(q.log.signed.length);
    expect(signs.length).toBe(4);
    for (const [i, s] of q.log.signed.entries()) {
      expect(signs[i]).toEqual({ method: 'POST', path: '/qz/sign', body: { request: s.text } });
      expect(s.signature).toBe(`sig(${s.text})`);
    }
  });

  it('is hidden when the server answers 404 for the certificate, and never starts QZ', async () => {
    let loads = 0;
    const srv = fakeServer(404);
    const bridge = createQzBridge({
      load: async () => {
        loads++;
        return fakeQz().lib;
      },
      http: srv.http,
    });
    expect(await bridge.available()).toBe(false);
    expect(await bridge.available()).toBe(false);
    expect(loads).toBe(0);
    expect(srv.calls).toHaveLength(1);
  });

  it('a certificate that cannot be fetched for another reason is an error, asked again next time', async () => {
    const srv = fakeServer(500);
    const bridge = createQzBridge({ load: async () => fakeQz().lib, http: srv.http });
    await expect(bridge.available()).rejects.toThrow('failed');
    await expect(bridge.available()).rejects.toThrow('failed');
    expect(srv.calls).toHaveLength(2);
  });

  it('opens the drawer with exactly 1B 70 00 19 FA as raw hex on the default printer', async () => {
    const q = fakeQz({ defaultPrinter: 'Till 1' });
    const bridge = createQzBridge({ load: async () => q.lib, http: fakeServer().http });
    await bridge.openDrawer();
    expect(q.log.prints).toHaveLength(1);
    const p = q.log.prints[0]!;
    expect(p.printer).toBe('Till 1');
    expect(p.data).toEqual([{ type: 'raw', format: 'command', flavor: 'hex', data: DRAWER_KICK_HEX }]);
    expect([...Buffer.from(p.data[0]!.data, 'hex')]).toEqual([0x1b, 0x70, 0x00, 0x19, 0xfa]);
  });

  it('prints HTML on a page of the given width in millimetres', async () => {
    const q = fakeQz();
    const bridge = createQzBridge({ load: async () => q.lib, http: fakeServer().http });
    await bridge.printHtml('<p>receipt</p>', 72);
    const p = q.log.prints[0]!;
    expect(p.data).toEqual([{ type: 'pixel', format: 'html', flavor: 'plain', data: '<p>receipt</p>' }]);
    expect(p.options).toMatchObject({ units: 'mm', size: { width: 72 }, margins: 0 });
  });

  it('says plainly when QZ Tray is not running, and tries again on the next print', async () => {
    const q = fakeQz({ running: false });
    const bridge = createQzBridge({ load: async () => q.lib, http: fakeServer().http });
    await expect(bridge.openDrawer()).rejects.toThrow(NOT_RUNNING);
    await expect(bridge.printHtml('<p/>', 72)).rejects.toThrow(NOT_RUNNING);
    expect(q.log.connects).toBe(2);
    expect(q.log.prints).toHaveLength(0);
  });

  it('a workstation without a default printer is told so', async () => {
    const q = fakeQz({ defaultPrinter: null });
    const bridge = createQzBridge({ load: async () => q.lib, http: fakeServer().http });
    await expect(bridge.openDrawer()).rejects.toThrow(/no default printer/);
  });
});

const RECEIPT: Receipt = {
  title: 'Receipt',
  numberLabel: 'Order',
  numberValue: 'ORD-0042',
  date: '2026-03-05T08:30:00Z',
  metaLines: [{ label: 'Table', value: '5 <b>' }],
  items: [
    { name: 'Chicken Kottu', quantity: 2, unitPrice: 1200, amount: 2400, isPackage: false },
    { name: 'Tea & "milk" <script>alert(1)</script>', quantity: 1.5, unitPrice: 150, amount: 225, isPackage: false },
    { name: 'Welcome drink', quantity: 1, unitPrice: 300, amount: 0, isPackage: true },
  ],
  subtotal: 2625,
  discountTotal: 262.5,
  taxAmount: 283.5,
  taxRate: 12,
  total: 2646,
  paymentLines: [{ label: 'Cash', amount: 2646 }],
  paidAmount: 2646,
  tenderAmount: 3000,
  changeAmount: 354,
  businessName: 'Lagoon View',
  receiptHeaderMode: 'BOTH',
};

describe('receipt as a 72 mm HTML page', () => {
  const html = receiptHtml(RECEIPT, 'Asia/Colombo');

  it('is a page 72 mm wide with no margins', () => {
    expect(RECEIPT_WIDTH_MM).toBe(72);
    expect(html).toMatch(/^<!DOCTYPE html>/);
    expect(html).toContain('@page { size: 72mm auto; margin: 0 }');
    expect(html).toContain('body { width: 72mm;');
  });

  it('carries the order, the hotel time, lines and totals in "1,234.50" form', () => {
    expect(html).toContain('<td>Order</td><td class="n">ORD-0042</td>');
    // 08:30 UTC is 2:00 PM in Colombo.
    expect(html).toContain('<td>Date</td><td class="n">05/03/2026 02:00 PM</td>');
    expect(html).toContain('<td>2 × 1,200.00</td><td class="n">2,400.00</td>');
    expect(html).toContain('<td>1.5 × 150.00</td><td class="n">225.00</td>');
    expect(html).toContain('Welcome drink (package)');
    expect(html).toContain('<td>Discount</td><td class="n">-262.50</td>');
    expect(html).toContain('<td>Tax (12%)</td><td class="n">283.50</td>');
    expect(html).toContain('<tr class="tot"><td>Total</td><td class="n">2,646.00</td></tr>');
    expect(html).toContain('<td>Tendered</td><td class="n">3,000.00</td>');
    expect(html).toContain('<td>Change</td><td class="n">354.00</td>');
  });

  it('escapes what staff and guests typed', () => {
    expect(html).not.toContain('<script>');
    expect(html).toContain('Tea &amp; &quot;milk&quot; &lt;script&gt;alert(1)&lt;/script&gt;');
    expect(html).toContain('<td>Table</td><td class="n">5 &lt;b&gt;</td>');
  });

  it('leaves out tender and change when not paid in cash', () => {
    const card = receiptHtml({ ...RECEIPT, tenderAmount: null, changeAmount: null, discountTotal: 0 }, 'Asia/Colombo');
    expect(card).not.toContain('Tendered');
    expect(card).not.toContain('Change');
    expect(card).not.toContain('Discount');
  });
});
