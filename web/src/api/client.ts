// The one way the web client talks to the server: adds the session and device
// headers, unwraps the response envelope, renews an expired session once for
// every request that fails at the same time, sends unpaired devices to
// pairing, and refuses writes while the connection is lost.

import { ConnectionGuard, OFFLINE_TEXT, isGatewayError } from './connection';
import type { TokenPair, TokenStore } from './storage';

export interface Envelope<T = unknown> {
  success: boolean;
  message: string;
  data: T;
  errors: string[] | null;
}

export type ApiErrorKind = 'http' | 'network' | 'offline' | 'aborted';

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly kind: ApiErrorKind,
    readonly body: unknown = null,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

export function isEnvelope(body: unknown): body is Envelope {
  return (
    typeof body === 'object' &&
    body !== null &&
    'success' in body &&
    'message' in body &&
    'data' in body &&
    'errors' in body
  );
}

/** The text shown for a failed answer: the envelope's message, else its first error, else the fallback. */
export function errorText(body: unknown, fallback: string): string {
  if (isEnvelope(body)) {
    if (typeof body.message === 'string' && body.message !== '') return body.message;
    const first = Array.isArray(body.errors) ? body.errors[0] : undefined;
    if (typeof first === 'string' && first !== '') return first;
  }
  return fallback;
}

/** A message fit for staff for any error a request can end with. */
export function messageOf(err: unknown): string {
  if (err instanceof Error && err.message) return err.message;
  return 'Something went wrong';
}

// Requests that must never trigger a session renewal: a 401 from these is
// their own answer (a wrong password, a wrong recovery key, a spent token).
const NO_REFRESH = new Set(['/auth/login', '/auth/refresh', '/auth/logout']);

export interface RequestOptions {
  body?: unknown;
  /** Send the stored access token (default). Public routes pass false. */
  auth?: boolean;
  signal?: AbortSignal;
}

export interface ApiClientOptions {
  tokens: TokenStore;
  fetch?: typeof fetch;
  /** Origin of the server; '' means the page's own. */
  baseUrl?: string;
  navigate?: (path: string) => void;
  currentPath?: () => string;
  probeIntervalMs?: number;
  probeTimeoutMs?: number;
}

interface Answer {
  status: number;
  body: unknown;
  /** The access token the request carried, or null when it carried none. */
  bearer: string | null;
}

type RefreshOutcome = { ok: true } | { ok: false; error?: ApiError };

export class ApiClient {
  readonly connection: ConnectionGuard;
  readonly tokens: TokenStore;
  navigate: (path: string) => void;
  currentPath: () => string;
  private readonly fetchFn: typeof fetch;
  private readonly baseUrl: string;
  private refreshing: Promise<RefreshOutcome> | null = null;

  constructor(opts: ApiClientOptions) {
    this.tokens = opts.tokens;
    this.fetchFn = opts.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.baseUrl = opts.baseUrl ?? '';
    this.navigate = opts.navigate ?? ((p) => window.location.assign(p));
    this.currentPath = opts.currentPath ?? (() => window.location.pathname);
    this.connection = new ConnectionGuard({
      fetch: this.fetchFn,
      healthUrl: `${this.baseUrl}/health`,
      intervalMs: opts.probeIntervalMs,
      timeoutMs: opts.probeTimeoutMs,
    });
  }

  get<T>(path: string, opts: RequestOptions = {}): Promise<T> {
    return this.request<T>('GET', path, opts);
  }
  post<T>(path: string, body?: unknown, opts: RequestOptions = {}): Promise<T> {
    return this.request<T>('POST', path, { ...opts, body });
  }
  put<T>(path: string, body?: unknown, opts: RequestOptions = {}): Promise<T> {
    return this.request<T>('PUT', path, { ...opts, body });
  }
  patch<T>(path: string, body?: unknown, opts: RequestOptions = {}): Promise<T> {
    return this.request<T>('PATCH', path, { ...opts, body });
  }
  delete<T>(path: string, opts: RequestOptions = {}): Promise<T> {
    return this.request<T>('DELETE', path, opts);
  }
  /** Sends one file as a multipart form under the given field name. */
  upload<T>(path: string, field: string, file: Blob, opts: RequestOptions = {}): Promise<T> {
    const form = new FormData();
    form.append(field, file);
    return this.request<T>('POST', path, { ...opts, body: form });
  }

