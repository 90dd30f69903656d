// The front-desk screens under /dashboard, each behind its menu page and the
// permissions its data needs. Called as a function inside <Routes>, because
// the router only reads <Route> elements placed there directly.

import { Navigate, Route } from 'react-router';
import { RequirePage } from '../../auth/guards';
import { BillListPage, BillPage, ReservationBillPage, UnifiedBillingPage } from './BillingPages';
import { GuestsPage } from './GuestsPage';
import { InHousePage, ReservationFormPage, ReservationListPage, WalkInPage } from './ReservationsPages';
import { RoomBoardPage, RoomListPage, RoomTypesPage } from './RoomsPages';
import { SettingsPage } from './SettingsPage';

const ROOMS_READ = ['rooms:manage', 'rooms:view', 'pos:orders:manage', 'reservations:view', 'reservations:manage', 'reservations:approve'];
const RES_READ = ['reservations:view', 'reservations:manage', 'reservations:approve', 'pos:orders:manage'];
const BILL_READ = ['billing:view', 'billing:manage'];

function guard(page: string, anyOf: string[] | undefined, element: React.ReactNode) {
  return (
    <RequirePage page={page} anyOf={anyOf}>
      {element}
    </RequirePage>
  );
}

export function frontDeskRoutes() {
  return [
    <Route key="rooms" path="rooms" element={<Navigate to="/dashboard/rooms/board" replace />} />,
    <Route key="rooms-board" path="rooms/board" element={guard('page:rooms', ROOMS_READ, <RoomBoardPage />)} />,
    <Route key="rooms-list" path="rooms/list" element={guard('page:rooms', ROOMS_READ, <RoomListPage />)} />,
    <Route key="rooms-types" path="rooms/types" element={guard('page:rooms', ROOMS_READ, <RoomTypesPage />)} />,
    <Route key="res" path="reservations" element={<Navigate to="/dashboard/reservations/list" replace />} />,
    <Route key="res-list" path="reservations/list" element={guard('page:reservations', RES_READ, <ReservationListPage />)} />,
    <Route key="res-in" path="reservations/in-house" element={guard('page:reservations', RES_READ, <InHousePage />)} />,
    <Route key="res-new" path="reservations/new" element={guard('page:reservations', ['reservations:manage'], <ReservationFormPage />)} />,
    <Route key="res-edit" path="reservations/:id/edit" element={guard('page:reservations', ['reservations:manage'], <ReservationFormPage />)} />,
    <Route key="res-walk" path="reservations/walk-in" element={guard('page:reservations', ['reservations:manage'], <WalkInPage />)} />,
    <Route key="guests" path="reservations/guests" element={guard('page:reservations', RES_READ, <GuestsPage />)} />,
    <Route key="billing" path="billing" element={<Navigate to="/dashboard/billing/all" replace />} />,
    <Route key="billing-all" path="billing/all" element={guard('page:billing', BILL_READ, <UnifiedBillingPage />)} />,
    <Route key="billing-bills" path="billing/bills" element={guard('page:billing', BILL_READ, <BillListPage />)} />,
    <Route key="billing-bill" path="billing/bills/:id" element={guard('page:billing', BILL_READ, <BillPage />)} />,
    <Route key="billing-res" path="billing/reservation/:reservationId" element={guard('page:billing', BILL_READ, <ReservationBillPage />)} />,
    <Route key="settings" path="settings" element={guard('page:settings', undefined, <SettingsPage />)} />,
  ];
}
