// The reservation endpoints: bookings, walk-ins, and the stay's approve,
// check-in, check-out and cancel steps.

import { api, qs } from '../../api';
import type { Guest } from '../guests/api';

export const RESERVATION_STATUSES = ['PENDING', 'CONFIRMED', 'CHECKED_IN', 'CHECKED_OUT', 'CANCELLED'] as const;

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

export const reservations = {
  list: (p: {
    status?: string;
    guest_id?: string;
    /** A guest's name or phone, a room number, or the start of the reference. */
    search?: string;
    /** Check-in on or after / on or before these hotel days. */
    arrival_from?: string;
    arrival_to?: string;
    /** "arrival": earliest check-in first; otherwise the latest first. */
    order?: 'arrival' | 'latest';
    limit?: number;
    offset?: number;
  }) =>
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
