// The guest endpoints: the guest book, lookups by phone, and the identity-card
// photos with their upload links.

import { api, qs } from '../../api';

export interface Guest {
  id: string;
  name: string;
  nic?: string | null;
  phone?: string | null;
  email?: string | null;
  address?: string | null;
  nationality?: string | null;
  notes?: string | null;
  nic_photo_url?: string | null;
  nic_photo_back_url?: string | null;
  created_at?: string;
}

export interface GuestBody {
  name: string;
  nic?: string;
  phone: string;
  email?: string;
  address?: string;
  nationality?: string;
  notes?: string;
}

export const guests = {
  list: (p: { search?: string; limit?: number; offset?: number }) =>
    api.get<{ guests: Guest[]; count: number; total: number }>(`/guests${qs(p)}`),
  get: (id: string) => api.get<Guest>(`/guests/${id}`),
  byPhone: (phone: string) => api.get<Guest>(`/guests/by-phone${qs({ phone })}`),
  create: (body: GuestBody) => api.post<Guest>('/guests', body),
  update: (id: string, body: Partial<GuestBody>) => api.patch<Guest>(`/guests/${id}`, body),
  remove: (id: string) => api.delete<{ deleted: boolean }>(`/guests/${id}`),
  photoUrls: (id: string) => api.get<{ front_url: string; back_url: string }>(`/guests/${id}/nic-photo-urls`),
  uploadLink: (id: string) =>
    api.post<{ token: string; upload_url: string; expires_at: string }>(`/guests/${id}/nic-upload-token`),
};
