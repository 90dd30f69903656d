// Pricing of a restaurant order on the POS screen. The server stores the
// discount, service-charge and tax amounts this module computes, without
// recomputing them, so what the cashier sees here is what the order keeps.
//
// Every amount is worked in whole cents (integers) and rounded half away
// from zero, as the server rounds its line amounts.

import type { BusinessSettings, ChargeConfig } from '../settings/api';

export type PricingSettings = Pick<BusinessSettings, 'tax_enabled' | 'tax_rate' | 'discount_enabled' | 'discount_rate' | 'discount_min_amount'>;

export interface PriceLine {
  price: number;
  quantity: number;
  /** Included in a package: listed on the order but not charged on it. */
  isPackage: boolean;
}

export interface PricedCharge {
  charge: ChargeConfig;
  /** Money value of the charge on this order. */
  amount: number;
}

export interface OrderPrice {
  subtotal: number;
  /** The automatic ("Promo Discount") discount; 0 when it does not apply. */
  promoDiscount: number;
  charges: PricedCharge[];
  /** Promo discount plus every ticked "DISCOUNT" charge. */
  discountTotal: number;
  /** Every ticked "SERVICE_CHARGE" charge. */
  chargeTotal: number;
  tax: number;
  total: number;
}

/** x × 100 rounded half away from zero, free of binary error (1.005 → 101). */
export function toCents(x: number): number {
  if (!Number.isFinite(x)) return 0;
  const c = Math.round(Number((Math.abs(x) * 100).toPrecision(15)));
  return x < 0 ? -c : c;
}

const fromCents = (c: number) => c / 100;

/** rate percent of an amount in cents, rounded to whole cents half away from zero. */
function percentOf(cents: number, rate: number): number {
  const v = Number(((cents * rate) / 100).toPrecision(15));
  return v < 0 ? -Math.round(-v) : Math.round(v);
}

/** One line's amount in cents: the server's round(quantity × price × 100); 0 for a package line. */
export function lineCents(line: PriceLine): number {
  if (line.isPackage) return 0;
  const v = Number((line.quantity * toCents(line.price)).toPrecision(15));
  return Math.round(v);
}

/**
 * Prices an order. ticked are the active charges the cashier ticked; promoOn
 * is the order's promo switch. A complimentary order costs nothing and
 * carries no charges.
 */
export function priceOrder(p: {
  lines: PriceLine[];
  settings: PricingSettings;
  promoOn: boolean;
  ticked: ChargeConfig[];
  complimentary?: boolean;
}): OrderPrice {
  if (p.complimentary) {
    return { subtotal: 0, promoDiscount: 0, charges: [], discountTotal: 0, chargeTotal: 0, tax: 0, total: 0 };
  }
  const s = p.settings;
  const sub = p.lines.reduce((sum, l) => sum + lineCents(l), 0);
  const promo = s.discount_enabled && p.promoOn && sub > 0 && sub >= toCents(s.discount_min_amount) ? percentOf(sub, Number(s.discount_rate)) : 0;
  let discounts = promo;
  let service = 0;
  const charges: PricedCharge[] = [];
  for (const c of p.ticked) {
    if (!c.is_active) continue;
    const cents = c.amount_type === 'PERCENTAGE' ? percentOf(sub, Number(c.amount)) : toCents(Number(c.amount));
    charges.push({ charge: c, amount: fromCents(cents) });
    if (c.charge_type === 'DISCOUNT') discounts += cents;
    else service += cents;
  }
  const base = Math.max(0, sub - discounts);
  const tax = s.tax_enabled ? percentOf(base, Number(s.tax_rate)) : 0;
  return {
    subtotal: fromCents(sub),
    promoDiscount: fromCents(promo),
    charges,
    discountTotal: fromCents(discounts),
    chargeTotal: fromCents(service),
    tax: fromCents(tax),
    total: fromCents(sub - discounts + service + tax),
  };
}

/** Change for cash handed over; null while the tender does not cover the total. */
export function changeFor(total: number, tender: number): number | null {
  if (!Number.isFinite(tender)) return null;
  const c = toCents(tender) - toCents(total);
  return c < 0 ? null : fromCents(c);
}

/** Quick tender amounts for a cash total: the exact sum, then the next round notes above it. */
export function quickTenders(total: number): number[] {
  const cents = toCents(total);
  if (cents <= 0) return [];
  const out = [fromCents(cents)];
  for (const note of [100, 500, 1000, 5000]) {
    const up = Math.ceil(cents / (note * 100)) * note;
    if (up * 100 > cents && !out.includes(up)) out.push(up);
    if (out.length >= 4) break;
  }
  return out;
}

/**
 * A bill split into several orders: each line goes to the part numbered in
 * parts (0 = the first order). Parts that end up with no line are dropped;
 * the lines keep their order inside each part.
 */
export function splitLines<T>(lines: T[], parts: number[]): T[][] {
  const groups = new Map<number, T[]>();
  lines.forEach((l, i) => {
    const p = parts[i] ?? 0;
    const g = groups.get(p) ?? [];
    g.push(l);
    groups.set(p, g);
  });
  return [...groups.keys()].sort((a, b) => a - b).map((k) => groups.get(k)!);
}

/** Quantities are kept to three decimals: worked in thousandths so that shares add up exactly. */
const milli = (q: number) => Math.round(Number((q * 1000).toPrecision(15)));

/**
 * A bill split by quantity: shares[i][b] is how much of line i goes to bill b
 * (a line of 3 may send 1 to one bill and 2 to another). Each line's shares
 * must add up to its quantity and none may be negative; otherwise the answer
 * names the first line that does not add up. Lines with no share on a bill
 * are left off it, bills with no line are dropped, and lines keep their order.
 */
export function splitQuantities<T extends { quantity: number }>(
  lines: T[],
  shares: number[][],
): { parts: T[][]; problem: null } | { parts: null; problem: { line: number; text: string } } {
  const bills = Math.max(1, ...shares.map((s) => s.length));
  const parts: T[][] = Array.from({ length: bills }, () => []);
  for (const [i, l] of lines.entries()) {
    const s = shares[i] ?? [l.quantity];
    if (s.some((q) => !Number.isFinite(q) || q < 0)) return { parts: null, problem: { line: i, text: 'A share cannot be below 0.' } };
    const placed = s.reduce((sum, q) => sum + milli(q), 0);
    const left = milli(l.quantity) - placed;
    if (left !== 0) {
      const n = String(Math.abs(left) / 1000);
      return { parts: null, problem: { line: i, text: left > 0 ? `${n} still to place.` : `${n} more than ordered.` } };
    }
    s.forEach((q, b) => {
      if (milli(q) > 0) parts[b]!.push({ ...l, quantity: milli(q) / 1000 });
    });
  }
  return { parts: parts.filter((p) => p.length > 0), problem: null };
}
