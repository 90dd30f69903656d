// What the rooms screens read, under the keys other screens refresh after a
// change: "rooms" (every room list), "room-types", "room-board" (the board
// and the calendar) and "housekeeping".

import { useQuery } from '@tanstack/react-query';
import { rooms } from './api';

export function useRoomTypes(includeInactive = false) {
  return useQuery({ queryKey: ['room-types', includeInactive], queryFn: () => rooms.types(includeInactive) });
}

/** Every active room, for pickers (the server gives at most 200 a page). */
export function useAllRooms() {
  return useQuery({ queryKey: ['rooms', 'all'], queryFn: () => rooms.list({ limit: 200 }) });
}

/** Every active room with its stay on a day (YYYY-MM-DD), or its current or next stay when no day is given. */
export function useRoomBoard(date?: string) {
  return useQuery({ queryKey: ['room-board', date ?? ''], queryFn: () => rooms.board(date || undefined) });
}

/** Every active room with the stays overlapping the days first..last (at most 90 days apart). */
export function useRoomCalendar(first: string, last: string, enabled = true) {
  return useQuery({
    queryKey: ['room-board', 'calendar', first, last],
    queryFn: () => rooms.calendar(first, last),
    enabled: enabled && first !== '' && last !== '',
    retry: false,
  });
}

/** Housekeeping tasks, newest first (the server gives at most 500). */
export function useTasks(filter: { room_id?: string; status?: string }, enabled = true) {
  return useQuery({
    queryKey: ['housekeeping', filter.room_id ?? '', filter.status ?? ''],
    queryFn: () => rooms.tasks({ ...filter, limit: 500 }),
    enabled,
  });
}

/** One page of rooms, asking for one row more than a page to learn whether another follows. */
export function useRoomPage(filter: { status: string | null; typeId: string | null }, page: number, pageSize: number) {
  const { status, typeId } = filter;
  return useQuery({
    queryKey: ['rooms', 'page', status, typeId, page],
    queryFn: () => rooms.list({ status: status ?? undefined, room_type_id: typeId ?? undefined, limit: pageSize + 1, offset: (page - 1) * pageSize }),
  });
}
