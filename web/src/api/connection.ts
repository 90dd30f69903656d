// Tracks whether the server can be reached. A request that gets no answer
// (or a gateway error) marks the client offline; from then on "/health" is
// probed until the server answers again, and writes are refused meanwhile so
// that staff never believe something was saved when it was not.

export const OFFLINE_TEXT = "Not saved — the connection is lost. Try again when it's back.";

const GATEWAY_ERRORS = new Set([502, 503, 504]);

export function isGatewayError(status: number): boolean {
  return GATEWAY_ERRORS.has(status);
}

export interface ConnectionOptions {
  fetch: typeof fetch;
  healthUrl: string;
  intervalMs?: number;
  timeoutMs?: number;
  /** Runs when the connection comes back, to reload what the screens show. */
  onBack?: () => void;
}

export interface ConnectionState {
  offline: boolean;
  since: Date | null;
}

export class ConnectionGuard {
  private state: ConnectionState = { offline: false, since: null };
  private timer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<() => void>();
  private readonly intervalMs: number;
  private readonly timeoutMs: number;
  onBack: (() => void) | undefined;

  constructor(private readonly opts: ConnectionOptions) {
    this.intervalMs = opts.intervalMs ?? 3000;
    this.timeoutMs = opts.timeoutMs ?? 4000;
    this.onBack = opts.onBack;
  }

  get offline(): boolean {
    return this.state.offline;
  }

  /** The current state; the same object until the state changes (for useSyncExternalStore). */
  snapshot = (): ConnectionState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  markOffline(): void {
    if (this.state.offline) return;
    this.state = { offline: true, since: new Date() };
    this.emit();
    this.schedule();
  }

  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    this.stop();
    this.timer = setTimeout(() => void this.probe(), this.intervalMs);
  }

  private async probe(): Promise<void> {
    this.timer = null;
    const abort = new AbortController();
    const timeout = setTimeout(() => abort.abort(), this.timeoutMs);
    let back: boolean;
    try {
      const res = await this.opts.fetch(this.opts.healthUrl, { cache: 'no-store', signal: abort.signal });
      back = !isGatewayError(res.status);
    } catch {
      back = false;
    } finally {
      clearTimeout(timeout);
    }
    if (!this.state.offline) return;
    if (!back) {
      this.schedule();
      return;
    }
    this.state = { offline: false, since: null };
    this.emit();
    this.onBack?.();
  }

  private emit(): void {
    for (const fn of this.listeners) fn();
  }
}
