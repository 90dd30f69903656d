// The guest book under /dashboard, a tab of the reservations section.

import { Route } from 'react-router';
import { guard } from '../../auth/guards';
import { RES_READ } from '../reservations/sections';
import { lazyPage } from '../../lazyPage';

const GuestsPage = lazyPage(() => import('./GuestsPage'), 'GuestsPage');
const GuestProfilePage = lazyPage(() => import('./GuestProfilePage'), 'GuestProfilePage');

export function guestsRoutes() {
  return [
    <Route key="guests" path="reservations/guests" element={guard('page:reservations', RES_READ, <GuestsPage />)} />,
    <Route key="guest" path="reservations/guests/:id" element={guard('page:reservations', RES_READ, <GuestProfilePage />)} />,
  ];
}
