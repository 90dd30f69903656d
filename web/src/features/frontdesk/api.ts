// The front-desk endpoints: rooms and their types, guests, reservations and
// the stay, bills, and the business settings. Every answer is unwrapped from
// the envelope by the shared client.

import { api } from '../../api';

export const BOOKING_TYPES = ['RO', 'BB', 'HB', 'FB'] as const;
export type BookingType = (typeof BOOKING_TYPES)[number];
export const BOOKING_LABELS: Record<string, string> = {
  RO: 'Room only',
  BB: 'Bed & breakfast',
  HB: 'Half board',
  FB: 'Full board',
};

export const ROOM_STATUSES = ['AVAILABLE', 'OCCUPIED', 'DIRTY', 'CLEANING', 'OUT_OF_SERVICE'] as const;
export type RoomStatus = (typeof ROOM_STATUSES)[number];

export const RESERVATION_STATUSES = ['PENDING', 'CONFIRMED', 'CHECKED_IN', 'CHECKED_OUT', 'CANCELLED'] as const;
export const PAYMENT_METHODS = ['CASH', 'CARD', 'BANK_TRANSFER', 'CHEQUE', 'OTHER'] as const;
export const ITEM_TYPES = ['ROOM', 'POS', 'SERVICE', 'PACKAGE', 'DISCOUNT'] as const;

export interface RateRow {
  id?: string;
  booking_type: string;
  enabled: boolean;
  price_1: number;
  price_2: number;
  price_3: number;
  price_4_plus: number;
}

export interface RoomType {
  id: string;
  name: string;
  code: string;
  description?: string | null;
  base_rate: number;
  advanced_rates_enabled: boolean;
  is_active: boolean;
  rates: RateRow[];
}

export interface Room {
  id: string;
  room_number: string;
  room_type_id: string;
  floor: number;
  status: string;
  notes?: string | null;
  last_cleaned_at?: string | null;
  is_active: boolean;
}

export interface BoardGuest {
  id: string;
  name: string;
  nic?: string | null;
  phone?: string | null;
}

export interface BoardItem {
  id: string;
  room_number: string;
  floor: number;
  status: string;
  room_type_name: string;
  room_type_code: string;
  base_rate: number;
  current_reservation: null | {
    id: string;
    booking_type: string;
    status: string;
    check_in: string;
    check_out: string;
    adults: number;
    children: number;
    guest: BoardGuest;
  };
}

export interface Guest {
  id: string;
  name: string;
  nic?: string | null;
  phone?: string | null;
  email?: string | null;
  address?: string | null;
  nationality?: string | null;
  notes?: string | null;
  nic_photo_url?: string | null;
  nic_photo_back_url?: string | null;
  created_at?: string;
}

export interface GuestBody {
  name: string;
  nic?: string;
  phone: string;
  email?: string;
  address?: string;
  nationality?: string;
  notes?: string;
}

export interface ReservationRoom {
  id: string;
  room_id: string;
  room_rate: number;
  adults: number;
  children: number;
  total_amount: number;
  room?: { id: string; room_number: string };
}

export interface Reservation {
  id: string;
  guest_id: string;
  booking_type: string;
  status: string;
  check_in: string;
  check_out: string;
  total_amount: number;
  notes?: string | null;
  is_approved: boolean;
  approved_at?: string | null;
  checked_in_at?: string | null;
  checked_out_at?: string | null;
  created_at?: string;
  guest?: Guest | null;
  rooms?: ReservationRoom[] | null;
}

export interface RoomInput {
  room_id: string;
  room_rate: number;
  adults: number;
  children: number;
}

export interface ReservationBody {
  guest_id: string;
  booking_type: string;
  check_in: string;
  check_out: string;
  notes?: string;
  rooms: RoomInput[];
}

export interface WalkInBody {
  guest_name: string;
  guest_nic?: string;
  guest_phone: string;
  guest_email?: string;
  booking_type: string;
  check_in: string;
  check_out: string;
  notes?: string;
  rooms: RoomInput[];
  advance_payment?: { amount: number; method: string };
}

