// The values the client keeps in the browser's local storage, under the
// names the server side and other clients of this install share.

export const ACCESS_TOKEN_KEY = 'access_token';
export const REFRESH_TOKEN_KEY = 'refresh_token';
export const DEVICE_TOKEN_KEY = 'tovrel_device_token';
export const RECEIPT_PRINTER_KEY = 'tovrel_receipt_printer';
export const INVOICE_PRINTER_KEY = 'tovrel_invoice_printer';

/** The part of the Web Storage interface the client needs; tests pass a Map-backed one. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function memoryStore(initial: Record<string, string> = {}): KeyValueStore {
  const m = new Map(Object.entries(initial));
  return {
    getItem: (k) => (m.has(k) ? m.get(k)! : null),
    setItem: (k, v) => void m.set(k, String(v)),
    removeItem: (k) => void m.delete(k),
  };
}

export interface TokenPair {
  access_token: string;
  refresh_token: string;
}

/** Token storage with change notification, so the session follows refreshes made by the API client. */
export class TokenStore {
  private listeners = new Set<() => void>();

  constructor(private readonly store: KeyValueStore) {}

  get access(): string | null {
    return this.store.getItem(ACCESS_TOKEN_KEY) || null;
  }

  get refresh(): string | null {
    return this.store.getItem(REFRESH_TOKEN_KEY) || null;
  }

  get device(): string | null {
    return this.store.getItem(DEVICE_TOKEN_KEY) || null;
  }

  save(tokens: TokenPair): void {
    this.store.setItem(ACCESS_TOKEN_KEY, tokens.access_token);
    this.store.setItem(REFRESH_TOKEN_KEY, tokens.refresh_token);
    this.emit();
  }

  clear(): void {
    this.store.removeItem(ACCESS_TOKEN_KEY);
    this.store.removeItem(REFRESH_TOKEN_KEY);
    this.emit();
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  /** Called when another tab changed the stored tokens. */
  emit(): void {
    for (const fn of this.listeners) fn();
  }
}
