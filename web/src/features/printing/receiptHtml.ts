// A receipt as a page of HTML 72 mm wide, for printing through the
// workstation's print bridge when the device has no receipt printer of the
// queue. Everything the guest or the staff typed is escaped: the page is
// rendered by the bridge's HTML engine.

import { money, stayText } from '../../lib/stay';
import type { Receipt } from './api';

/** The printable width of an 80 mm thermal roll. */
export const RECEIPT_WIDTH_MM = 72;

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(s: string | number | null | undefined): string {
  return String(s ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]!);
}

const row = (label: string, value: string, cls = '') => `<tr${cls ? ` class="${cls}"` : ''}><td>${escapeHtml(label)}</td><td class="n">${escapeHtml(value)}</td></tr>`;

/** Quantities as the order keeps them: up to three decimals, none when whole. */
const qty = (q: number) => String(Math.round(q * 1000) / 1000);

export function receiptHtml(r: Receipt, zone: string): string {
  const head: string[] = [];
  // A logo needs an image the bridge can fetch; the name stands in for it.
  if (r.businessName) head.push(`<div class="c b big">${escapeHtml(r.businessName)}</div>`);
  if (r.title) head.push(`<div class="c b">${escapeHtml(r.title)}</div>`);
  if (r.subtitle) head.push(`<div class="c">${escapeHtml(r.subtitle)}</div>`);

  const meta = [row(r.numberLabel, r.numberValue)];
  const when = stayText(r.date, zone);
  if (when) meta.push(row('Date', when));
  for (const m of r.metaLines) meta.push(row(m.label, m.value));

  const items = r.items.map(
    (i) =>
      `<tr><td colspan="2">${escapeHtml(i.name)}${i.isPackage ? ' (package)' : ''}</td></tr>` +
      `<tr class="q"><td>${escapeHtml(qty(i.quantity))} × ${escapeHtml(money(i.unitPrice))}</td><td class="n">${escapeHtml(money(i.amount))}</td></tr>`,
  );

  const totals = [row('Subtotal', money(r.subtotal))];
  if (r.discountTotal) totals.push(row('Discount', `-${money(r.discountTotal)}`));
  if (r.taxAmount) totals.push(row(r.taxRate ? `Tax (${r.taxRate}%)` : 'Tax', money(r.taxAmount)));
  totals.push(row('Total', money(r.total), 'tot'));
  for (const p of r.paymentLines) totals.push(row(p.label, money(p.amount)));
  if (r.tenderAmount !== null) totals.push(row('Tendered', money(r.tenderAmount)));
  if (r.changeAmount !== null) totals.push(row('Change', money(r.changeAmount)));

  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>${escapeHtml(`${r.numberLabel} ${r.numberValue}`)}</title>
<style>
@page { size: ${RECEIPT_WIDTH_MM}mm auto; margin: 0 }
html, body { margin: 0; padding: 0; background: #fff; color: #000 }
body { width: ${RECEIPT_WIDTH_MM}mm; font: 11pt/1.3 "Noto Sans", "Noto Sans Sinhala", "Noto Sans Tamil", sans-serif }
.c { text-align: center } .b { font-weight: 700 } .big { font-size: 13pt }
table { width: 100%; border-collapse: collapse }
td { padding: 0; vertical-align: top }
td.n { text-align: right; white-space: nowrap; padding-left: 2mm }
tr.q td:first-child { padding-left: 3mm }
tr.tot td { font-weight: 700; font-size: 13pt; padding-top: 1mm }
hr { border: 0; border-top: 1px dashed #000; margin: 1.5mm 0 }
</style></head><body>
${head.join('\n')}
<hr>
<table>${meta.join('')}</table>
<hr>
<table>${items.join('')}</table>
<hr>
<table>${totals.join('')}</table>
<hr>
<div class="c">Thank you</div>
</body></html>
`;
}
