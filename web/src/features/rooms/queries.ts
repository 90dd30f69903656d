// What the rooms screens read, under the keys other screens refresh after a
// change: "rooms" (every room list), "room-types" and "room-board".

import { useQuery } from '@tanstack/react-query';
import { ApiError } from '../../api/client';
import { rooms, type BoardItem } from './api';

export function useRoomTypes(includeInactive = false) {
  return useQuery({ queryKey: ['room-types', includeInactive], queryFn: () => rooms.types(includeInactive) });
}

/** Every active room, for pickers (the server gives at most 200 a page). */
export function useAllRooms() {
  return useQuery({ queryKey: ['rooms', 'all'], queryFn: () => rooms.list({ limit: 200 }) });
}

/**
 * The board: every active room with its current or next stay. A server that
 * does not offer the stays yet still gets the rooms by status.
 */
async function loadBoard(): Promise<{ rooms: BoardItem[] }> {
  try {
    return await rooms.board();
  } catch (err) {
    if (!(err instanceof ApiError) || err.kind !== 'http' || (err.status !== 404 && err.status !== 400)) throw err;
    const [list, types] = await Promise.all([rooms.list({ limit: 200 }), rooms.types(true)]);
    const byId = new Map(types.room_types.map((t) => [t.id, t]));
    return {
      rooms: list.rooms.map((r) => {
        const t = byId.get(r.room_type_id);
        return { id: r.id, room_number: r.room_number, floor: r.floor, status: r.status, room_type_name: t?.name ?? '', room_type_code: t?.code ?? '', base_rate: t?.base_rate ?? 0, current_reservation: null };
      }),
    };
  }
}

export function useRoomBoard() {
  return useQuery({ queryKey: ['room-board'], queryFn: loadBoard });
}

/** One page of rooms, asking for one row more than a page to learn whether another follows. */
export function useRoomPage(filter: { status: string | null; typeId: string | null }, page: number, pageSize: number) {
  const { status, typeId } = filter;
  return useQuery({
    queryKey: ['rooms', 'page', status, typeId, page],
    queryFn: () => rooms.list({ status: status ?? undefined, room_type_id: typeId ?? undefined, limit: pageSize + 1, offset: (page - 1) * pageSize }),
  });
}
