// The reservations section: who may read its lists, its tabs, and the colours
// of a reservation's status. The guest book is one of its tabs.

import type { SectionTab } from '../../components/common';
import { ROUTE_GROUPS } from '../../generated/route-guards';

export const RES_READ = ROUTE_GROUPS['reservations.read'].anyOf;
export const RES_MANAGE = ROUTE_GROUPS['reservations.manage'].anyOf;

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
  { path: '/dashboard/reservations/new', label: 'New reservation', anyOf: RES_MANAGE },
  { path: '/dashboard/reservations/walk-in', label: 'Walk-in', anyOf: RES_MANAGE },
  { path: '/dashboard/reservations/guests', label: 'Guests', anyOf: RES_READ },
];
