// The reservations section: who may read its lists, its tabs, and the colours
// of a reservation's status. The guest book is one of its tabs.

import type { SectionTab } from '../../components/common';

export const RES_READ = ['reservations:view', 'reservations:manage', 'reservations:approve', 'pos:orders:manage'];

export const RESERVATION_STATUS_COLORS: Record<string, string> = {
  PENDING: 'yellow',
  CONFIRMED: 'cyan',
  CHECKED_IN: 'blue',
  CHECKED_OUT: 'gray',
  CANCELLED: 'red',
};

export const RESERVATION_TABS: SectionTab[] = [
  { path: '/dashboard/reservations/list', label: 'Reservations', anyOf: RES_READ },
  { path: '/dashboard/reservations/in-house', label: 'In house', anyOf: RES_READ },
  { path: '/dashboard/reservations/new', label: 'New reservation', anyOf: ['reservations:manage'] },
  { path: '/dashboard/reservations/walk-in', label: 'Walk-in', anyOf: ['reservations:manage'] },
  { path: '/dashboard/reservations/guests', label: 'Guests', anyOf: RES_READ },
];
