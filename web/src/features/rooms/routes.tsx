// The rooms screens under /dashboard, each behind its menu page and the
// permissions its data needs. Called as a function inside <Routes>, because
// the router only reads <Route> elements placed there directly.

import { Navigate, Route } from 'react-router';
import { guard } from '../../auth/guards';
import { ROUTE_GROUPS } from '../../generated/route-guards';
import { RoomBoardPage, RoomListPage, RoomTypesPage } from './RoomsPages';

const ROOMS_READ = ROUTE_GROUPS['rooms.read'].anyOf;

export function roomsRoutes() {
  return [
    <Route key="rooms" path="rooms" element={<Navigate to="/dashboard/rooms/board" replace />} />,
    <Route key="rooms-board" path="rooms/board" element={guard('page:rooms', ROOMS_READ, <RoomBoardPage />)} />,
    <Route key="rooms-list" path="rooms/list" element={guard('page:rooms', ROOMS_READ, <RoomListPage />)} />,
    <Route key="rooms-types" path="rooms/types" element={guard('page:rooms', ROOMS_READ, <RoomTypesPage />)} />,
  ];
}
