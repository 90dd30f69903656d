// The stores' endpoints: items and categories, locations and their stock,
// suppliers, purchase orders, requisitions, adjustments and tickets, recipes
// and replenishment suggestions.

import { api, qs } from '../../api';
import type { Suggestion } from './logic';

export const UNITS = ['g', 'kg', 'l', 'ml', 'box', 'pcs', 'pack', 'bottle'] as const;
export const COST_METHODS = ['MOVING_AVERAGE', 'FIFO'] as const;
export const MOVEMENT_TYPES = ['PURCHASE', 'POS_SALE', 'RECIPE_USE', 'TRANSFER_IN', 'TRANSFER_OUT', 'THEFT', 'WASTE', 'DAMAGE', 'BREAKAGE', 'SPOILAGE', 'MANUAL_COUNT'] as const;
export const REASONS = ['THEFT', 'WASTE', 'DAMAGE', 'RECOUNT', 'BREAKAGE', 'SPOILAGE'] as const;
export const RECEIPT_PAYMENT_TYPES = ['CREDIT', 'CASH', 'BANK_TRANSFER', 'CHEQUE'] as const;
export const PO_STATUSES = ['REQUESTED', 'APPROVED', 'REJECTED', 'PARTIAL_RECEIVED', 'RECEIVED'] as const;
export const REQ_STATUSES = ['PENDING', 'APPROVED', 'REJECTED', 'FULFILLED'] as const;
export const TICKET_STATUSES = ['PENDING', 'APPLIED', 'REJECTED'] as const;

export interface Category {
  id: string;
  name: string;
  description: string;
  sort_order: number;
  is_active: boolean;
}

export interface Item {
  id: string;
  name: string;
  sku: string | null;
  unit_type: string;
  current_stock: number;
  reorder_level: number;
  moving_average_cost: number;
  last_purchase_cost: number;
  category_id: string | null;
  cost_method: string;
  is_active: boolean;
  category?: Category;
}

export interface Movement {
  id: string;
  item_id: string;
  location_id: string | null;
  quantity_change: number;
  unit_cost: number;
  movement_type: string;
  reference_id: string | null;
  remarks: string;
  created_at: string;
}

export interface Batch {
  id: string;
  location_id: string;
  batch_no: string;
  quantity_on_hand: number;
  unit_cost: number;
  received_at: string | null;
  expiry_date: string | null;
}

export interface Location {
  id: string;
  code: string;
  name: string;
  type: string;
  description: string;
  is_active: boolean;
}

export interface LocationStock {
  item_id: string;
  location_id: string;
  current_stock: number;
  par_level: number;
  reorder_level: number;
  updated_at: string;
  item: Item;
}

export interface Supplier {
  id: string;
  name: string;
  contact_name: string;
  contact_email: string;
  contact_phone: string;
  address: string;
  is_active: boolean;
}

export interface POLine {
  id: string;
  item_id: string;
  ordered_qty: number;
  received_qty: number;
  unit_cost: number;
  batch_no: string;
  expiry_date: string | null;
  manufacture_date: string | null;
  pkg_qty: number;
  pkg_size: number;
  pkg_unit_cost: number;
  item?: Item;
}

export interface PurchaseOrder {
  id: string;
  order_number: string;
  grn_number: string | null;
  supplier_id: string;
  destination_id: string;
  status: string;
  notes: string;
  requested_at: string | null;
  approved_at: string | null;
  rejected_at: string | null;
  received_at: string | null;
  created_at: string;
  supplier: Supplier;
  lines: POLine[];
  requested_by_name: string;
  approved_by_name: string | null;
  rejected_by_name: string | null;
  linked_bill_number: string | null;
  linked_bill_status: string | null;
}

export interface NewPOLine {
  item_id: string;
  ordered_qty: number;
  unit_cost?: number;
  batch_no?: string;
  expiry_date?: string | null;
  manufacture_date?: string | null;
  pkg_qty?: number;
  pkg_size?: number;
  pkg_unit_cost?: number;
}

