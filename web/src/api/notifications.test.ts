import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NotificationSocket, notificationUrl } from './notifications';
import type { NotificationSummary } from './types';

/** Stands in for the browser's WebSocket: records the address and lets the test close it or send messages. */
class FakeSocket {
  onmessage: ((ev: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  closed = false;
  constructor(readonly url: string) {}
  close() {
    if (this.closed) return;
    this.closed = true;
    this.onclose?.();
  }
}

describe('notification socket', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function start(access: string | null, device: string | null = null) {
    const sockets: FakeSocket[] = [];
    const seen: NotificationSummary[] = [];
    const s = new NotificationSocket({
      wsBase: 'ws://hotel.lan:8080',
      accessToken: () => access,
      deviceToken: () => device,
      onSummary: (x) => seen.push(x),
      makeSocket: (url) => {
        const f = new FakeSocket(url);
        sockets.push(f);
        return f as unknown as WebSocket;
      },
    });
    s.start();
    return { s, sockets, seen };
  }

  it('carries the tokens in the query', () => {
    expect(notificationUrl('ws://h', 'a.b.c', 'dev+1')).toBe('ws://h/api/v1/notifications/ws?token=a.b.c&device_token=dev%2B1');
    expect(notificationUrl('ws://h', 'tok', null)).toBe('ws://h/api/v1/notifications/ws?token=tok');
  });

  it('opens nothing without an access token', () => {
    const { sockets } = start(null);
    vi.advanceTimersByTime(20_000);
    expect(sockets).toHaveLength(0);
  });

  it('replaces the list with each message and ignores what is not a summary', () => {
    const { sockets, seen } = start('tok', 'dev');
    expect(sockets[0].url).toBe('ws://hotel.lan:8080/api/v1/notifications/ws?token=tok&device_token=dev');
    sockets[0].onmessage!({ data: JSON.stringify({ total_count: 1, items: [{ id: 'x' }] }) });
    sockets[0].onmessage!({ data: 'not json' });
    sockets[0].onmessage!({ data: JSON.stringify({ hello: 1 }) });
    expect(seen).toEqual([{ total_count: 1, items: [{ id: 'x' }] }]);
  });

  it('reconnects 5 s after a close or an error, and not after stop', () => {
    const { s, sockets } = start('tok');
    sockets[0].close();
    vi.advanceTimersByTime(4999);
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(2);

    sockets[1].onerror!();
    expect(sockets[1].closed).toBe(true);
    vi.advanceTimersByTime(5000);
    expect(sockets).toHaveLength(3);

    s.stop();
    expect(sockets[2].closed).toBe(true);
    vi.advanceTimersByTime(30_000);
    expect(sockets).toHaveLength(3);
  });
});
