// The print queue: printers, kitchen routes and print jobs, and this device's
// own choice of receipt and invoice printer.

import { api } from '../../api';

export interface Printer {
  id: string;
  name: string;
  kind: 'thermal' | 'a4';
  connection: 'local' | 'network' | 'agent' | 'agent_network';
  address: string;
  agent_id: string | null;
  paper_mm: number;
  render_mode: 'text' | 'raster';
  has_cash_drawer: boolean;
  active: boolean;
}

export type PrinterBody = Omit<Printer, 'id'>;

export interface PrintRoute {
  id: string;
  category: string;
  printer_id: string;
}

export interface PrintJob {
  id: string;
  kind: string;
  ref: string;
  printer_id: string;
  status: 'queued' | 'sent' | 'done' | 'failed';
  attempts: number;
  last_error: string;
  created_at: string;
}

/** The receipt a thermal printer renders: everything ready-made by the client. */
export interface Receipt {
  title?: string;
  subtitle?: string;
  numberLabel: string;
  numberValue: string;
  date: string;
  metaLines: Array<{ label: string; value: string }>;
  items: Array<{ name: string; quantity: number; unitPrice: number; amount: number; isPackage: boolean }>;
  subtotal: number;
  discountTotal: number;
  taxAmount: number;
  taxRate: number;
  total: number;
  paymentLines: Array<{ label: string; amount: number }>;
  paidAmount: number | null;
  tenderAmount: number | null;
  changeAmount: number | null;
  businessName: string;
  receiptHeaderMode: string;
}

export type PrintJobBody =
  | { kind: 'kitchen'; order_id: string; reprint?: boolean }
  | { kind: 'receipt'; printer_id: string; receipt: Receipt; open_drawer?: boolean }
  | { kind: 'invoice'; printer_id: string; invoice: unknown }
  | { kind: 'test'; printer_id: string }
  | { kind: 'drawer'; printer_id: string };

export const printing = {
  printers: () => api.get<{ printers: Printer[] | null }>('/printers'),
  createPrinter: (body: PrinterBody) => api.post<Printer>('/printers', body),
  savePrinter: (id: string, body: PrinterBody) => api.put<Printer>(`/printers/${id}`, body),
  deletePrinter: (id: string) => api.delete<{ ok: boolean }>(`/printers/${id}`),
  discovered: () => api.get<{ agents: Record<string, Array<{ name: string; is_default: boolean }>> | null }>('/printers/discovered'),
  routes: () => api.get<{ routes: PrintRoute[] | null }>('/print-routes'),
  setRoute: (category: string, printer_id: string | null) => api.put<{ ok: boolean }>('/print-routes', { category, printer_id }),
  recentJobs: () => api.get<{ jobs: PrintJob[] | null }>('/print-jobs'),
  createJob: (body: PrintJobBody) => api.post<{ jobs: PrintJob[] | null }>('/print-jobs', body),
  job: (id: string) => api.get<PrintJob>(`/print-jobs/${id}`),
  retry: (id: string) => api.post<PrintJob>(`/print-jobs/${id}/retry`),
};

export const RECEIPT_PRINTER_KEY = 'tovrel_receipt_printer';
export const INVOICE_PRINTER_KEY = 'tovrel_invoice_printer';

/** The printer this device uses for receipts (or invoices), when one is chosen. */
export function devicePrinter(key: typeof RECEIPT_PRINTER_KEY | typeof INVOICE_PRINTER_KEY): string | null {
  try {
    return window.localStorage.getItem(key) || null;
  } catch {
    return null;
  }
}

export function setDevicePrinter(key: typeof RECEIPT_PRINTER_KEY | typeof INVOICE_PRINTER_KEY, id: string | null) {
  if (id) window.localStorage.setItem(key, id);
  else window.localStorage.removeItem(key);
}
