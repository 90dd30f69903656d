// What the stores' screens share: who may do what (by the server's own route
// table, so a button shows only when its route would answer), the section's
// tabs, the look-ups every form needs (items by search, locations, suppliers,
// categories) and the number field that reads what staff type.

import { Select, Text, TextInput, type TextInputProps } from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { mayCall } from '../../auth/access';
import { useSession } from '../../auth/session';
import type { SectionTab } from '../../components/common';
import { FIGURES, LeanText, type TextColor } from '../../components/LeanRows';
import { ROUTE_GROUPS } from '../../generated/route-guards';
import { inventory, type Item, type Location } from './api';
import { preloadItems, preloadOrders } from './lists';
import { readNumber } from './logic';

export function useStoresCan() {
  const { permissions } = useSession();
  return {
    readItems: mayCall(permissions, 'inventory.read'),
    manage: mayCall(permissions, 'inventory.manage'),
    readLocations: mayCall(permissions, 'inventory.locations.read'),
    purchasing: mayCall(permissions, 'inventory.purchasing'),
    approveOrders: mayCall(permissions, 'inventory.purchasing.approve'),
    requisitions: mayCall(permissions, 'inventory.requisitions'),
    readRequisitions: mayCall(permissions, 'inventory.requisitions.read'),
    approveRequisitions: mayCall(permissions, 'inventory.requisitions.approve'),
    adjust: mayCall(permissions, 'inventory.adjust'),
    approveTickets: mayCall(permissions, 'inventory.adjust.approve'),
    cashbook: mayCall(permissions, 'cashbook'),
  };
}

export const G = {
  read: ROUTE_GROUPS['inventory.read'].anyOf,
  manage: ROUTE_GROUPS['inventory.manage'].anyOf,
  locations: ROUTE_GROUPS['inventory.locations.read'].anyOf,
  purchasing: ROUTE_GROUPS['inventory.purchasing'].anyOf,
  requisitionsRead: ROUTE_GROUPS['inventory.requisitions.read'].anyOf,
  requisitions: ROUTE_GROUPS['inventory.requisitions'].anyOf,
  adjust: ROUTE_GROUPS['inventory.adjust'].anyOf,
  cashbook: ROUTE_GROUPS['cashbook'].anyOf,
};

export const STORES_TABS: SectionTab[] = [
  { path: '/dashboard/inventory/items', label: 'Items', anyOf: G.read, preload: preloadItems },
  { path: '/dashboard/inventory/departments', label: 'Locations', anyOf: G.locations },
  { path: '/dashboard/inventory/purchase-orders', label: 'Purchase orders', anyOf: G.purchasing, preload: preloadOrders },
  { path: '/dashboard/inventory/requisitions', label: 'Requisitions', anyOf: G.requisitionsRead },
  { path: '/dashboard/inventory/adjustments', label: 'Adjustments', anyOf: G.adjust },
  { path: '/dashboard/inventory/replenishment', label: 'Replenishment', anyOf: G.manage },
  { path: '/dashboard/inventory/recipes', label: 'Recipes', anyOf: G.manage },
  { path: '/dashboard/inventory/suppliers', label: 'Suppliers', anyOf: G.read },
  { path: '/dashboard/inventory/categories', label: 'Categories', anyOf: G.read },
];

export const PO_COLORS: Record<string, string> = {
  REQUESTED: 'blue',
  APPROVED: 'teal',
  REJECTED: 'red',
  PARTIAL_RECEIVED: 'yellow',
  RECEIVED: 'green',
};
export const REQ_COLORS: Record<string, string> = { PENDING: 'blue', APPROVED: 'teal', REJECTED: 'red', FULFILLED: 'green' };
export const TICKET_COLORS: Record<string, string> = { PENDING: 'blue', APPLIED: 'green', REJECTED: 'red' };
export const BILL_COLORS: Record<string, string> = { OPEN: 'blue', PARTIAL: 'yellow', PAID: 'green', VOIDED: 'red' };

export function useLocations(includeInactive = false) {
  const can = useStoresCan();
  return useQuery({
    queryKey: ['inv-locations', includeInactive],
    queryFn: () => inventory.locations(includeInactive),
    enabled: can.readLocations,
    staleTime: 30_000,
  });
}

