// The application's API client and the identity endpoints the screens call.

import { ApiClient } from './client';
import { TokenStore, ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY } from './storage';
import type {
  MainComputer,
  Permission,
  Role,
  SessionAnswer,
  SetupResult,
  SetupStatus,
  User,
} from './types';

export const tokens = new TokenStore(window.localStorage);

// Another tab signing in or out changes what this one may do.
window.addEventListener('storage', (e) => {
  if (e.key === null || e.key === ACCESS_TOKEN_KEY || e.key === REFRESH_TOKEN_KEY) tokens.emit();
});

export const api = new ApiClient({ tokens });

export interface SetupRequest {
  hotel_name: string;
  admin: { name: string; email: string; password: string; phone?: string };
}

export const identity = {
  setupStatus: () => api.get<SetupStatus>('/setup/status', { auth: false }),
  setup: (body: SetupRequest) => api.post<SetupResult>('/setup', body, { auth: false }),
  mainComputers: () => api.get<{ main_computers: MainComputer[] }>('/setup/main-computers', { auth: false }),
  clientMode: (url: string) => api.post<{ restarting: boolean }>('/setup/client-mode', { url }, { auth: false }),

  login: (email: string, password: string) =>
    api.post<SessionAnswer>('/auth/login', { email, password }, { auth: false }),
  requestReset: (email: string) =>
    api.post<{ status: string }>('/auth/password-reset/request', { email }, { auth: false }),
  /** With the address the code was sent to, wrong codes count against that account's code. */
  confirmReset: (token: string, new_password: string, confirm_password: string, email?: string) =>
    api.post<{ status: string }>(
      '/auth/password-reset/confirm',
      { token, new_password, confirm_password, email },
      { auth: false },
    ),
  recover: (email: string, recovery_key: string, new_password: string) =>
    api.post<SessionAnswer & { recovery_key: string }>(
      '/auth/recover',
      { email, recovery_key, new_password },
      { auth: false },
    ),
  me: () => api.get<User>('/auth/me'),
  changePassword: (current_password: string, new_password: string, confirm_password: string) =>
    api.post<SessionAnswer>('/auth/change-password', { current_password, new_password, confirm_password }),
  newRecoveryKey: () => api.post<{ recovery_key: string }>('/auth/recovery-key'),

  users: () => api.get<{ users: User[]; count: number }>('/users'),
  onboard: (body: { email: string; name: string; phone: string; role_ids: number[] }) =>
    api.post<{ user: User; temp_password: string }>('/users/onboard', body),
  updateUser: (id: number, body: { name: string; phone: string }) => api.put<{ status: string }>(`/users/${id}`, body),
  deleteUser: (id: number) => api.delete<{ status: string }>(`/users/${id}`),
  assignRole: (userId: number, roleId: number) => api.post<{ status: string }>(`/users/${userId}/roles/${roleId}`),
  removeRole: (userId: number, roleId: number) => api.delete<{ status: string }>(`/users/${userId}/roles/${roleId}`),

  roles: () => api.get<{ roles: Role[]; count: number }>('/roles'),
  permissions: () => api.get<{ permissions: Permission[]; count: number }>('/permissions'),
  createRole: (body: RoleBody) => api.post<Role>('/roles', body),
  updateRole: (id: number, body: RoleBody) => api.put<{ status: string }>(`/roles/${id}`, body),
  deleteRole: (id: number) => api.delete<{ status: string }>(`/roles/${id}`),
};

export interface RoleBody {
  name: string;
  description: string;
  permission_keys: string[];
}
