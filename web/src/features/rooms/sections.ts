// The rooms section: its tabs, who may read each screen, and the colours of a
// room's and a task's status.

import type { SectionTab } from '../../components/common';
import { ROUTE_GROUPS } from '../../generated/route-guards';

export const ROOMS_READ = ROUTE_GROUPS['rooms.read'].anyOf;
export const ROOMS_CALENDAR = ROUTE_GROUPS['rooms.calendar'].anyOf;
export const HOUSEKEEPING = ROUTE_GROUPS.housekeeping.anyOf;

// Shades dark enough for their text on the light badge backgrounds.
export const ROOM_STATUS_COLORS: Record<string, string> = {
  AVAILABLE: 'teal',
  OCCUPIED: 'blue',
  DIRTY: 'orange',
  CLEANING: 'grape',
  OUT_OF_SERVICE: 'gray',
};

export const TASK_STATUS_COLORS: Record<string, string> = {
  OPEN: 'orange',
  IN_PROGRESS: 'blue',
  COMPLETED: 'teal',
  CANCELLED: 'gray',
};

export const PRIORITY_COLORS: Record<string, string> = {
  LOW: 'gray',
  MEDIUM: 'blue',
  HIGH: 'orange',
  URGENT: 'red',
};

export const ROOM_TABS: SectionTab[] = [
  { path: '/dashboard/rooms/board', label: 'Room board', anyOf: ROOMS_READ },
  { path: '/dashboard/rooms/calendar', label: 'Calendar', anyOf: ROOMS_CALENDAR },
  { path: '/dashboard/rooms/housekeeping', label: 'Housekeeping', anyOf: HOUSEKEEPING },
  { path: '/dashboard/rooms/list', label: 'Rooms', anyOf: ROOMS_READ },
  { path: '/dashboard/rooms/types', label: 'Room types and rates', anyOf: ROOMS_READ },
];
