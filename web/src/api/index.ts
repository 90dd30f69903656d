// The application's API client, shared by every feature's endpoints.

import { ApiClient } from './client';
import { TokenStore, ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY } from './storage';

export const tokens = new TokenStore(window.localStorage);

// Another tab signing in or out changes what this one may do.
window.addEventListener('storage', (e) => {
  if (e.key === null || e.key === ACCESS_TOKEN_KEY || e.key === REFRESH_TOKEN_KEY) tokens.emit();
});

export const api = new ApiClient({ tokens });

/** Query text from the given members, leaving out empty ones. */
export function qs(params: Record<string, string | number | boolean | undefined | null>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null || v === '') continue;
    q.set(k, String(v));
  }
  const s = q.toString();
  return s ? `?${s}` : '';
}
