import { describe, expect, it } from 'vitest';
import type { MenuItem } from './api';
import { EMPTY_CART, cartReducer, matchItems, type CartAction } from './cart';

const item = (id: string, name: string, code: string, category = 'FOOD'): MenuItem => ({ id, name, code, category, price: 100, is_active: true, sort_order: 0 });
const RICE = item('1', 'Fried Rice', 'FR1');
const TEA = item('2', 'Ceylon Tea', 'BEV-TEA', 'Beverages');

const run = (...actions: CartAction[]) => actions.reduce(cartReducer, EMPTY_CART);

describe('cart', () => {
  it('tapping a dish twice makes one line of 2; a noted line stays apart', () => {
    let s = run({ type: 'add', item: RICE }, { type: 'add', item: RICE });
    expect(s.lines.map((l) => l.quantity)).toEqual([2]);
    s = [{ type: 'notes', key: 1, notes: 'no chilli' } as const, { type: 'add', item: RICE } as const].reduce(cartReducer, s);
    expect(s.lines.map((l) => [l.quantity, l.notes])).toEqual([
      [2, 'no chilli'],
      [1, ''],
    ]);
  });

  it('minus to zero removes the line; undo brings back each step in turn', () => {
    const s = run({ type: 'add', item: RICE }, { type: 'add', item: TEA }, { type: 'step', key: 1, by: -1 });
    expect(s.lines.map((l) => l.item.id)).toEqual(['2']);
    const u1 = cartReducer(s, { type: 'undo' });
    expect(u1.lines.map((l) => l.item.id)).toEqual(['1', '2']);
    const u2 = cartReducer(u1, { type: 'undo' });
    expect(u2.lines.map((l) => l.item.id)).toEqual(['1']);
  });

  it('a typed quantity of 0 or less is refused; decimals keep three places', () => {
    let s = run({ type: 'add', item: RICE }, { type: 'quantity', key: 1, quantity: 0 });
    expect(s.lines[0]!.quantity).toBe(1);
    s = cartReducer(s, { type: 'quantity', key: 1, quantity: 1.23456 });
    expect(s.lines[0]!.quantity).toBe(1.235);
  });

  it('clear empties the cart and can be undone', () => {
    const s = run({ type: 'add', item: RICE }, { type: 'clear' });
    expect(s.lines).toEqual([]);
    expect(cartReducer(s, { type: 'undo' }).lines).toHaveLength(1);
  });
});

describe('matchItems', () => {
  it('filters by category in any case and by name or code as typed', () => {
    expect(matchItems([RICE, TEA], 'BEVERAGES', '')).toEqual([TEA]);
    expect(matchItems([RICE, TEA], null, 'bev')).toEqual([TEA]);
    expect(matchItems([RICE, TEA], null, ' fried ')).toEqual([RICE]);
    expect(matchItems([RICE, TEA], 'food', 'tea')).toEqual([]);
  });
});