export interface ReceiveLine {
  line_id: string;
  received_qty: number;
  unit_cost?: number;
  batch_no?: string;
  expiry_date?: string | null;
  manufacture_date?: string | null;
  received_note?: string;
}

export interface RequisitionLine {
  id: string;
  item_id: string;
  requested_qty: number;
  fulfilled_qty: number;
  item?: Item;
}

export interface Requisition {
  id: string;
  requisition_no: string;
  from_location_id: string;
  to_location_id: string;
  status: string;
  notes: string;
  created_at: string;
  approved_at: string | null;
  fulfilled_at: string | null;
  lines: RequisitionLine[];
  from_location: Location | null;
  to_location: Location | null;
}

export interface Ticket {
  id: string;
  item_id: string;
  location_id: string | null;
  quantity_change: number;
  reason: string;
  reason_note: string;
  status: string;
  approval_comment: string;
  approved_at: string | null;
  created_at: string;
  requested_by_name: string;
  approved_by_name: string | null;
  item_name: string;
  item_unit_type: string;
}

export interface RecipeLine {
  id?: string;
  item_id: string;
  quantity: number;
  waste_pct: number;
  item?: Item;
}

export interface Recipe {
  id: string;
  name: string;
  code: string;
  description: string;
  is_active: boolean;
  created_at: string;
  lines: RecipeLine[];
}

type Page = { limit?: number; offset?: number };

