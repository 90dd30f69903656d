// The browser print bridge: QZ Tray on the workstation prints the receipt
// and opens the cash drawer when this device has no receipt printer in the
// print queue. QZ Tray accepts only requests signed by a certificate it
// trusts: the server hands out the hotel's certificate and signs each
// request, so the key never reaches the browser. This is the only module that
// knows QZ's API; the rest of the app asks whether the bridge is there and
// what became of a print.

import { ApiError } from '../../api/client';

/** The part of the qz-tray library used here. */
export interface QzLib {
  websocket: {
    connect(options?: { host?: string[]; usingSecure?: boolean; retries?: number; keepAlive?: number }): Promise<unknown>;
    isActive(): boolean;
    disconnect(): Promise<unknown>;
  };
  security: {
    setCertificatePromise(handler: (resolve: (cert: string) => void, reject: (e: unknown) => void) => void, options?: { rejectOnFailure?: boolean }): void;
    setSignaturePromise(factory: (toSign: string) => (resolve: (sig: string) => void, reject: (e: unknown) => void) => void): void;
    setSignatureAlgorithm(algorithm: 'SHA1' | 'SHA256' | 'SHA512'): void;
  };
  printers: { getDefault(): Promise<string | null> };
  configs: { create(printer: string, options?: Record<string, unknown>): unknown };
  print(config: unknown, data: QzPrintData[]): Promise<unknown>;
}

export interface QzPrintData {
  type: 'raw' | 'pixel';
  format: 'command' | 'html';
  flavor: 'hex' | 'plain';
  data: string;
}

/** What the bridge needs of the API client. */
export interface QzHttp {
  get<T>(path: string): Promise<T>;
  post<T>(path: string, body?: unknown): Promise<T>;
}

/** ESC p 0 25 250: pulse the drawer kick-out of pin 2. */
export const DRAWER_KICK_HEX = '1B700019FA';

export const NOT_RUNNING = "QZ Tray is not running on this computer. Start QZ Tray (it sits in the system tray), then press Retry.";
export const NO_DEFAULT_PRINTER = 'QZ Tray found no default printer on this computer. Make the receipt printer the default printer, then press Retry.';

export class QzError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'QzError';
  }
}

export interface QzBridge {
  /** True when the server holds a QZ certificate; false (the path is hidden) when it answers 404. */
  available(): Promise<boolean>;
  printHtml(html: string, widthMm: number): Promise<void>;
  openDrawer(): Promise<void>;
}

export function createQzBridge(deps: { load: () => Promise<QzLib>; http: QzHttp }): QzBridge {
  let certificate: Promise<string | null> | null = null;
  let lib: Promise<QzLib> | null = null;
  let connecting: Promise<QzLib> | null = null;

  // The certificate is asked for once; a 404 means the hotel has not set the
  // bridge up, which does not change while the page is open. Other failures
  // are asked again next time.
  const cert = (): Promise<string | null> => {
    certificate ??= deps.http.get<{ certificate: string }>('/qz/cert').then(
      (r) => r.certificate,
      (e: unknown) => {
        if (e instanceof ApiError && e.kind === 'http' && e.status === 404) return null;
        certificate = null;
        throw e;
      },
    );
    return certificate;
  };

  const loaded = (): Promise<QzLib> => {
    lib ??= deps.load().then((qz) => {
      qz.security.setCertificatePromise(
        (resolve, reject) =>
          void cert().then((c) => (c === null ? reject(new QzError('The print bridge is not set up on the server.')) : resolve(c)), reject),
        { rejectOnFailure: true },
      );
      qz.security.setSignatureAlgorithm('SHA512');
      // Every request QZ Tray acts on is signed by the server, text as given.
      qz.security.setSignaturePromise((toSign) => (resolve, reject) => {
        deps.http.post<{ signature: string }>('/qz/sign', { request: toSign }).then((r) => resolve(r.signature), reject);
      });
      return qz;
    });
    return lib;
  };

  const connected = async (): Promise<QzLib> => {
    const qz = await loaded();
    if (qz.websocket.isActive()) return qz;
    connecting ??= qz.websocket
      // Only this computer: the page is served over plain HTTP on the LAN,
      // so QZ Tray is reached on its plain WebSocket ports.
      .connect({ host: ['localhost'], usingSecure: false, retries: 0 })
      .then(
        () => qz,
        (e: unknown) => {
          // A socket left open by a refused set-up would pass for connected
          // next time without the certificate.
          if (qz.websocket.isActive()) void qz.websocket.disconnect().catch(() => {});
          if (e instanceof QzError || e instanceof ApiError) throw e;
          throw new QzError(NOT_RUNNING);
        },
      )
      .finally(() => {
        connecting = null;
      });
    return connecting;
  };

  const defaultPrinter = async (qz: QzLib): Promise<string> => {
    const name = await qz.printers.getDefault();
    if (!name) throw new QzError(NO_DEFAULT_PRINTER);
    return name;
  };

  return {
    available: async () => (await cert()) !== null,
    async printHtml(html, widthMm) {
      const qz = await connected();
      const printer = await defaultPrinter(qz);
      const config = qz.configs.create(printer, { units: 'mm', size: { width: widthMm, height: null }, margins: 0, scaleContent: false, jobName: 'Receipt' });
      await qz.print(config, [{ type: 'pixel', format: 'html', flavor: 'plain', data: html }]);
    },
    async openDrawer() {
      const qz = await connected();
      const printer = await defaultPrinter(qz);
      await qz.print(qz.configs.create(printer), [{ type: 'raw', format: 'command', flavor: 'hex', data: DRAWER_KICK_HEX }]);
    },
  };
}
