// The rooms screens under /dashboard, each behind its menu page and the
// permissions its data needs. Called as a function inside <Routes>, because
// the router only reads <Route> elements placed there directly.

import { Route } from 'react-router';
import { guard, Redirect } from '../../auth/guards';
import { HOUSEKEEPING, ROOMS_CALENDAR, ROOMS_READ } from './sections';
import { lazyPage } from '../../lazyPage';

const RoomBoardPage = lazyPage(() => import('./BoardPage'), 'RoomBoardPage');
const RoomCalendarPage = lazyPage(() => import('./CalendarPage'), 'RoomCalendarPage');
const HousekeepingPage = lazyPage(() => import('./HousekeepingPage'), 'HousekeepingPage');
const RoomListPage = lazyPage(() => import('./RoomsPages'), 'RoomListPage');
const RoomTypesPage = lazyPage(() => import('./RoomsPages'), 'RoomTypesPage');

export function roomsRoutes() {
  return [
    <Route key="rooms" path="rooms" element={<Redirect to="/dashboard/rooms/board" />} />,
    <Route key="rooms-board" path="rooms/board" element={guard('page:rooms', ROOMS_READ, <RoomBoardPage />)} />,
    <Route key="rooms-status-board" path="rooms/status-board" element={<Redirect to="/dashboard/rooms/board" />} />,
    <Route key="rooms-calendar" path="rooms/calendar" element={guard('page:rooms', ROOMS_CALENDAR, <RoomCalendarPage />)} />,
    <Route key="rooms-housekeeping" path="rooms/housekeeping" element={guard('page:rooms', HOUSEKEEPING, <HousekeepingPage />)} />,
    <Route key="rooms-list" path="rooms/list" element={guard('page:rooms', ROOMS_READ, <RoomListPage />)} />,
    <Route key="rooms-types" path="rooms/types" element={guard('page:rooms', ROOMS_READ, <RoomTypesPage />)} />,
  ];
}
