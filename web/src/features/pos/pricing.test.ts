import { describe, expect, it } from 'vitest';
import type { ChargeConfig } from '../settings/api';
import { changeFor, lineCents, priceOrder, quickTenders, splitLines, splitQuantities, toCents, type PricingSettings } from './pricing';

const SETTINGS: PricingSettings = { tax_enabled: true, tax_rate: 12, discount_enabled: true, discount_rate: 10, discount_min_amount: 1000 };
const NO_TAX_NO_PROMO: PricingSettings = { ...SETTINGS, tax_enabled: false, discount_enabled: false };

function charge(name: string, charge_type: ChargeConfig['charge_type'], amount_type: ChargeConfig['amount_type'], amount: number): ChargeConfig {
  return { id: name, name, charge_type, amount_type, amount, is_active: true };
}
const SERVICE10 = charge('Service', 'SERVICE_CHARGE', 'PERCENTAGE', 10);
const STAFF_FIXED = charge('Staff', 'DISCOUNT', 'FIXED', 250);
const LOYAL_PCT = charge('Loyal', 'DISCOUNT', 'PERCENTAGE', 7.5);
const BIG_FIXED = charge('Voucher', 'DISCOUNT', 'FIXED', 5000);

const line = (price: number, quantity = 1, isPackage = false) => ({ price, quantity, isPackage });

