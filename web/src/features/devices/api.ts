// The devices routes: paired devices and pending pairing requests.

import { api } from '../../api';
import type { Device, PairingRequest } from './model';

export type { Device, PairingRequest } from './model';

export const devices = {
  list: () => api.get<{ devices: Device[] | null }>('/devices'),
  pending: () => api.get<{ requests: PairingRequest[] | null }>('/devices/pairing-requests'),
  approve: (id: string) => api.post<{ ok: boolean }>(`/devices/pairing-requests/${id}/approve`),
  reject: (id: string) => api.post<{ ok: boolean }>(`/devices/pairing-requests/${id}/reject`),
  revoke: (id: string) => api.post<{ ok: boolean }>(`/devices/${id}/revoke`),
};