  /** Sends a request to a path under "/api/v1" and returns the envelope's data. */
  async request<T>(method: string, path: string, opts: RequestOptions = {}): Promise<T> {
    const m = method.toUpperCase();
    if (this.connection.offline && m !== 'GET' && m !== 'HEAD') {
      throw new ApiError(OFFLINE_TEXT, 0, 'offline');
    }
    let answer = await this.send(m, path, opts);
    if (answer.status === 401 && answer.bearer !== null && !NO_REFRESH.has(path)) {
      const outcome = await this.renew(answer.bearer);
      if (!outcome.ok) {
        if (outcome.error) throw outcome.error;
        throw this.failure(answer);
      }
      answer = await this.send(m, path, opts);
    }
    if (answer.status >= 200 && answer.status < 300) {
      return (isEnvelope(answer.body) ? answer.body.data : answer.body) as T;
    }
    if (answer.status === 403 && isEnvelope(answer.body) && answer.body.message === 'device_not_paired') {
      if (!this.currentPath().startsWith('/pair')) this.navigate('/pair');
    }
    throw this.failure(answer);
  }

  /** Ends the session on this browser: tells the server, then forgets the tokens whatever it said. */
  async logout(): Promise<void> {
    const refresh = this.tokens.refresh;
    try {
      if (refresh) await this.post('/auth/logout', { refresh_token: refresh }, { auth: false });
    } catch {
      // The tokens are forgotten below; an unreachable server must not keep anyone signed in here.
    } finally {
      this.tokens.clear();
    }
  }

  saveSession(tokens: TokenPair): void {
    this.tokens.save(tokens);
  }

  private failure(answer: Answer): ApiError {
    return new ApiError(
      errorText(answer.body, `The server answered with status ${answer.status}`),
      answer.status,
      'http',
      answer.body,
    );
  }

  private async send(method: string, path: string, opts: RequestOptions): Promise<Answer> {
    const headers: Record<string, string> = { Accept: 'application/json' };
    const bearer = opts.auth === false ? null : this.tokens.access;
    if (bearer) headers.Authorization = `Bearer ${bearer}`;
    const device = this.tokens.device;
    if (device) headers['X-Device-Token'] = device;
    let payload: string | FormData | undefined;
    if (opts.body instanceof FormData) {
      // The browser writes the multipart boundary into the content type itself.
      payload = opts.body;
    } else if (opts.body !== undefined) {
      headers['Content-Type'] = 'application/json';
      payload = JSON.stringify(opts.body);
    }
    let res: Response;
    try {
      res = await this.fetchFn(`${this.baseUrl}/api/v1${path}`, {
        method,
        headers,
        body: payload,
        signal: opts.signal,
      });
    } catch (err) {
      if (isAbort(err)) throw new ApiError('The request was cancelled', 0, 'aborted');
      this.connection.markOffline();
      const text = err instanceof Error && err.message ? err.message : 'The server could not be reached';
      throw new ApiError(text, 0, 'network');
    }
    if (isGatewayError(res.status)) this.connection.markOffline();
    return { status: res.status, body: await readBody(res), bearer };
  }

  /**
   * One renewal for every request that failed with the same access token. A
   * request whose token was already replaced by a finished renewal just tries again.
   */
  private renew(usedToken: string): Promise<RefreshOutcome> {
    const current = this.tokens.access;
    if (current && current !== usedToken && !this.refreshing) return Promise.resolve({ ok: true });
    if (!this.refreshing) {
      this.refreshing = this.doRefresh().finally(() => {
        this.refreshing = null;
      });
    }
    return this.refreshing;
  }

  private async doRefresh(): Promise<RefreshOutcome> {
    const refreshToken = this.tokens.refresh;
    if (!refreshToken) {
      this.signOutHere();
      return { ok: false };
    }
    try {
      const data = await this.request<Partial<TokenPair>>(
        'POST',
        '/auth/refresh',
        { body: { refresh_token: refreshToken }, auth: false },
      );
      if (!data || typeof data.access_token !== 'string' || typeof data.refresh_token !== 'string') {
        this.signOutHere();
        return { ok: false };
      }
      this.tokens.save({ access_token: data.access_token, refresh_token: data.refresh_token });
      return { ok: true };
    } catch (err) {
      // A lost connection is not a rejected session: keep the tokens so the
      // next try after the connection returns can still renew.
      if (err instanceof ApiError && err.kind !== 'http' && err.kind !== 'aborted') return { ok: false, error: err };
      if (err instanceof ApiError && isGatewayError(err.status)) return { ok: false, error: err };
      this.signOutHere();
      return { ok: false };
    }
  }

  private signOutHere(): void {
    this.tokens.clear();
    if (this.currentPath() !== '/login') this.navigate('/login');
  }
}

function isAbort(err: unknown): boolean {
  return typeof err === 'object' && err !== null && (err as { name?: string }).name === 'AbortError';
}

async function readBody(res: Response): Promise<unknown> {
  const text = await res.text().catch(() => '');
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}
