import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, ApiError, errorText } from './client';
import { OFFLINE_TEXT } from './connection';
import { TokenStore, memoryStore, ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY, DEVICE_TOKEN_KEY } from './storage';

type Call = { url: string; method: string; headers: Record<string, string>; body: unknown };
type Handler = (call: Call) => Response | Promise<Response>;

function envelope(status: number, data: unknown, error?: string): Response {
  const body = error
    ? { success: false, message: error, data: {}, errors: [error] }
    : { success: status < 400, message: '', data, errors: null };
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

/** A client over a scripted fetch; every request the client sends is recorded in calls. */
function setup(handler: Handler, stored: Record<string, string> = {}, path = '/dashboard') {
  const calls: Call[] = [];
  const fetchFn = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const call: Call = {
      url: String(input),
      method: init?.method ?? 'GET',
      headers: (init?.headers ?? {}) as Record<string, string>,
      body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined,
    };
    calls.push(call);
    const answer = handler(call);
    // Like a real fetch, give up when the caller aborts.
    const signal = init?.signal;
    if (!signal) return answer;
    return Promise.race([
      answer,
      new Promise<Response>((_, reject) =>
        signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
      ),
    ]);
  });
  const store = memoryStore(stored);
  const navigate = vi.fn();
  const client = new ApiClient({
    tokens: new TokenStore(store),
    fetch: fetchFn as unknown as typeof fetch,
    navigate,
    currentPath: () => path,
  });
  return { client, calls, store, navigate };
}

const signedIn = { [ACCESS_TOKEN_KEY]: 'old-access', [REFRESH_TOKEN_KEY]: 'old-refresh' };

describe('request headers and the envelope', () => {
  it('sends the bearer and device tokens and returns the envelope data', async () => {
    const { client, calls } = setup(() => envelope(200, { users: [], count: 0 }), {
      ...signedIn,
      [DEVICE_TOKEN_KEY]: 'dev-1',
    });
    await expect(client.get('/users')).resolves.toEqual({ users: [], count: 0 });
    expect(calls[0].url).toBe('/api/v1/users');
    expect(calls[0].headers.Authorization).toBe('Bearer old-access');
    expect(calls[0].headers['X-Device-Token']).toBe('dev-1');
  });

  it('leaves out the bearer token on public routes and when none is stored', async () => {
    const { client, calls } = setup(() => envelope(200, {}), signedIn);
    await client.post('/auth/login', { email: 'a@b', password: 'x' }, { auth: false });
    expect(calls[0].headers.Authorization).toBeUndefined();
    expect(calls[0].headers['X-Device-Token']).toBeUndefined();
    expect(calls[0].body).toEqual({ email: 'a@b', password: 'x' });

    const bare = setup(() => envelope(200, {}));
    await bare.client.get('/setup/status');
    expect(bare.calls[0].headers.Authorization).toBeUndefined();
  });
});

describe('error text', () => {
  it.each([
    ['the message first', { success: false, message: 'role already exists', data: {}, errors: ['other'] }, 'role already exists'],
    ['then the first error', { success: false, message: '', data: {}, errors: ['name is required', 'x'] }, 'name is required'],
    ['then the fallback for an envelope without text', { success: false, message: '', data: {}, errors: null }, 'fallback'],
    ['then the fallback for a body that is no envelope', '404 page not found', 'fallback'],
    ['and for an object without the four members', { error: 'raw' }, 'fallback'],
  ])('%s', (_name, body, want) => {
    expect(errorText(body, 'fallback')).toBe(want);
  });

  it('reaches the caller of a failed request, with the status', async () => {
    const { client } = setup(() => envelope(409, null, 'user already exists'), signedIn);
    const err = (await client.post('/users/onboard', {}).catch((e: unknown) => e)) as ApiError;
    expect(err).toBeInstanceOf(ApiError);
    expect(err.message).toBe('user already exists');
    expect(err.status).toBe(409);
  });

  it('uses the transport message when no answer came', async () => {
    const { client } = setup(() => {
      throw new TypeError('Failed to fetch');
    }, signedIn);
    await expect(client.get('/users')).rejects.toMatchObject({ message: 'Failed to fetch', kind: 'network' });
  });
});

