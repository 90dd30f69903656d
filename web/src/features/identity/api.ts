// The identity endpoints: first set-up, sign-in and recovery, the signed-in
// user, and the users and roles with their permissions.

import { api } from '../../api';

export interface Permission {
  id: number;
  key: string;
  description: string;
}

export interface Role {
  id: number;
  name: string;
  description: string;
  created_by_id?: number;
  permissions?: Permission[];
}

export interface User {
  id: number;
  email: string;
  name: string;
  phone?: string;
  password_change_required?: boolean;
  created_at?: string;
  roles?: Role[];
}

export interface SessionAnswer {
  access_token: string;
  refresh_token: string;
  user: Pick<User, 'id' | 'email' | 'name'>;
}

export interface SetupStatus {
  setup_complete: boolean;
  client_mode_available: boolean;
}

export interface SetupResult {
  access_token: string;
  refresh_token: string;
  recovery_key: string;
  backup_key?: string;
}

export interface MainComputer {
  name: string;
  url: string;
}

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