describe('priceOrder', () => {
  const cases: Array<{
    name: string;
    lines: ReturnType<typeof line>[];
    settings?: PricingSettings;
    promoOn?: boolean;
    ticked?: ChargeConfig[];
    want: { subtotal: number; promo: number; discount: number; charge: number; tax: number; total: number };
  }> = [
    {
      name: 'below the minimum: no promo, tax on the sub-total',
      lines: [line(450, 2)],
      want: { subtotal: 900, promo: 0, discount: 0, charge: 0, tax: 108, total: 1008 },
    },
    {
      name: 'exactly the minimum: promo applies',
      lines: [line(500, 2)],
      want: { subtotal: 1000, promo: 100, discount: 100, charge: 0, tax: 108, total: 1008 },
    },
    {
      name: 'promo switched off for the order',
      lines: [line(500, 2)],
      promoOn: false,
      want: { subtotal: 1000, promo: 0, discount: 0, charge: 0, tax: 120, total: 1120 },
    },
    {
      name: 'promo disabled in the settings',
      lines: [line(500, 2)],
      settings: { ...SETTINGS, discount_enabled: false },
      want: { subtotal: 1000, promo: 0, discount: 0, charge: 0, tax: 120, total: 1120 },
    },
    {
      name: 'the server edge case: 2 × 450 + 120.50 with a 98.05 service charge',
      lines: [line(450, 2), line(120.5)],
      settings: NO_TAX_NO_PROMO,
      ticked: [charge('Service', 'SERVICE_CHARGE', 'FIXED', 98.05)],
      want: { subtotal: 1020.5, promo: 0, discount: 0, charge: 98.05, tax: 0, total: 1118.55 },
    },
    {
      name: 'percentage service charge rounded to cents (10% of 1,020.55 = 102.055 → 102.06)',
      lines: [line(1020.55)],
      settings: NO_TAX_NO_PROMO,
      ticked: [SERVICE10],
      want: { subtotal: 1020.55, promo: 0, discount: 0, charge: 102.06, tax: 0, total: 1122.61 },
    },
    {
      name: 'percentage and fixed discounts add to the promo; service charges are not taxed away',
      lines: [line(2000)],
      ticked: [STAFF_FIXED, LOYAL_PCT, SERVICE10],
      // promo 200, staff 250, loyal 150 → discounts 600; service 200; tax 12% of 1400 = 168
      want: { subtotal: 2000, promo: 200, discount: 600, charge: 200, tax: 168, total: 1768 },
    },
    {
      name: 'discounts above the sub-total: tax is 0, never negative',
      lines: [line(1200)],
      ticked: [BIG_FIXED],
      want: { subtotal: 1200, promo: 120, discount: 5120, charge: 0, tax: 0, total: -3920 },
    },
    {
      name: 'tax rounded half away from zero (12.5% of 0.36 = 0.045 → 0.05)',
      lines: [line(0.36)],
      settings: { ...SETTINGS, tax_rate: 12.5 },
      want: { subtotal: 0.36, promo: 0, discount: 0, charge: 0, tax: 0.05, total: 0.41 },
    },
    {
      name: 'tax disabled',
      lines: [line(300, 3)],
      settings: { ...SETTINGS, tax_enabled: false },
      want: { subtotal: 900, promo: 0, discount: 0, charge: 0, tax: 0, total: 900 },
    },
    {
      name: 'package lines are not charged and do not count towards the minimum',
      lines: [line(800), line(600, 1, true)],
      want: { subtotal: 800, promo: 0, discount: 0, charge: 0, tax: 96, total: 896 },
    },
    {
      name: 'fractional quantity: the line is rounded as the server rounds it (1.5 × 33.33 = 49.995 → 50.00)',
      lines: [line(33.33, 1.5)],
      settings: NO_TAX_NO_PROMO,
      want: { subtotal: 50, promo: 0, discount: 0, charge: 0, tax: 0, total: 50 },
    },
    {
      name: 'binary fractions add exactly (0.1 + 0.2)',
      lines: [line(0.1), line(0.2)],
      settings: NO_TAX_NO_PROMO,
      want: { subtotal: 0.3, promo: 0, discount: 0, charge: 0, tax: 0, total: 0.3 },
    },
    {
      name: 'an empty cart costs nothing and gets no promo even with a minimum of 0',
      lines: [],
      settings: { ...SETTINGS, discount_min_amount: 0 },
      ticked: [SERVICE10],
      want: { subtotal: 0, promo: 0, discount: 0, charge: 0, tax: 0, total: 0 },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const p = priceOrder({ lines: c.lines, settings: c.settings ?? SETTINGS, promoOn: c.promoOn ?? true, ticked: c.ticked ?? [] });
      expect({ subtotal: p.subtotal, promo: p.promoDiscount, discount: p.discountTotal, charge: p.chargeTotal, tax: p.tax, total: p.total }).toEqual(c.want);
      expect(p.charges.map((x) => x.charge.id)).toEqual((c.ticked ?? []).map((x) => x.id));
    });
  }

  it('lists each ticked charge with its own amount', () => {
    const p = priceOrder({ lines: [line(2000)], settings: SETTINGS, promoOn: true, ticked: [STAFF_FIXED, LOYAL_PCT, SERVICE10] });
    expect(p.charges.map((c) => [c.charge.name, c.amount])).toEqual([
      ['Staff', 250],
      ['Loyal', 150],
      ['Service', 200],
    ]);
  });

  it('leaves out a ticked charge that has been switched off', () => {
    const p = priceOrder({ lines: [line(100)], settings: NO_TAX_NO_PROMO, promoOn: true, ticked: [{ ...SERVICE10, is_active: false }] });
    expect(p.charges).toEqual([]);
    expect(p.total).toBe(100);
  });

  it('a complimentary order costs nothing and carries no charges', () => {
    const p = priceOrder({ lines: [line(2500, 2)], settings: SETTINGS, promoOn: true, ticked: [SERVICE10], complimentary: true });
    expect(p).toEqual({ subtotal: 0, promoDiscount: 0, charges: [], discountTotal: 0, chargeTotal: 0, tax: 0, total: 0 });
  });
});

describe('cash', () => {
  it('change is the tender less the total, exact to the cent, or null when short', () => {
    expect(changeFor(1008, 2000)).toBe(992);
    expect(changeFor(1118.55, 1200)).toBe(81.45);
    expect(changeFor(10.1, 10.1)).toBe(0);
    expect(changeFor(1008, 1000)).toBeNull();
    expect(changeFor(1008, NaN)).toBeNull();
  });
  it('quick tenders: the exact sum and the round notes above it', () => {
    expect(quickTenders(1008)).toEqual([1008, 1100, 1500, 2000]);
    expect(quickTenders(500)).toEqual([500, 1000, 5000]);
    expect(quickTenders(0)).toEqual([]);
  });
  it('line cents', () => {
    expect(lineCents(line(19.99, 3))).toBe(5997);
    expect(lineCents(line(19.99, 3, true))).toBe(0);
  });
});

