// The live pending-work list: one WebSocket per signed-in browser, opened
// again 5 s after it closes. Each message replaces the whole list.

import type { NotificationSummary } from './types';

export interface SocketOptions {
  /** Page origin as ws:// or wss://. */
  wsBase: string;
  accessToken: () => string | null;
  deviceToken: () => string | null;
  onSummary: (s: NotificationSummary) => void;
  reconnectMs?: number;
  makeSocket?: (url: string) => WebSocket;
}

export function notificationUrl(wsBase: string, access: string, device: string | null): string {
  const q = new URLSearchParams({ token: access });
  if (device) q.set('device_token', device);
  return `${wsBase}/api/v1/notifications/ws?${q.toString()}`;
}

export class NotificationSocket {
  private socket: WebSocket | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopped = true;

  constructor(private readonly opts: SocketOptions) {}

  start(): void {
    this.stopped = false;
    this.open();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const s = this.socket;
    this.socket = null;
    s?.close();
  }

  private open(): void {
    if (this.stopped || this.socket) return;
    const access = this.opts.accessToken();
    if (!access) return;
    const make = this.opts.makeSocket ?? ((u: string) => new WebSocket(u));
    let s: WebSocket;
    try {
      s = make(notificationUrl(this.opts.wsBase, access, this.opts.deviceToken()));
    } catch {
      this.retry();
      return;
    }
    this.socket = s;
    s.onmessage = (ev) => {
      try {
        const summary = JSON.parse(String(ev.data)) as NotificationSummary;
        if (summary && Array.isArray(summary.items)) this.opts.onSummary(summary);
      } catch {
        // A message that is not a summary changes nothing.
      }
    };
    s.onerror = () => s.close();
    s.onclose = () => {
      if (this.socket === s) this.socket = null;
      this.retry();
    };
  }

  private retry(): void {
    if (this.stopped || this.timer) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.open();
    }, this.opts.reconnectMs ?? 5000);
  }
}
