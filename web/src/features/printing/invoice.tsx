// The A4 invoice of a guest or walk-in bill, sent to this device's invoice printer.

import { Button } from '@mantine/core';
import { IconPrinter } from '@tabler/icons-react';
import type { Bill } from '../billing/api';
import { useBusinessSettings } from '../settings/queries';
import { devicePrinter, INVOICE_PRINTER_KEY } from './api';
import { printWithNotice } from './notify';

const METHOD: Record<string, string> = { CASH: 'Cash', CARD: 'Card', BANK_TRANSFER: 'Bank transfer', CHEQUE: 'Cheque', OTHER: 'Other' };

export function buildInvoice(b: Bill, businessName: string) {
  return {
    title: 'Invoice',
    businessName,
    numberLabel: 'Bill',
    numberValue: b.bill_number,
    date: b.created_at ?? '',
    metaLines: b.status === 'OPEN' ? [] : [{ label: 'Status', value: b.status.charAt(0) + b.status.slice(1).toLowerCase() }],
    billToName: b.guest_name ?? '',
    billToLines: b.guest_mobile ? [b.guest_mobile] : [],
    items: (b.items ?? []).map((i) => ({ description: i.description, quantity: i.quantity, unitPrice: i.unit_price, amount: i.amount })),
    subtotal: b.sub_total,
    discountTotal: b.discount_total,
    taxAmount: b.tax_amount,
    taxRate: 0,
    total: b.grand_total,
    payments: (b.payments ?? []).map((p) => ({ label: METHOD[p.payment_method] ?? p.payment_method, date: p.created_at ?? '', reference: p.reference ?? '', amount: p.amount })),
    paidAmount: b.paid_amount,
    balance: b.balance,
    notes: b.notes ?? '',
    currency: 'LKR',
  };
}

/** "Print invoice" on a bill, shown when this device has an invoice printer. */
export function PrintInvoiceButton({ bill }: { bill: Bill }) {
  const settings = useBusinessSettings();
  const printer = devicePrinter(INVOICE_PRINTER_KEY);
  if (!printer) return null;
  return (
    <Button
      variant="default"
      size="xs"
      leftSection={<IconPrinter size={16} />}
      className="no-print"
      onClick={() => void printWithNotice('Invoice', { kind: 'invoice', printer_id: printer, invoice: buildInvoice(bill, settings.data?.business_name ?? '') })}
    >
      Print invoice
    </Button>
  );
}
