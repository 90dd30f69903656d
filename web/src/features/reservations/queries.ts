// What the reservation screens read, and the refresh after a stay changes.

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { reservations } from './api';

export type ReservationQuery = Omit<Parameters<typeof reservations.list>[0], 'limit' | 'offset'>;

export function useReservationPage(filter: ReservationQuery, page: number, pageSize: number) {
  return useQuery({
    queryKey: ['reservations', filter, page],
    queryFn: () => reservations.list({ ...filter, limit: pageSize, offset: (page - 1) * pageSize }),
    placeholderData: (prev) => prev,
  });
}

export function useInHouse() {
  return useQuery({ queryKey: ['in-house'], queryFn: reservations.checkedIn });
}

/** One reservation, when an id is given (the form edits it); idle otherwise. */
export function useReservation(id: string | undefined) {
  return useQuery({ queryKey: ['reservation', id], queryFn: () => reservations.get(id!), enabled: id !== undefined });
}

/** Drops every cached list a stay change can touch. */
export function useStayRefresh() {
  const qc = useQueryClient();
  return () => {
    for (const key of ['reservations', 'in-house', 'room-board', 'rooms', 'bills', 'unified', 'bill']) void qc.invalidateQueries({ queryKey: [key] });
  };
}