export const inventory = {
  items: (p: { search?: string; category_id?: string; low_stock?: boolean; include_inactive?: boolean } & Page) =>
    api.get<{ items: Item[]; count: number }>(`/inventory/items${qs({ ...p, low_stock: p.low_stock ? 'true' : undefined, include_inactive: p.include_inactive ? 'true' : undefined })}`),
  item: (id: string) => api.get<Item>(`/inventory/items/${id}`),
  createItem: (b: { name: string; sku?: string; unit_type: string; reorder_level: number; cost_method: string; category_id?: string | null }) => api.post<Item>('/inventory/items', b),
  updateItem: (id: string, b: Partial<{ name: string; sku: string; unit_type: string; reorder_level: number; cost_method: string; category_id: string }>) =>
    api.put<Item>(`/inventory/items/${id}`, b),
  deleteItem: (id: string) => api.delete(`/inventory/items/${id}`),
  movements: (id: string, p: { location_id?: string } & Page) => api.get<{ movements: Movement[]; count: number }>(`/inventory/items/${id}/movements${qs(p)}`),
  batches: (id: string) => api.get<{ batches: Batch[]; count: number }>(`/inventory/items/${id}/batches?limit=500`),

  categories: () => api.get<{ categories: Category[]; count: number }>('/inventory/categories'),
  createCategory: (b: { name: string; description?: string; sort_order?: number }) => api.post<Category>('/inventory/categories', b),
  updateCategory: (id: string, b: { name?: string; description?: string; sort_order?: number }) => api.put<Category>(`/inventory/categories/${id}`, b),
  deleteCategory: (id: string) => api.delete(`/inventory/categories/${id}`),

  locations: (includeInactive = false) => api.get<{ locations: Location[]; count: number }>(`/inventory/locations${includeInactive ? '?include_inactive=true' : ''}`),
  createLocation: (b: { code: string; name: string; type: string; description?: string }) => api.post<Location>('/inventory/locations', b),
  updateLocation: (id: string, b: { name?: string; type?: string; description?: string }) => api.put<Location>(`/inventory/locations/${id}`, b),
  deleteLocation: (id: string) => api.delete(`/inventory/locations/${id}`),
  locationItems: (id: string, search: string) => api.get<{ items: LocationStock[]; count: number }>(`/inventory/locations/${id}/items${qs({ search })}`),
  locationMovements: (id: string, limit = 200) => api.get<{ movements: Movement[]; count: number }>(`/inventory/locations/${id}/movements?limit=${limit}`),
  setLocationStock: (b: { item_id: string; location_id: string; current_stock?: number; par_level?: number; reorder_level?: number }) =>
    api.put('/inventory/location-stocks', b),

  suppliers: (includeInactive = false) => api.get<{ suppliers: Supplier[]; count: number }>(`/inventory/suppliers${includeInactive ? '?include_inactive=true' : ''}`),
  createSupplier: (b: Omit<Supplier, 'id' | 'is_active'>) => api.post<Supplier>('/inventory/suppliers', b),
  updateSupplier: (id: string, b: Partial<Omit<Supplier, 'id' | 'is_active'>>) => api.put<Supplier>(`/inventory/suppliers/${id}`, b),
  deleteSupplier: (id: string) => api.delete(`/inventory/suppliers/${id}`),

  orders: (p: { status?: string; location_id?: string; supplier_id?: string; search?: string } & Page) =>
    api.get<{ purchase_orders: PurchaseOrder[]; count: number }>(`/inventory/purchase-orders${qs(p)}`),
  order: (id: string) => api.get<PurchaseOrder>(`/inventory/purchase-orders/${id}`),
  createOrder: (b: { order_number?: string; supplier_id: string; destination_id: string; notes?: string; lines: NewPOLine[] }) => api.post<PurchaseOrder>('/inventory/purchase-orders', b),
  approveOrder: (id: string) => api.post<PurchaseOrder>(`/inventory/purchase-orders/${id}/approve`),
  rejectOrder: (id: string) => api.post<PurchaseOrder>(`/inventory/purchase-orders/${id}/reject`),
  receiveOrder: (id: string, b: { lines: ReceiveLine[]; payment_type?: string }) => api.post<PurchaseOrder>(`/inventory/purchase-orders/${id}/receive`, b),

  requisitions: (p: { status?: string; location_id?: string } & Page) => api.get<{ requisitions: Requisition[]; count: number }>(`/inventory/requisitions${qs(p)}`),
  requisition: (id: string) => api.get<Requisition>(`/inventory/requisitions/${id}`),
  createRequisition: (b: { from_location_id: string; to_location_id: string; notes?: string; lines: Array<{ item_id: string; requested_qty: number }> }) =>
    api.post<Requisition>('/inventory/requisitions', b),
  approveRequisition: (id: string) => api.post<Requisition>(`/inventory/requisitions/${id}/approve`),
  rejectRequisition: (id: string) => api.post<Requisition>(`/inventory/requisitions/${id}/reject`),
  fulfilRequisition: (id: string, lines: Array<{ line_id: string; fulfilled_qty: number }>) => api.post<Requisition>(`/inventory/requisitions/${id}/fulfil`, { lines }),

  adjust: (b: { item_id: string; location_id?: string | null; quantity_change: number; movement_type: string; unit_cost?: number; remarks?: string }) =>
    api.post<{ item: Item; movement: Movement }>('/inventory/adjustments', b),
  tickets: (p: { status?: string; location_id?: string } & Page) => api.get<{ tickets: Ticket[]; count: number }>(`/inventory/adjustment-tickets${qs(p)}`),
  createTicket: (b: { item_id: string; location_id?: string | null; quantity_change: number; reason: string; reason_note?: string }) => api.post<Ticket>('/inventory/adjustment-tickets', b),
  reviewTicket: (id: string, b: { approve: boolean; approval_comment?: string }) => api.post<Ticket>(`/inventory/adjustment-tickets/${id}/review`, b),

  recipes: (p: Page) => api.get<{ recipes: Recipe[]; count: number }>(`/inventory/recipes${qs(p)}`),
  recipe: (id: string) => api.get<Recipe>(`/inventory/recipes/${id}`),
  createRecipe: (b: { name: string; code: string; description?: string; lines: RecipeLine[] }) => api.post<Recipe>('/inventory/recipes', b),
  updateRecipe: (id: string, b: { name?: string; code?: string; lines: RecipeLine[] }) => api.put<Recipe>(`/inventory/recipes/${id}`, b),
  consume: (b: { recipe_id: string; location_id: string; servings: number; remarks?: string }) => api.post('/inventory/recipes/consume', b),

  suggestions: (locationId: string) => api.get<{ suggestions: Suggestion[]; count: number }>(`/inventory/replenishment/suggestions${qs({ location_id: locationId, limit: 500 })}`),
};
