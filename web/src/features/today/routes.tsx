// The front desk's landing page under /dashboard (see the rooms routes for why a function).

import { Route } from 'react-router';
import { guard } from '../../auth/guards';
import { RES_READ } from '../reservations/sections';
import { lazyPage } from '../../lazyPage';

const TodayPage = lazyPage(() => import('./TodayPage'), 'TodayPage');

export function todayRoutes() {
  return [<Route key="today" path="today" element={guard('page:reservations', RES_READ, <TodayPage />)} />];
}