export function useSuppliers(includeInactive = false) {
  return useQuery({ queryKey: ['inv-suppliers', includeInactive], queryFn: () => inventory.suppliers(includeInactive), staleTime: 30_000 });
}

export function useCategories() {
  return useQuery({ queryKey: ['inv-categories'], queryFn: () => inventory.categories(), staleTime: 30_000 });
}

/** "KITCHEN · Main kitchen" for selects. */
export function locationLabel(l: Pick<Location, 'code' | 'name'>): string {
  return `${l.code} · ${l.name}`;
}

export function locationOptions(list: Location[] | undefined) {
  return (list ?? []).map((l) => ({ value: l.id, label: locationLabel(l) }));
}

/**
 * An item chosen by typing part of its name or SKU; the server searches, so a
 * store of ten thousand items never loads whole.
 */
export function ItemSelect({
  value,
  onChange,
  label,
  initialLabel,
  error,
  autoFocus,
  'aria-label': ariaLabel,
}: {
  value: string;
  onChange: (id: string, item: Item | null) => void;
  label?: string;
  initialLabel?: string;
  error?: string | null;
  autoFocus?: boolean;
  'aria-label'?: string;
}) {
  const [search, setSearch] = useState('');
  const [q] = useDebouncedValue(search.trim(), 200);
  const [chosen, setChosen] = useState<{ id: string; label: string } | null>(value && initialLabel ? { id: value, label: initialLabel } : null);
  const found = useQuery({
    queryKey: ['inv-item-search', q],
    queryFn: () => inventory.items({ search: q, limit: 20 }),
    placeholderData: (prev) => prev,
    staleTime: 10_000,
  });
  const items = found.data?.items ?? [];
  const data = items.map((i) => ({ value: i.id, label: itemLabel(i) }));
  if (chosen && chosen.id === value && !data.some((d) => d.value === value)) data.unshift({ value: chosen.id, label: chosen.label });
  return (
    <Select
      label={label}
      aria-label={ariaLabel}
      placeholder="Type to find an item"
      searchable
      filter={({ options }) => options}
      value={value || null}
      data={data}
      onSearchChange={(s) => {
        // Mantine writes a chosen option's label into the search box; that is not a new search.
        if (data.some((d) => d.label === s)) return;
        setSearch(s);
      }}
      onChange={(id) => {
        const it = items.find((i) => i.id === id) ?? null;
        setChosen(id ? { id, label: it ? itemLabel(it) : (chosen?.label ?? '') } : null);
        onChange(id ?? '', it);
      }}
      nothingFoundMessage={found.isFetching ? 'Searching…' : 'No item matches'}
      error={error}
      autoFocus={autoFocus}
      comboboxProps={{ withinPortal: true }}
      maxDropdownHeight={280}
    />
  );
}

export function itemLabel(i: Pick<Item, 'name' | 'sku' | 'unit_type'>): string {
  return `${i.name}${i.sku ? ` (${i.sku})` : ''} · ${i.unit_type}`;
}

/** A decimal field that keeps the text as typed; its owner reads it with readNumber. */
export function DecimalField(props: Omit<TextInputProps, 'onChange'> & { value: string; onChange: (v: string) => void }) {
  const { value, onChange, ...rest } = props;
  return (
    <TextInput
      inputMode="decimal"
      autoComplete="off"
      {...rest}
      value={value}
      onChange={(e) => onChange(e.currentTarget.value)}
      styles={{ input: { textAlign: 'right', fontVariantNumeric: 'tabular-nums' } }}
    />
  );
}

/** Right-aligned tabular figures for table cells. */
export function Fig({ children, fw, c }: { children: string; fw?: number; c?: string }) {
  return (
    <Text span size="sm" fw={fw} c={c} style={FIGURES}>
      {children}
    </Text>
  );
}

/** Fig in the lean markup of long lists' rows. */
export function LeanFig({ children, fw, c }: { children: string; fw?: number; c?: TextColor }) {
  return (
    <LeanText span size="sm" fw={fw} c={c} style={FIGURES}>
      {children}
    </LeanText>
  );
}

export const num = readNumber;

/** Every table cell that holds a figure: right-aligned. */
export const R = { ta: 'right' as const };