export interface BillItem {
  id: string;
  item_type: string;
  description: string;
  quantity: number;
  unit_price: number;
  amount: number;
  notes?: string | null;
  created_at?: string;
}

export interface Payment {
  id: string;
  amount: number;
  payment_method: string;
  reference?: string | null;
  notes?: string | null;
  received_by_name?: string | null;
  created_at?: string;
}

export interface Bill {
  id: string;
  bill_number: string;
  reservation_id?: string | null;
  guest_id?: string | null;
  guest_name?: string | null;
  guest_mobile?: string | null;
  bill_type: string;
  status: string;
  sub_total: number;
  tax_amount: number;
  discount_total: number;
  grand_total: number;
  paid_amount: number;
  balance: number;
  notes?: string | null;
  created_by_name?: string | null;
  finalized_at?: string | null;
  created_at?: string;
  items?: BillItem[] | null;
  payments?: Payment[] | null;
}

export interface UnifiedRow {
  id: string;
  number: string;
  source: 'BILL' | 'POS_ORDER';
  customer_name: string;
  customer_phone: string;
  customer_type: string;
  payment_status: string;
  raw_status: string;
  grand_total: number;
  paid_amount: number;
  balance: number;
  payment_method: string;
  created_at: string;
}

export interface BusinessSettings {
  id: number;
  business_name: string;
  tax_rate: number;
  tax_enabled: boolean;
  discount_enabled: boolean;
  discount_rate: number;
  discount_min_amount: number;
  logo_url?: string | null;
  receipt_header_mode: string;
  updated_at?: string;
}

export interface ChargeConfig {
  id: string;
  name: string;
  charge_type: 'DISCOUNT' | 'SERVICE_CHARGE';
  amount_type: 'PERCENTAGE' | 'FIXED';
  amount: number;
  is_active: boolean;
}

/** Query text from the given members, leaving out empty ones. */
export function qs(params: Record<string, string | number | boolean | undefined | null>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null || v === '') continue;
    q.set(k, String(v));
  }
  const s = q.toString();
  return s ? `?${s}` : '';
}

export const rooms = {
  types: (includeInactive = false) =>
    api.get<{ room_types: RoomType[]; count: number }>(`/rooms/types${qs({ include_inactive: includeInactive || undefined })}`),
  createType: (body: Omit<RoomType, 'id' | 'is_active' | 'rates'> & { rates: RateRow[] }) => api.post<RoomType>('/rooms/types', body),
  updateType: (id: string, body: Partial<Omit<RoomType, 'id'>>) => api.patch<RoomType>(`/rooms/types/${id}`, body),
  deleteType: (id: string) => api.delete<null>(`/rooms/types/${id}`),
  list: (p: { include_inactive?: boolean; limit?: number; offset?: number; status?: string; room_type_id?: string; floor?: number }) =>
    api.get<{ rooms: Room[]; count: number }>(`/rooms${qs({ ...p, include_inactive: p.include_inactive || undefined })}`),
  create: (body: { room_number: string; room_type_id: string; floor: number; status?: string; notes?: string }) =>
    api.post<Room>('/rooms', body),
  update: (id: string, body: { room_number?: string; room_type_id?: string; notes?: string }) => api.patch<Room>(`/rooms/${id}`, body),
  setStatus: (id: string, body: { status: string; notes?: string }) => api.patch<Room>(`/rooms/${id}/status`, body),
  remove: (id: string) => api.delete<null>(`/rooms/${id}`),
  board: (date?: string) => api.get<{ rooms: BoardItem[]; count: number }>(`/rooms/status-board${qs({ date })}`),
};