describe('session renewal on 401', () => {
  it('renews once for two requests that fail together and repeats both with the new token', async () => {
    let refreshes = 0;
    const { client, calls, store } = setup(async (call) => {
      if (call.url.endsWith('/auth/refresh')) {
        refreshes++;
        expect(call.body).toEqual({ refresh_token: 'old-refresh' });
        expect(call.headers.Authorization).toBeUndefined();
        await new Promise((r) => setTimeout(r, 5));
        return envelope(200, { access_token: 'new-access', refresh_token: 'new-refresh', user: {} });
      }
      if (call.headers.Authorization === 'Bearer old-access') return envelope(401, null, 'invalid or expired token');
      return envelope(200, { path: call.url });
    }, signedIn);

    const [a, b] = await Promise.all([client.get('/users'), client.get('/roles')]);
    expect(a).toEqual({ path: '/api/v1/users' });
    expect(b).toEqual({ path: '/api/v1/roles' });
    expect(refreshes).toBe(1);
    expect(store.getItem(ACCESS_TOKEN_KEY)).toBe('new-access');
    expect(store.getItem(REFRESH_TOKEN_KEY)).toBe('new-refresh');
    const retried = calls.filter((c) => c.headers.Authorization === 'Bearer new-access').map((c) => c.url);
    expect(retried.sort()).toEqual(['/api/v1/roles', '/api/v1/users']);
  });

  it('does not renew a second time for a 401 that arrives after the renewal finished', async () => {
    let refreshes = 0;
    let releaseSlow: () => void = () => {};
    const slow = new Promise<void>((r) => (releaseSlow = r));
    const { client } = setup(async (call) => {
      if (call.url.endsWith('/auth/refresh')) {
        refreshes++;
        return envelope(200, { access_token: 'new-access', refresh_token: 'new-refresh' });
      }
      if (call.headers.Authorization === 'Bearer old-access') {
        if (call.url.endsWith('/roles')) await slow;
        return envelope(401, null, 'invalid or expired token');
      }
      return envelope(200, 'ok');
    }, signedIn);
    const late = client.get('/roles');
    await client.get('/users');
    releaseSlow();
    await expect(late).resolves.toBe('ok');
    expect(refreshes).toBe(1);
  });

  it.each([
    ['log-in', '/auth/login', false],
    ['recovery with a wrong key', '/auth/recover', false],
    ['a request sent without a token', '/users', true],
  ])('never renews for %s', async (_name, path, unauthenticated) => {
    const { client, calls, navigate, store } = setup(
      () => envelope(401, null, path === '/auth/recover' ? 'email or recovery key is wrong' : 'invalid credentials'),
      unauthenticated ? {} : signedIn,
      '/recover',
    );
    const err = (await client.post(path, {}, { auth: path === '/users' }).catch((e: unknown) => e)) as ApiError;
    expect(err.status).toBe(401);
    expect(err.message).toBe(path === '/auth/recover' ? 'email or recovery key is wrong' : 'invalid credentials');
    expect(calls).toHaveLength(1);
    expect(navigate).not.toHaveBeenCalled();
    if (!unauthenticated) expect(store.getItem(ACCESS_TOKEN_KEY)).toBe('old-access');
  });

  it('a 401 from log-in itself is the log-in answer even with a session stored', async () => {
    const { client, calls } = setup(() => envelope(401, null, 'invalid credentials'), signedIn);
    await expect(client.post('/auth/login', {})).rejects.toMatchObject({ message: 'invalid credentials' });
    expect(calls).toHaveLength(1);
  });

  it('forgets the session and goes to /login when the renewal is refused', async () => {
    const { client, store, navigate } = setup((call) =>
      call.url.endsWith('/auth/refresh')
        ? envelope(401, null, 'invalid or expired refresh token')
        : envelope(401, null, 'invalid or expired token'),
    signedIn);
    await expect(client.get('/users')).rejects.toMatchObject({ status: 401, message: 'invalid or expired token' });
    expect(store.getItem(ACCESS_TOKEN_KEY)).toBeNull();
    expect(store.getItem(REFRESH_TOKEN_KEY)).toBeNull();
    expect(navigate).toHaveBeenCalledWith('/login');
  });

  it('goes to /login without asking the server when no refresh token is stored', async () => {
    const { client, calls, navigate, store } = setup(() => envelope(401, null, 'invalid or expired token'), {
      [ACCESS_TOKEN_KEY]: 'old-access',
    });
    await expect(client.get('/users')).rejects.toMatchObject({ status: 401 });
    expect(calls).toHaveLength(1);
    expect(navigate).toHaveBeenCalledWith('/login');
    expect(store.getItem(ACCESS_TOKEN_KEY)).toBeNull();
  });

  it('keeps the session when the renewal could not reach the server', async () => {
    const { client, store, navigate } = setup((call) => {
      if (call.url.endsWith('/auth/refresh')) throw new TypeError('Failed to fetch');
      return envelope(401, null, 'invalid or expired token');
    }, signedIn);
    await expect(client.get('/users')).rejects.toMatchObject({ kind: 'network' });
    expect(store.getItem(REFRESH_TOKEN_KEY)).toBe('old-refresh');
    expect(navigate).not.toHaveBeenCalled();
    client.connection.stop();
  });

  it('repeats a request only once', async () => {
    const { client, calls } = setup((call) =>
      call.url.endsWith('/auth/refresh')
        ? envelope(200, { access_token: 'new-access', refresh_token: 'new-refresh' })
        : envelope(401, null, 'invalid or expired token'),
    signedIn);
    await expect(client.get('/users')).rejects.toMatchObject({ status: 401 });
    expect(calls.map((c) => c.url)).toEqual(['/api/v1/users', '/api/v1/auth/refresh', '/api/v1/users']);
  });
});

