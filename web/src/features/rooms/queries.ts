// What the rooms screens read, under the keys other screens refresh after a
// change: "rooms" (every room list), "room-types" and "room-board".

import { useQuery } from '@tanstack/react-query';
import { rooms } from './api';

export function useRoomTypes(includeInactive = false) {
  return useQuery({ queryKey: ['room-types', includeInactive], queryFn: () => rooms.types(includeInactive) });
}

/** Every active room, for pickers (the server gives at most 200 a page). */
export function useAllRooms() {
  return useQuery({ queryKey: ['rooms', 'all'], queryFn: () => rooms.list({ limit: 200 }) });
}

/** Every active room with its current or next stay. */
export function useRoomBoard() {
  return useQuery({ queryKey: ['room-board'], queryFn: () => rooms.board() });
}

/** One page of rooms, asking for one row more than a page to learn whether another follows. */
export function useRoomPage(filter: { status: string | null; typeId: string | null }, page: number, pageSize: number) {
  const { status, typeId } = filter;
  return useQuery({
    queryKey: ['rooms', 'page', status, typeId, page],
    queryFn: () => rooms.list({ status: status ?? undefined, room_type_id: typeId ?? undefined, limit: pageSize + 1, offset: (page - 1) * pageSize }),
  });
}
