// The arithmetic and formatting of the stores' screens: quantities to 3
// decimals, unit costs to 4, money to 2; order line totals computed exactly in
// whole thousandths and ten-thousandths; the purchase order prefilled from
// replenishment suggestions; and the days of date-only fields.

import { money, wallClock } from '../../lib/stay';

function grouped(x: number, decimals: number): string {
  const scale = 10 ** decimals;
  const units = Math.round(Number((Math.abs(x) * scale).toPrecision(15)));
  const whole = Math.floor(units / scale)
    .toString()
    .replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  const frac = decimals > 0 ? `.${String(units % scale).padStart(decimals, '0')}` : '';
  return `${x < 0 && units !== 0 ? '-' : ''}${whole}${frac}`;
}

/** A quantity: 1234.5 → "1,234.500". */
export function qty(x: number | null | undefined): string {
  return grouped(Number(x ?? 0), 3);
}

/** A quantity with its sign always written, as movements show them: "+5.000", "−2.500". */
export function signedQty(x: number | null | undefined): string {
  const v = Number(x ?? 0);
  const t = grouped(Math.abs(v), 3);
  if (t === '0.000') return t;
  return v < 0 ? `−${t}` : `+${t}`;
}

/** A unit cost: 12.5 → "12.5000". */
export function cost(x: number | null | undefined): string {
  return grouped(Number(x ?? 0), 4);
}

export { money };

/** A number as whole units of 10^-decimals, rounded half away from zero. */
function units(x: number, decimals: number): bigint {
  const scaled = Math.round(Number((Math.abs(x) * 10 ** decimals).toPrecision(15)));
  return BigInt(x < 0 ? -scaled : scaled);
}

/** Rounds to cents from an exact count of 10^-7 units, halves away from zero. */
function centsOf(tenMillionths: bigint): number {
  const neg = tenMillionths < 0n;
  const a = neg ? -tenMillionths : tenMillionths;
  const cents = (a + 50_000n) / 100_000n;
  return Number(neg ? -cents : cents) / 100;
}

export interface OrderLineFigures {
  ordered_qty: number;
  unit_cost: number;
}

/**
 * What a line comes to: the quantity as stored (3 decimals) times the unit cost
 * as stored (4 decimals), exact, then to the cent.
 */
export function lineTotal(l: OrderLineFigures): number {
  const q = Number.isFinite(l.ordered_qty) && l.ordered_qty > 0 ? l.ordered_qty : 0;
  const c = Number.isFinite(l.unit_cost) && l.unit_cost > 0 ? l.unit_cost : 0;
  return centsOf(units(q, 3) * units(c, 4));
}

/** The order's total: the exact sum of its lines, rounded once to the cent, as the supplier bill is. */
export function orderTotal(lines: OrderLineFigures[]): number {
  let sum = 0n;
  for (const l of lines) {
    const q = Number.isFinite(l.ordered_qty) && l.ordered_qty > 0 ? l.ordered_qty : 0;
    const c = Number.isFinite(l.unit_cost) && l.unit_cost > 0 ? l.unit_cost : 0;
    sum += units(q, 3) * units(c, 4);
  }
  return centsOf(sum);
}

/** Rounds to a number of decimals, halves away from zero. */
export function roundTo(x: number, decimals: number): number {
  if (!Number.isFinite(x)) return 0;
  return Number(units(x, decimals)) / 10 ** decimals;
}

/**
 * The quantity and unit cost a line bought in packages comes to: packages ×
 * units per package, and the package's cost spread over its units. Null while
 * the package figures are incomplete.
 */
export function fromPackages(pkgQty: number, pkgSize: number, pkgUnitCost: number): { ordered_qty: number; unit_cost: number } | null {
  if (!(pkgQty > 0) || !(pkgSize > 0)) return null;
  return {
    ordered_qty: roundTo(pkgQty * pkgSize, 3),
    unit_cost: pkgUnitCost > 0 ? roundTo(pkgUnitCost / pkgSize, 4) : 0,
  };
}

export interface Suggestion {
  item_id: string;
  item_name: string;
  location_id: string;
  location_code: string;
  current_stock: number;
  par_level: number;
  reorder_level: number;
  suggested_qty: number;
}

export interface OrderPrefill {
  destination_id: string;
  lines: Array<{ item_id: string; item_name: string; ordered_qty: number }>;
}

/**
 * The new purchase order for the chosen suggestions: their location is the
 * destination and each suggested quantity the ordered one. Rows suggesting
 * nothing are left out (an order line needs a quantity). An error text when
 * the rows span several locations or none suggests anything.
 */
export function prefillFromSuggestions(rows: Suggestion[]): OrderPrefill | { error: string } {
  if (rows.length === 0) return { error: 'Choose the rows to order.' };
  const locations = new Set(rows.map((r) => r.location_id));
  if (locations.size > 1) return { error: 'Choose rows of one location: an order goes to one destination.' };
  const lines = rows.filter((r) => r.suggested_qty > 0).map((r) => ({ item_id: r.item_id, item_name: r.item_name, ordered_qty: roundTo(r.suggested_qty, 3) }));
  if (lines.length === 0) return { error: 'None of the chosen rows needs ordering.' };
  return { destination_id: rows[0]!.location_id, lines };
}

/**
 * The day of a date-only field the server answers as midnight UTC
 * ("2025-03-14T00:00:00Z" for bill, due, payment and entry dates): the day
 * written, never moved by a zone.
 */
export function dateOnly(iso: string | null | undefined): string {
  if (!iso) return '';
  const m = /^(\d{4}-\d{2}-\d{2})/.exec(iso);
  return m ? m[1]! : '';
}

/** The hotel's day of an instant (an expiry or receipt time), whatever the browser's zone. */
export function hotelDayOf(iso: string | null | undefined, zone: string): string {
  return wallClock(iso, zone).date;
}

function dayNumber(day: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / 86_400_000 : NaN;
}

/** How a batch's expiry stands on the hotel's today: past, within 7 days, or fine. */
export function expiryState(expiryIso: string | null | undefined, today: string, zone: string): 'expired' | 'soon' | 'ok' | 'none' {
  const day = hotelDayOf(expiryIso, zone);
  if (!day) return 'none';
  const diff = dayNumber(day) - dayNumber(today);
  if (diff < 0) return 'expired';
  if (diff <= 7) return 'soon';
  return 'ok';
}

/** A number typed in a field: NaN when blank or unreadable. */
export function readNumber(v: string | number): number {
  if (typeof v === 'number') return v;
  const t = v.replace(/[,\s]/g, '');
  if (t === '') return NaN;
  return /^-?\d*(\.\d*)?$/.test(t) ? Number(t) : NaN;
}

/** What a requisition, order or ticket line the server refused is about, for showing it by the line. */
export function lineIndexOf(message: string): number | null {
  const m = /lines\[(\d+)\]/.exec(message);
  return m ? Number(m[1]) : null;
}
