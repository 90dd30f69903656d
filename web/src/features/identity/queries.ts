// What the identity screens read: the signed-in user ("me"), the users, roles
// and permissions, and whether the hotel is set up.

import { useQuery } from '@tanstack/react-query';
import { identity } from './api';

/** Whether set-up is done; callers add their own freshness and when to ask. */
export const setupStatusQuery = { queryKey: ['setup-status'], queryFn: identity.setupStatus, retry: false };

export function useMe() {
  return useQuery({ queryKey: ['me'], queryFn: identity.me });
}

/** The staff list; enabled false for callers who may not read it. */
export function useUsers(enabled = true) {
  return useQuery({ queryKey: ['users'], queryFn: identity.users, enabled });
}

export function useRoles() {
  return useQuery({ queryKey: ['roles'], queryFn: identity.roles });
}

export function usePermissions() {
  return useQuery({ queryKey: ['permissions'], queryFn: identity.permissions });
}

export function useMainComputers() {
  return useQuery({ queryKey: ['main-computers'], queryFn: identity.mainComputers, retry: false });
}