export const guests = {
  list: (p: { search?: string; limit?: number; offset?: number }) =>
    api.get<{ guests: Guest[]; count: number; total: number }>(`/guests${qs(p)}`),
  get: (id: string) => api.get<Guest>(`/guests/${id}`),
  byPhone: (phone: string) => api.get<Guest>(`/guests/by-phone${qs({ phone })}`),
  create: (body: GuestBody) => api.post<Guest>('/guests', body),
  update: (id: string, body: Partial<GuestBody>) => api.patch<Guest>(`/guests/${id}`, body),
  remove: (id: string) => api.delete<{ deleted: boolean }>(`/guests/${id}`),
  photoUrls: (id: string) => api.get<{ front_url: string; back_url: string }>(`/guests/${id}/nic-photo-urls`),
  uploadLink: (id: string) =>
    api.post<{ token: string; upload_url: string; expires_at: string }>(`/guests/${id}/nic-upload-token`),
};

export const reservations = {
  list: (p: { status?: string; guest_id?: string; limit?: number; offset?: number }) =>
    api.get<{ reservations: Reservation[]; count: number; total: number }>(`/reservations${qs(p)}`),
  get: (id: string) => api.get<Reservation>(`/reservations/${id}`),
  checkedIn: () => api.get<{ reservations: Reservation[]; count: number }>('/reservations/checked-in'),
  create: (body: ReservationBody) => api.post<Reservation>('/reservations', body),
  update: (id: string, body: Partial<ReservationBody>) => api.patch<Reservation>(`/reservations/${id}`, body),
  approve: (id: string) => api.post<Reservation>(`/reservations/${id}/approve`),
  cancel: (id: string) => api.post<Reservation>(`/reservations/${id}/cancel`),
  checkIn: (id: string) => api.post<Reservation>(`/reservations/${id}/check-in`),
  checkOut: (id: string) => api.post<Reservation>(`/reservations/${id}/check-out`),
  walkIn: (body: WalkInBody) => api.post<Reservation>('/reservations/walk-in', body),
};

export const billing = {
  bills: (p: { status?: string; source?: string; limit?: number; offset?: number }) =>
    api.get<{ bills: Bill[]; count: number }>(`/billing/bills${qs(p)}`),
  bill: (id: string) => api.get<Bill>(`/billing/bills/${id}`),
  byReservation: (id: string) => api.get<Bill>(`/billing/bills/by-reservation/${id}`),
  unified: (p: { payment_status?: string; customer_type?: string; date_from?: string; date_to?: string; limit?: number; offset?: number }) =>
    api.get<{ items: UnifiedRow[]; total: number; count: number }>(`/billing/unified${qs(p)}`),
  create: (body: { guest_name?: string; guest_mobile?: string; bill_type: string; notes?: string; reservation_id?: string; guest_id?: string }) =>
    api.post<Bill>('/billing/bills', body),
  addItem: (id: string, body: { item_type: string; description: string; quantity: number; unit_price: number; notes?: string }) =>
    api.post<Bill>(`/billing/bills/${id}/items`, body),
  addPayment: (id: string, body: { amount: number; payment_method: string; reference?: string; notes?: string }) =>
    api.post<Bill>(`/billing/bills/${id}/payments`, body),
  finalize: (id: string) => api.post<Bill>(`/billing/bills/${id}/finalize`),
  void: (id: string) => api.post<Bill>(`/billing/bills/${id}/void`),
};

export const settings = {
  get: () => api.get<BusinessSettings>('/settings'),
  update: (body: Partial<Omit<BusinessSettings, 'id' | 'logo_url' | 'updated_at'>>) => api.put<BusinessSettings>('/settings', body),
  uploadLogo: (file: File) => api.upload<{ logo_url: string }>('/settings/logo', 'logo', file),
  deleteLogo: () => api.delete<{ message: string }>('/settings/logo'),
  charges: () => api.get<{ charges: ChargeConfig[]; count: number }>('/settings/charges'),
  createCharge: (body: Omit<ChargeConfig, 'id' | 'is_active'>) => api.post<ChargeConfig>('/settings/charges', body),
  updateCharge: (id: string, body: Partial<Omit<ChargeConfig, 'id'>>) => api.put<ChargeConfig>(`/settings/charges/${id}`, body),
  deleteCharge: (id: string) => api.delete<{ status: string }>(`/settings/charges/${id}`),
};
