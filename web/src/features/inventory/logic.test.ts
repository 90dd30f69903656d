import { describe, expect, it } from 'vitest';
import { hotelToday } from '../../lib/stay';
import { cost, dateOnly, expiryState, fromPackages, hotelDayOf, lineTotal, orderTotal, prefillFromSuggestions, qty, signedQty, type Suggestion } from './logic';

describe('order line totals', () => {
  it.each([
    // quantity, unit cost, line total
    [10, 12.5, 125],
    [0.333, 3, 1],
    [1.005, 1, 1.01], // 1.005 as stored, to the cent half away from zero
    [3, 0.1235, 0.37], // 0.3705 → 0.37
    [2.5, 0.0001, 0],
    [0, 99, 0],
    [-4, 10, 0],
    [NaN, 10, 0],
  ])('%s at %s comes to %s', (q, c, total) => {
    expect(lineTotal({ ordered_qty: q, unit_cost: c })).toBe(total);
  });

  it('sums exactly before rounding once, as the bill does', () => {
    // No float drift (0.1 + 0.2), and two lines of half a cent or less add up before rounding.
    expect(orderTotal([{ ordered_qty: 1, unit_cost: 0.1 }, { ordered_qty: 1, unit_cost: 0.2 }])).toBe(0.3);
    expect(orderTotal([{ ordered_qty: 1, unit_cost: 0.0035 }, { ordered_qty: 1, unit_cost: 0.0015 }])).toBe(0.01);
    expect(orderTotal([{ ordered_qty: 1234.567, unit_cost: 9876.5432 }])).toBe(12193254.31);
    expect(orderTotal([])).toBe(0);
  });

  it('turns packages into units and a unit cost', () => {
    expect(fromPackages(4, 12, 1800)).toEqual({ ordered_qty: 48, unit_cost: 150 });
    expect(fromPackages(1, 3, 10)).toEqual({ ordered_qty: 3, unit_cost: 3.3333 });
    expect(fromPackages(0, 12, 10)).toBeNull();
    expect(fromPackages(2, 0, 10)).toBeNull();
  });
});

describe('formats', () => {
  it('writes quantities, signed movements and costs', () => {
    expect(qty(1234.5)).toBe('1,234.500');
    expect(qty(-0.0004)).toBe('0.000');
    expect(signedQty(5)).toBe('+5.000');
    expect(signedQty(-2.5)).toBe('−2.500');
    expect(signedQty(0)).toBe('0.000');
    expect(cost(12.5)).toBe('12.5000');
    expect(cost(1234.56789)).toBe('1,234.5679');
  });
});

describe('prefill from replenishment suggestions', () => {
  const row = (item: string, loc: string, suggested: number): Suggestion => ({
    item_id: item,
    item_name: `Item ${item}`,
    location_id: loc,
    location_code: loc.toUpperCase(),
    current_stock: 1,
    par_level: 10,
    reorder_level: 2,
    suggested_qty: suggested,
  });

  it('orders the suggested quantities into the rows’ location', () => {
    expect(prefillFromSuggestions([row('a', 'kitchen', 8), row('b', 'kitchen', 2.5)])).toEqual({
      destination_id: 'kitchen',
      lines: [
        { item_id: 'a', item_name: 'Item a', ordered_qty: 8 },
        { item_id: 'b', item_name: 'Item b', ordered_qty: 2.5 },
      ],
    });
  });

  it('leaves out rows that need nothing, and refuses mixed or empty choices', () => {
    expect(prefillFromSuggestions([row('a', 'bar', 0), row('b', 'bar', 3)])).toEqual({ destination_id: 'bar', lines: [{ item_id: 'b', item_name: 'Item b', ordered_qty: 3 }] });
    expect(prefillFromSuggestions([row('a', 'bar', 1), row('b', 'kitchen', 3)])).toHaveProperty('error');
    expect(prefillFromSuggestions([row('a', 'bar', 0)])).toHaveProperty('error');
    expect(prefillFromSuggestions([])).toHaveProperty('error');
  });
});

describe('date-only fields at UTC+5:30', () => {
  const zone = 'Asia/Colombo';

  it('shows a bill, due or entry date as the day written, whatever the zone', () => {
    expect(dateOnly('2025-03-14T00:00:00Z')).toBe('2025-03-14');
    expect(dateOnly('2025-03-14')).toBe('2025-03-14');
    expect(dateOnly(null)).toBe('');
  });

  it('takes today from the hotel’s clock, not UTC, for the default dates sent', () => {
    // 20:00 UTC on the 17th is 01:30 on the 18th in Colombo.
    expect(hotelToday(zone, new Date('2025-03-17T20:00:00Z'))).toBe('2025-03-18');
    expect(hotelToday(zone, new Date('2025-03-17T18:29:00Z'))).toBe('2025-03-17');
  });

  it('reads an expiry placed at the hotel’s midnight as that day, and flags it', () => {
    // The server places an expiry of 2025-03-20 at midnight in Colombo: 18:30 UTC the day before.
    expect(hotelDayOf('2025-03-19T18:30:00Z', zone)).toBe('2025-03-20');
    expect(expiryState('2025-03-19T18:30:00Z', '2025-03-13', zone)).toBe('soon');
    expect(expiryState('2025-03-19T18:30:00Z', '2025-03-12', zone)).toBe('ok');
    expect(expiryState('2025-03-19T18:30:00Z', '2025-03-21', zone)).toBe('expired');
    expect(expiryState(null, '2025-03-21', zone)).toBe('none');
  });
});
