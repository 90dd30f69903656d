// The item and purchase-order lists' queries, shared by their screens and by the
// section's tabs, which start the first page (and the screen's code) as soon as
// the pointer or focus reaches the tab, so the list is on its way before the click.

import { preloadPage } from '../../lazyPage';
import { queryClient } from '../../queryClient';
import { inventory } from './api';

export const ITEMS_PAGE = 50;
export const ORDERS_PAGE = 25;

export interface ItemsFilter {
  q: string;
  category: string;
  low: boolean;
  inactive: boolean;
  page: number;
}

export function itemsQuery(f: ItemsFilter) {
  return {
    queryKey: ['inv-items', f.q, f.category, f.low, f.inactive, f.page] as const,
    queryFn: () =>
      inventory.items({ search: f.q, category_id: f.category, low_stock: f.low, include_inactive: f.inactive, limit: ITEMS_PAGE + 1, offset: (f.page - 1) * ITEMS_PAGE }),
  };
}

export interface OrdersFilter {
  status: string;
  supplier: string;
  loc: string;
  q: string;
  page: number;
}

export function ordersQuery(f: OrdersFilter) {
  return {
    queryKey: ['inv-orders', f.status, f.supplier, f.loc, f.q, f.page] as const,
    queryFn: () => inventory.orders({ status: f.status, supplier_id: f.supplier, location_id: f.loc, search: f.q, limit: ORDERS_PAGE + 1, offset: (f.page - 1) * ORDERS_PAGE }),
  };
}

/** The screen's code and its unfiltered first page, fetched ahead (a fresh page is not asked again). */
export function preloadItems(): void {
  preloadPage('ItemsPage');
  void queryClient.prefetchQuery(itemsQuery({ q: '', category: '', low: false, inactive: false, page: 1 }));
}

export function preloadOrders(): void {
  preloadPage('PurchaseOrdersPage');
  void queryClient.prefetchQuery(ordersQuery({ status: '', supplier: '', loc: '', q: '', page: 1 }));
}