describe('splitLines', () => {
  it('groups lines by part in part order, keeping line order and dropping empty parts', () => {
    expect(splitLines(['a', 'b', 'c', 'd'], [1, 0, 1, 3])).toEqual([['b'], ['a', 'c'], ['d']]);
    expect(splitLines(['a', 'b'], [])).toEqual([['a', 'b']]);
    expect(splitLines([], [])).toEqual([]);
  });
});

describe('splitQuantities', () => {
  const fish = { name: 'Fish', price: 1800, quantity: 3, isPackage: false };
  const prawns = { name: 'Prawns', price: 2200, quantity: 1, isPackage: false };
  const rice = { name: 'Rice', price: 333.33, quantity: 1.5, isPackage: false };
  const quantities = (parts: Array<Array<{ name: string; quantity: number }>>) => parts.map((p) => p.map((l) => `${l.quantity} ${l.name}`));

  it.each([
    { name: 'whole lines, as before', shares: [[3, 0], [0, 1]], want: [['3 Fish'], ['1 Prawns']] },
    { name: 'one line of 3 sent 1 and 2', shares: [[1, 2], [1, 0]], want: [['1 Fish', '1 Prawns'], ['2 Fish']] },
    { name: 'three ways, an empty bill dropped', shares: [[1, 0, 1, 1], [0, 0, 0, 1]], want: [['1 Fish'], ['1 Fish'], ['1 Fish', '1 Prawns']] },
    { name: 'everything on bill 2 leaves one bill', shares: [[0, 3], [0, 1]], want: [['3 Fish', '1 Prawns']] },
  ])('$name', ({ shares, want }) => {
    const r = splitQuantities([fish, prawns], shares);
    expect(r.problem).toBeNull();
    expect(quantities(r.parts!)).toEqual(want);
    // Nothing is lost or made: each dish's quantity adds up over the bills, and no line is empty.
    for (const l of [fish, prawns]) {
      const lines = r.parts!.flat().filter((x) => x.name === l.name);
      expect(lines.every((x) => x.quantity > 0)).toBe(true);
      expect(lines.reduce((s, x) => s + x.quantity, 0)).toBe(l.quantity);
    }
  });

  it('keeps fractional quantities exact to the thousandth', () => {
    const r = splitQuantities([rice], [[0.1, 1.4]]);
    expect(quantities(r.parts!)).toEqual([['0.1 Rice'], ['1.4 Rice']]);
    expect(splitQuantities([rice], [[0.7, 0.7, 0.1]]).problem).toBeNull();
  });

  it.each([
    { shares: [[1, 1], [1]], text: '1 still to place.', line: 0 },
    { shares: [[2, 2], [1]], text: '1 more than ordered.', line: 0 },
    { shares: [[3], [-1, 2]], text: 'A share cannot be below 0.', line: 1 },
    { shares: [[3], [Number.NaN, 1]], text: 'A share cannot be below 0.', line: 1 },
  ])('refuses shares that do not add up: $text', ({ shares, text, line }) => {
    expect(splitQuantities([fish, prawns], shares)).toEqual({ parts: null, problem: { line, text } });
  });

  it('prices each part with the order pricing, to the cent', () => {
    const r = splitQuantities([fish, { ...rice, quantity: 3, price: 333.33 }], [[1, 2], [2, 1]]);
    const priced = r.parts!.map((p) => priceOrder({ lines: p, settings: SETTINGS, promoOn: true, ticked: [SERVICE10] }));
    // Bill 1: 1800 + 2 × 333.33 = 2466.66; promo 246.67; service 246.67; tax 12% of 2219.99 = 266.40.
    expect(priced[0]).toMatchObject({ subtotal: 2466.66, promoDiscount: 246.67, chargeTotal: 246.67, tax: 266.4, total: 2733.06 });
    // Bill 2: 3600 + 333.33 = 3933.33; promo 393.33; service 393.33; tax 12% of 3540 = 424.80.
    expect(priced[1]).toMatchObject({ subtotal: 3933.33, promoDiscount: 393.33, chargeTotal: 393.33, tax: 424.8, total: 4358.13 });
    // The parts' sub-totals add up to the whole order's.
    const whole = priceOrder({ lines: [fish, { ...rice, quantity: 3, price: 333.33 }], settings: SETTINGS, promoOn: true, ticked: [SERVICE10] });
    expect(toCents(priced[0]!.subtotal) + toCents(priced[1]!.subtotal)).toBe(toCents(whole.subtotal));
  });
});
