// The business settings endpoints: name, tax and discount, the receipt logo,
// and the configured charges.

import { api } from '../../api';

export interface BusinessSettings {
  id: number;
  business_name: string;
  tax_rate: number;
  tax_enabled: boolean;
  discount_enabled: boolean;
  discount_rate: number;
  discount_min_amount: number;
  logo_url?: string | null;
  receipt_header_mode: string;
  updated_at?: string;
  /** The hotel's time zone ("Asia/Colombo"), set where the server runs, not here. */
  time_zone?: string;
}

export interface ChargeConfig {
  id: string;
  name: string;
  charge_type: 'DISCOUNT' | 'SERVICE_CHARGE';
  amount_type: 'PERCENTAGE' | 'FIXED';
  amount: number;
  is_active: boolean;
}

export const settings = {
  get: () => api.get<BusinessSettings>('/settings'),
  update: (body: Partial<Omit<BusinessSettings, 'id' | 'logo_url' | 'updated_at' | 'time_zone'>>) => api.put<BusinessSettings>('/settings', body),
  uploadLogo: (file: File) => api.upload<{ logo_url: string }>('/settings/logo', 'logo', file),
  deleteLogo: () => api.delete<{ message: string }>('/settings/logo'),
  charges: () => api.get<{ charges: ChargeConfig[]; count: number }>('/settings/charges'),
  createCharge: (body: Omit<ChargeConfig, 'id' | 'is_active'>) => api.post<ChargeConfig>('/settings/charges', body),
  updateCharge: (id: string, body: Partial<Omit<ChargeConfig, 'id'>>) => api.put<ChargeConfig>(`/settings/charges/${id}`, body),
  deleteCharge: (id: string) => api.delete<{ status: string }>(`/settings/charges/${id}`),
};
