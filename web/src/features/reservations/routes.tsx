// The reservation screens under /dashboard (see the rooms routes for why a function).

import { Route } from 'react-router';
import { guard, Redirect } from '../../auth/guards';
import { RES_MANAGE, RES_READ } from './sections';
import { lazyPage } from '../../lazyPage';

const InHousePage = lazyPage(() => import('./ReservationsPages'), 'InHousePage');
const ReservationFormPage = lazyPage(() => import('./ReservationsPages'), 'ReservationFormPage');
const ReservationListPage = lazyPage(() => import('./ReservationsPages'), 'ReservationListPage');
const WalkInPage = lazyPage(() => import('./ReservationsPages'), 'WalkInPage');

export function reservationsRoutes() {
  return [
    <Route key="res" path="reservations" element={<Redirect to="/dashboard/reservations/list" />} />,
    <Route key="res-list" path="reservations/list" element={guard('page:reservations', RES_READ, <ReservationListPage />)} />,
    <Route key="res-in" path="reservations/in-house" element={guard('page:reservations', RES_READ, <InHousePage />)} />,
    <Route key="res-new" path="reservations/new" element={guard('page:reservations', RES_MANAGE, <ReservationFormPage />)} />,
    <Route key="res-edit" path="reservations/:id/edit" element={guard('page:reservations', RES_MANAGE, <ReservationFormPage />)} />,
    <Route key="res-walk" path="reservations/walk-in" element={guard('page:reservations', RES_MANAGE, <WalkInPage />)} />,
  ];
}
