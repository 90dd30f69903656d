// The rooms endpoints: room types with their rate tables, the rooms, and the
// status board, the calendar and housekeeping tasks. Every answer is unwrapped from the envelope by the shared client.

import { api, qs } from '../../api';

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

/** A stay holding a room, with the adults and children of that room. */
export interface BoardStay {
  id: string;
  booking_type: string;
  status: string;
  /** RFC 3339 on the board; the hotel's wall clock, "YYYY-MM-DDTHH:MM", on the calendar. */
  check_in: string;
  check_out: string;
  adults: number;
  children: number;
  guest: BoardGuest;
}

export interface CalendarStay extends BoardStay {
  is_approved: boolean;
}

export interface CalendarRoom {
  id: string;
  room_number: string;
  floor: number;
  status: string;
  room_type_id: string;
  room_type_name: string;
  room_type_code: string;
  base_rate: number;
  reservations: CalendarStay[];
}

export const TASK_STATUSES = ['OPEN', 'IN_PROGRESS', 'COMPLETED', 'CANCELLED'] as const;
export const TASK_PRIORITIES = ['LOW', 'MEDIUM', 'HIGH', 'URGENT'] as const;

export interface HousekeepingTask {
  id: string;
  room_id: string;
  title: string;
  notes: string;
  status: string;
  priority: string;
  requested_by: number;
  assigned_to: number | null;
  due_at: string | null;
  completed_at: string | null;
  created_at: string;
  updated_at: string;
}

export interface TaskBody {
  room_id: string;
  title: string;
  notes?: string;
  priority?: string;
  assigned_to?: number;
  due_at?: string;
}

export interface BoardItem {
  id: string;
  room_number: string;
  floor: number;
  status: string;
  room_type_name: string;
  room_type_code: string;
  base_rate: number;
  current_reservation: BoardStay | null;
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
  get: (id: string) => api.get<Room>(`/rooms/${id}`),
  calendar: (start_date: string, end_date: string) =>
    api.get<{ rooms: CalendarRoom[]; count: number }>(`/rooms/calendar${qs({ start_date, end_date })}`),
  tasks: (p: { room_id?: string; status?: string; limit?: number; offset?: number }) =>
    api.get<{ tasks: HousekeepingTask[]; count: number }>(`/housekeeping/tasks${qs(p)}`),
  createTask: (body: TaskBody) => api.post<HousekeepingTask>('/housekeeping/tasks', body),
  setTaskStatus: (id: string, body: { status: string; notes?: string }) => api.patch<HousekeepingTask>(`/housekeeping/tasks/${id}/status`, body),
  board: (date?: string) => api.get<{ rooms: BoardItem[]; count: number }>(`/rooms/status-board${qs({ date })}`),
};
