// The restaurant endpoints: the menu catalogue and POS orders.

import { api, qs } from '../../api';

export interface MenuCategory {
  id: string;
  name: string;
  created_at?: string;
}

export interface MenuItem {
  id: string;
  name: string;
  code: string;
  category: string;
  price: number;
  recipe_id?: string | null;
  inventory_location_id?: string | null;
  description?: string | null;
  is_active: boolean;
  sort_order: number;
  /** Whether one serving can be made from stock; null when the item draws no stock. */
  is_available?: boolean | null;
}

export interface MenuItemBody {
  name?: string;
  code?: string;
  category?: string;
  price?: number;
  recipe_id?: string | null;
  clear_recipe_id?: boolean;
  inventory_location_id?: string | null;
  description?: string;
  is_active?: boolean;
  sort_order?: number;
}

export const ORDER_TYPES = ['WALK_IN', 'GUEST'] as const;
export const ORDER_STATUSES = ['OPEN', 'COMPLETED', 'CANCELLED'] as const;

export interface OrderLine {
  id: string;
  menu_item_id: string;
  name: string;
  quantity: number;
  unit_price: number;
  amount: number;
  is_package: boolean;
  notes: string;
}

export interface AppliedCharge {
  charge_config_id: string;
  name: string;
  charge_type: string;
  amount_type: string;
  rate: number;
  amount: number;
}

export interface POSOrder {
  id: string;
  order_number: string;
  order_type: 'WALK_IN' | 'GUEST';
  status: 'OPEN' | 'COMPLETED' | 'CANCELLED';
  reservation_id: string | null;
  guest_name: string;
  bill_id: string | null;
  sub_total: number;
  discount_total: number;
  charge_total: number;
  tax_amount: number;
  grand_total: number;
  pay_later: boolean;
  payment_method: string;
  tender_amount: number;
  change_amount: number;
  is_complimentary: boolean;
  comp_reason: string;
  booking_type: string;
  notes: string;
  created_at: string;
  items: OrderLine[] | null;
  applied_charges: AppliedCharge[] | null;
}

export interface CreateOrderBody {
  order_type: 'WALK_IN' | 'GUEST';
  reservation_id?: string | null;
  guest_name?: string;
  pay_later: boolean;
  payment_method: string;
  discount_total: number;
  charge_total: number;
  tax_amount: number;
  tender_amount: number;
  change_amount: number;
  is_complimentary: boolean;
  comp_reason?: string;
  comp_override?: boolean;
  notes?: string;
  applied_charges: AppliedCharge[];
  items: Array<{ menu_item_id: string; quantity: number; is_package: boolean; notes: string }>;
}

export const pos = {
  categories: () => api.get<{ categories: MenuCategory[] | null; count: number }>('/pos/menu-categories'),
  createCategory: (name: string) => api.post<MenuCategory>('/pos/menu-categories', { name }),
  renameCategory: (id: string, name: string) => api.patch<MenuCategory>(`/pos/menu-categories/${id}`, { name }),
  deleteCategory: (id: string) => api.delete<{ message: string }>(`/pos/menu-categories/${id}`),
  items: (includeInactive = false) =>
    api.get<{ menu_items: MenuItem[] | null; count: number }>(`/pos/menu-items${qs({ include_inactive: includeInactive ? 'true' : undefined })}`),
  createItem: (body: MenuItemBody) => api.post<MenuItem>('/pos/menu-items', body),
  updateItem: (id: string, body: MenuItemBody) => api.put<MenuItem>(`/pos/menu-items/${id}`, body),
  reorder: (order: string[]) => api.post<{ message: string }>('/pos/menu-items/reorder', { order }),
  orders: (p: { status?: string; order_type?: string; limit?: number; offset?: number }) =>
    api.get<{ orders: POSOrder[] | null; count: number }>(`/pos/orders${qs(p)}`),
  order: (id: string) => api.get<POSOrder>(`/pos/orders/${id}`),
  createOrder: (body: CreateOrderBody) => api.post<POSOrder>('/pos/orders', body),
  complete: (id: string) => api.post<POSOrder>(`/pos/orders/${id}/complete`),
  cancel: (id: string) => api.post<POSOrder>(`/pos/orders/${id}/cancel`),
};
