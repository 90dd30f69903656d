// The billing endpoints: bills with their items and payments, and the unified
// list of bills and restaurant orders.

import { api, qs } from '../../api';

export const PAYMENT_METHODS = ['CASH', 'CARD', 'BANK_TRANSFER', 'CHEQUE', 'OTHER'] as const;
export const ITEM_TYPES = ['ROOM', 'POS', 'SERVICE', 'PACKAGE', 'DISCOUNT'] as const;

export interface BillItem {
  id: string;
  item_type: string;
  description: string;
  quantity: number;
  unit_price: number;
  amount: number;
  notes?: string | null;
  created_at?: string;
}

export interface Payment {
  id: string;
  amount: number;
  payment_method: string;
  reference?: string | null;
  notes?: string | null;
  received_by_name?: string | null;
  created_at?: string;
}

export interface Bill {
  id: string;
  bill_number: string;
  reservation_id?: string | null;
  guest_id?: string | null;
  guest_name?: string | null;
  guest_mobile?: string | null;
  bill_type: string;
  status: string;
  sub_total: number;
  tax_amount: number;
  discount_total: number;
  grand_total: number;
  paid_amount: number;
  balance: number;
  notes?: string | null;
  created_by_name?: string | null;
  finalized_at?: string | null;
  created_at?: string;
  items?: BillItem[] | null;
  payments?: Payment[] | null;
}

export interface UnifiedRow {
  id: string;
  number: string;
  source: 'BILL' | 'POS_ORDER';
  customer_name: string;
  customer_phone: string;
  customer_type: string;
  payment_status: string;
  raw_status: string;
  grand_total: number;
  paid_amount: number;
  balance: number;
  payment_method: string;
  created_at: string;
}

export const billing = {
  bills: (p: { status?: string; source?: string; limit?: number; offset?: number }) =>
    api.get<{ bills: Bill[]; count: number }>(`/billing/bills${qs(p)}`),
  bill: (id: string) => api.get<Bill>(`/billing/bills/${id}`),
  byReservation: (id: string) => api.get<Bill>(`/billing/bills/by-reservation/${id}`),
  unified: (p: { payment_status?: string; customer_type?: string; date_from?: string; date_to?: string; limit?: number; offset?: number }) =>
    api.get<{ items: UnifiedRow[]; total: number; count: number }>(`/billing/unified${qs(p)}`),
  create: (body: { guest_name?: string; guest_mobile?: string; bill_type: string; notes?: string; reservation_id?: string; guest_id?: string }) =>
    api.post<Bill>('/billing/bills', body),
  addItem: (id: string, body: { item_type: string; description: string; quantity: number; unit_price: number; notes?: string }) =>
    api.post<Bill>(`/billing/bills/${id}/items`, body),
  addPayment: (id: string, body: { amount: number; payment_method: string; reference?: string; notes?: string }) =>
    api.post<Bill>(`/billing/bills/${id}/payments`, body),
  finalize: (id: string) => api.post<Bill>(`/billing/bills/${id}/finalize`),
  void: (id: string) => api.post<Bill>(`/billing/bills/${id}/void`),
};
