// The cart of the POS terminal: its lines and the changes a cashier makes,
// kept as plain data so that undo is one step back through the history.

import type { MenuItem } from './api';

export interface CartLine {
  /** Unique within the cart, so that the same dish can sit on two lines with different notes. */
  key: number;
  item: MenuItem;
  quantity: number;
  notes: string;
  isPackage: boolean;
}

export interface CartState {
  lines: CartLine[];
  /** Earlier carts, newest last, for undo. */
  history: CartLine[][];
  nextKey: number;
}

export type CartAction =
  | { type: 'add'; item: MenuItem }
  | { type: 'quantity'; key: number; quantity: number }
  | { type: 'step'; key: number; by: 1 | -1 }
  | { type: 'notes'; key: number; notes: string }
  | { type: 'package'; key: number; isPackage: boolean }
  | { type: 'remove'; key: number }
  | { type: 'clear' }
  | { type: 'load'; lines: CartLine[] }
  | { type: 'undo' };

export const EMPTY_CART: CartState = { lines: [], history: [], nextKey: 1 };

const HISTORY = 50;

function commit(s: CartState, lines: CartLine[], nextKey = s.nextKey): CartState {
  return { lines, history: [...s.history.slice(-HISTORY + 1), s.lines], nextKey };
}

/** Quantities keep three decimals at most, as the order stores them. */
const roundQty = (q: number) => Math.round(q * 1000) / 1000;

export function cartReducer(s: CartState, a: CartAction): CartState {
  switch (a.type) {
    case 'add': {
      // Tapping a dish again adds one to its plain line (no note, not a package).
      const at = s.lines.findIndex((l) => l.item.id === a.item.id && !l.notes && !l.isPackage);
      if (at >= 0) return commit(s, s.lines.map((l, i) => (i === at ? { ...l, quantity: roundQty(l.quantity + 1) } : l)));
      return commit(s, [...s.lines, { key: s.nextKey, item: a.item, quantity: 1, notes: '', isPackage: false }], s.nextKey + 1);
    }
    case 'step': {
      const line = s.lines.find((l) => l.key === a.key);
      if (!line) return s;
      const q = roundQty(line.quantity + a.by);
      if (q <= 0) return commit(s, s.lines.filter((l) => l.key !== a.key));
      return commit(s, s.lines.map((l) => (l.key === a.key ? { ...l, quantity: q } : l)));
    }
    case 'quantity':
      if (!Number.isFinite(a.quantity) || a.quantity <= 0) return s;
      return commit(s, s.lines.map((l) => (l.key === a.key ? { ...l, quantity: roundQty(a.quantity) } : l)));
    case 'notes':
      return { ...s, lines: s.lines.map((l) => (l.key === a.key ? { ...l, notes: a.notes } : l)) };
    case 'package':
      return commit(s, s.lines.map((l) => (l.key === a.key ? { ...l, isPackage: a.isPackage } : l)));
    case 'remove':
      return commit(s, s.lines.filter((l) => l.key !== a.key));
    case 'clear':
      return s.lines.length ? commit(s, []) : s;
    case 'load':
      return { lines: a.lines, history: [], nextKey: Math.max(s.nextKey, ...a.lines.map((l) => l.key + 1)) };
    case 'undo': {
      if (!s.history.length) return s;
      return { ...s, lines: s.history[s.history.length - 1]!, history: s.history.slice(0, -1) };
    }
  }
}

/** Menu items whose name or code holds the search text (any case), in menu order. */
export function matchItems(items: MenuItem[], category: string | null, search: string): MenuItem[] {
  const q = search.trim().toLowerCase();
  const cat = category?.toLowerCase() ?? null;
  return items.filter(
    (i) => (cat === null || i.category.toLowerCase() === cat) && (!q || i.name.toLowerCase().includes(q) || i.code.toLowerCase().includes(q)),
  );
}
