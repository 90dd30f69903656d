// The accounts' endpoints: the cashbook (entries, categories, transfers, the
// summary, the daily postings) and the supplier bills with their payments.

import { api, qs } from '../../api';
import type { PurchaseOrder, Supplier } from '../inventory/api';

export const ENTRY_TYPES = ['INCOME', 'EXPENSE'] as const;
export const ACCOUNTS = ['CASH', 'BANK', 'PETTY_CASH'] as const;
export const ACCOUNT_LABELS: Record<string, string> = { CASH: 'Cash', BANK: 'Bank', PETTY_CASH: 'Petty cash' };
export const BILL_STATUSES = ['OPEN', 'PARTIAL', 'PAID', 'VOIDED'] as const;
export const BILL_PAYMENT_TYPES = ['CREDIT', 'CASH', 'BANK_TRANSFER', 'CHEQUE'] as const;
export const PAY_METHODS = ['CASH', 'BANK_TRANSFER', 'CHEQUE'] as const;

export interface CashCategory {
  id: string;
  name: string;
  type: string;
  code: string;
  is_active: boolean;
  is_system: boolean;
}

export interface CashEntry {
  id: string;
  entry_number: string;
  category_id: string;
  type: string;
  account_type?: string;
  amount: number;
  description: string;
  reference: string;
  entry_date: string;
  notes: string;
  is_auto: boolean;
  is_transfer: boolean;
  scheduler_ref?: string;
  created_at: string;
  category?: CashCategory;
}

export interface Summary {
  total_income: number;
  total_expense: number;
  net_balance: number;
  entry_count: number;
  cash_income: number;
  cash_expense: number;
  cash_balance: number;
  bank_income: number;
  bank_expense: number;
  bank_balance: number;
  petty_cash_income: number;
  petty_cash_expense: number;
  petty_cash_balance: number;
}

export interface SupplierPayment {
  id: string;
  amount: number;
  payment_method: string;
  reference: string;
  payment_date: string;
  notes: string;
  cashbook_entry_id: string | null;
  created_at: string;
}

export interface SupplierBill {
  id: string;
  bill_number: string;
  supplier_id: string;
  purchase_order_id: string | null;
  supplier_invoice: string;
  bill_date: string;
  due_date: string | null;
  total_amount: number;
  paid_amount: number;
  balance: number;
  status: string;
  payment_type: string;
  notes: string;
  created_at: string;
  supplier: Supplier;
  purchase_order?: PurchaseOrder;
  payments?: SupplierPayment[];
}

type Page = { limit?: number; offset?: number };

export const accounting = {
  categories: (type?: string) => api.get<{ categories: CashCategory[]; count: number; total: number }>(`/cashbook/categories${qs({ type })}`),
  createCategory: (b: { name: string; type: string; code: string }) => api.post<CashCategory>('/cashbook/categories', b),
  entries: (p: { type?: string; account_type?: string; category_id?: string; from?: string; to?: string } & Page) =>
    api.get<{ entries: CashEntry[]; count: number; total: number }>(`/cashbook/entries${qs(p)}`),
  createEntry: (b: { category_id: string; type: string; account_type: string; amount: number; description: string; reference?: string; entry_date: string; notes?: string }) =>
    api.post<CashEntry>('/cashbook/entries', b),
  summary: (p: { from?: string; to?: string }) => api.get<Summary>(`/cashbook/summary${qs(p)}`),
  transfer: (b: { from_account: string; to_account: string; amount: number; description: string; transfer_date: string; notes?: string }) =>
    api.post<{ transfer_ref: string }>('/cashbook/transfer', b),
  refreshNow: () => api.post<{ message: string }>('/scheduler/refresh-now'),
  rerunDay: (date: string) => api.post<{ message: string; date: string }>(`/scheduler/trigger-daily${qs({ date })}`),

  bills: (p: { status?: string; supplier_id?: string; from?: string; to?: string } & Page) =>
    api.get<{ bills: SupplierBill[]; count: number; total: number }>(`/inventory/supplier-bills${qs(p)}`),
  bill: (id: string) => api.get<SupplierBill>(`/inventory/supplier-bills/${id}`),
  createBill: (b: { supplier_id: string; supplier_invoice?: string; bill_date: string; due_date?: string | null; total_amount: number; payment_type: string; notes?: string }) =>
    api.post<SupplierBill>('/inventory/supplier-bills', b),
  updateBill: (id: string, b: { supplier_invoice?: string; payment_type?: string; due_date?: string; notes?: string }) => api.patch(`/inventory/supplier-bills/${id}`, b),
  payBill: (id: string, b: { amount: number; payment_method: string; supplier_invoice?: string; reference?: string; payment_date: string; notes?: string }) =>
    api.post<SupplierPayment>(`/inventory/supplier-bills/${id}/pay`, b),
  voidBill: (id: string) => api.post(`/inventory/supplier-bills/${id}/void`),
};
