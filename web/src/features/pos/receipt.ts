// What is printed after a sale: the cash drawer, the kitchen ticket and the
// guest's receipt, each through the print routine, or the drawer and receipt
// through the print bridge on a device without a receipt printer.

import { notifications } from '@mantine/notifications';
import { messageOf } from '../../api/client';
import { usableZone } from '../../lib/stay';
import type { BusinessSettings } from '../settings/api';
import { devicePrinter, RECEIPT_PRINTER_KEY, type Receipt } from '../printing/api';
import { qzBridge } from '../printing/bridge';
import { bridgePrintWithNotice, printWithNotice, showNoReceiptPrinter } from '../printing/notify';
import { receiptHtml, RECEIPT_WIDTH_MM } from '../printing/receiptHtml';
import type { POSOrder } from './api';

export const METHOD_LABELS: Record<string, string> = {
  CASH: 'Cash',
  CARD: 'Card',
  BANK_TRANSFER: 'Bank transfer',
  CHEQUE: 'Cheque',
  OTHER: 'Other',
  ROOM_CHARGE: 'Room charge',
  COMPLIMENTARY: 'Complimentary',
};

export const methodLabel = (m: string) => METHOD_LABELS[m] ?? (m || '—');

/** The receipt of an order as the thermal printer lays it out. */
export function buildReceipt(order: POSOrder, s: Pick<BusinessSettings, 'business_name' | 'receipt_header_mode' | 'tax_rate' | 'tax_enabled'>, table: string): Receipt {
  const meta: Receipt['metaLines'] = [];
  if (table) meta.push({ label: 'Table', value: table });
  if (order.order_type === 'GUEST' && order.guest_name) meta.push({ label: 'Guest', value: order.guest_name });
  // The totals block has no line for service charges: each applied charge is
  // listed so that the receipt adds up.
  for (const c of order.applied_charges ?? []) {
    const rate = c.amount_type === 'PERCENTAGE' ? ` (${Number(c.rate)}%)` : '';
    const sign = c.charge_type === 'DISCOUNT' ? '-' : '';
    meta.push({ label: `${c.name}${rate}`, value: `${sign}${Number(c.amount).toFixed(2)}` });
  }
  const cash = order.payment_method === 'CASH';
  return {
    title: 'Receipt',
    numberLabel: 'Order',
    numberValue: order.order_number,
    date: order.created_at,
    metaLines: meta,
    items: (order.items ?? []).map((l) => ({ name: l.name, quantity: l.quantity, unitPrice: l.unit_price, amount: l.amount, isPackage: l.is_package })),
    subtotal: order.sub_total,
    discountTotal: order.discount_total,
    taxAmount: order.tax_amount,
    taxRate: s.tax_enabled ? Number(s.tax_rate) : 0,
    total: order.grand_total,
    paymentLines: [{ label: methodLabel(order.payment_method), amount: order.grand_total }],
    paidAmount: order.grand_total,
    tenderAmount: cash ? order.tender_amount : null,
    changeAmount: cash ? order.change_amount : null,
    businessName: s.business_name,
    receiptHeaderMode: s.receipt_header_mode,
  };
}

/** Which documents follow an order: the drawer for a paid cash sale, always the kitchen ticket, the receipt unless nothing is paid now. */
export function documentsFor(order: Pick<POSOrder, 'pay_later' | 'is_complimentary' | 'payment_method'>) {
  const paidNow = !order.pay_later && !order.is_complimentary;
  return { drawer: paidNow && order.payment_method === 'CASH', kitchen: true, receipt: paidNow };
}

/**
 * Prints what follows an order. The receipt is what the cashier and the guest
 * wait on, so its request goes out alone; the drawer, the kitchen ticket and
 * then (when given) the caller's own follow-up work start once the server has
 * answered it. posted settles at that moment; done when every print has
 * reported. Neither rejects: each print reports on its own.
 */
export function printAfterSale(order: POSOrder, s: BusinessSettings, table: string, afterwards?: () => void): { posted: Promise<void>; done: Promise<unknown> } {
  const docs = documentsFor(order);
  const printer = devicePrinter(RECEIPT_PRINTER_KEY);
  const others: Array<Promise<unknown>> = [];
  let markPosted!: () => void;
  const posted = new Promise<void>((r) => (markPosted = r));
  let started = false;
  const rest = () => {
    if (started) return;
    started = true;
    markPosted();
    if (docs.drawer && printer) others.push(printWithNotice('Cash drawer', { kind: 'drawer', printer_id: printer }));
    others.push(printWithNotice('Kitchen ticket', { kind: 'kitchen', order_id: order.id }));
    if ((docs.drawer || docs.receipt) && !printer) others.push(printOnThisComputer(order, s, table, docs));
    afterwards?.();
  };
  let receipt: Promise<unknown> = Promise.resolve();
  if (docs.receipt && printer) receipt = printWithNotice('Receipt', { kind: 'receipt', printer_id: printer, receipt: buildReceipt(order, s, table) }, rest);
  else rest();
  return { posted, done: receipt.then(() => Promise.all(others)) };
}

/** Without a receipt printer of the queue, the drawer and receipt go through the print bridge, when the hotel has set it up. */
export async function printOnThisComputer(order: POSOrder, s: BusinessSettings, table: string, docs: { drawer: boolean; receipt: boolean }): Promise<boolean> {
  let bridge: boolean;
  try {
    bridge = await qzBridge.available();
  } catch (e) {
    notifications.show({ color: 'red', title: 'Receipt failed', message: messageOf(e), autoClose: 15_000 });
    return false;
  }
  if (!bridge) {
    showNoReceiptPrinter();
    return false;
  }
  const jobs: Array<Promise<boolean>> = [];
  if (docs.drawer) jobs.push(bridgePrintWithNotice('Cash drawer', () => qzBridge.openDrawer()));
  if (docs.receipt) {
    const html = receiptHtml(buildReceipt(order, s, table), usableZone(s.time_zone));
    jobs.push(bridgePrintWithNotice('Receipt', () => qzBridge.printHtml(html, RECEIPT_WIDTH_MM)));
  }
  return (await Promise.all(jobs)).every(Boolean);
}
