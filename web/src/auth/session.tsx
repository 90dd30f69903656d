// The signed-in member of staff as the screens see it, read from the stored
// access token and kept in step with renewals and other tabs.

import { createContext, useContext, useMemo, useSyncExternalStore, type ReactNode } from 'react';
import { api, tokens } from '../api';
import { decodeClaims, type AccessClaims } from '../api/jwt';
import type { TokenPair } from '../api/storage';

export interface Session {
  claims: AccessClaims | null;
  permissions: ReadonlySet<string>;
  signIn(tokens: TokenPair): void;
  signOut(): Promise<void>;
}

const SessionContext = createContext<Session | null>(null);

const readAccess = () => tokens.access;

export function SessionProvider({ children }: { children: ReactNode }) {
  const access = useSyncExternalStore(tokens.subscribe.bind(tokens), readAccess);
  const value = useMemo<Session>(() => {
    const claims = decodeClaims(access);
    return {
      claims,
      permissions: new Set(claims?.permissions ?? []),
      signIn: (t) => api.saveSession(t),
      signOut: () => api.logout(),
    };
  }, [access]);
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): Session {
  const s = useContext(SessionContext);
  if (!s) throw new Error('useSession outside SessionProvider');
  return s;
}