describe('unpaired devices', () => {
  it('sends the browser to /pair, unless it is already there', async () => {
    const answer = () => envelope(403, null, 'device_not_paired');
    const a = setup(answer, signedIn, '/dashboard/users');
    await expect(a.client.get('/users')).rejects.toMatchObject({ status: 403, message: 'device_not_paired' });
    expect(a.navigate).toHaveBeenCalledWith('/pair');

    const b = setup(answer, signedIn, '/pair');
    await expect(b.client.get('/users')).rejects.toMatchObject({ status: 403 });
    expect(b.navigate).not.toHaveBeenCalled();

    const c = setup(() => envelope(403, null, 'forbidden'), signedIn);
    await expect(c.client.get('/users')).rejects.toMatchObject({ message: 'forbidden' });
    expect(c.navigate).not.toHaveBeenCalled();
  });
});

describe('connection guard', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('refuses writes while offline, keeps reads going and comes back when /health answers', async () => {
    let serverUp = false;
    let healthStatus = 503;
    const { client, calls } = setup((call) => {
      if (call.url === '/health') return new Response('{}', { status: healthStatus });
      if (!serverUp) throw new TypeError('Failed to fetch');
      return envelope(200, []);
    }, signedIn);
    const back = vi.fn();
    client.connection.onBack = back;

    await expect(client.get('/users')).rejects.toMatchObject({ kind: 'network' });
    expect(client.connection.offline).toBe(true);

    const before = calls.length;
    for (const method of ['POST', 'PUT', 'PATCH', 'DELETE']) {
      await expect(client.request(method, '/users/1', { body: {} })).rejects.toMatchObject({
        message: OFFLINE_TEXT,
        kind: 'offline',
      });
    }
    expect(calls.length).toBe(before);
    await expect(client.get('/roles')).rejects.toMatchObject({ kind: 'network' });
    expect(calls.length).toBe(before + 1);

    // /health still failing: stays offline and probes again 3 s later.
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls.filter((c) => c.url === '/health')).toHaveLength(1);
    expect(client.connection.offline).toBe(true);

    serverUp = true;
    healthStatus = 200;
    await vi.advanceTimersByTimeAsync(2999);
    expect(calls.filter((c) => c.url === '/health')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.filter((c) => c.url === '/health')).toHaveLength(2);
    expect(client.connection.offline).toBe(false);
    expect(back).toHaveBeenCalledTimes(1);
    await expect(client.post('/users/onboard', {})).resolves.toEqual([]);

    // No more probing once back.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls.filter((c) => c.url === '/health')).toHaveLength(2);
  });

  it.each([502, 503, 504])('treats a gateway answer %i as a lost connection', async (status) => {
    const { client } = setup(() => envelope(status, null, 'bad gateway'), signedIn);
    await expect(client.get('/users')).rejects.toMatchObject({ status });
    expect(client.connection.offline).toBe(true);
    client.connection.stop();
  });

  it('does not count a cancelled request or an ordinary error as a lost connection', async () => {
    const { client } = setup((call) => {
      if (call.url.endsWith('/users')) throw new DOMException('aborted', 'AbortError');
      return envelope(500, null, 'boom');
    }, signedIn);
    await expect(client.get('/users')).rejects.toMatchObject({ kind: 'aborted' });
    await expect(client.get('/roles')).rejects.toMatchObject({ status: 500, message: 'boom' });
    expect(client.connection.offline).toBe(false);
  });

  it('gives up on a probe after 4 s and probes again', async () => {
    const { client, calls } = setup((call) => {
      if (call.url === '/health') {
        return new Promise<Response>(() => {
          // never answers; the probe's own time-out ends it
        });
      }
      throw new TypeError('Failed to fetch');
    }, signedIn);
    const healthCalls = () => calls.filter((c) => c.url === '/health').length;
    await client.get('/users').catch(() => {});
    await vi.advanceTimersByTimeAsync(3000);
    expect(healthCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(4000 + 3000);
    expect(healthCalls()).toBe(2);
    expect(client.connection.offline).toBe(true);
    client.connection.stop();
  });
});
