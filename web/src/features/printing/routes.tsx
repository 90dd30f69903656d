// The printers screen under the settings (see the rooms routes for why a function).

import { Route } from 'react-router';
import { guard } from '../../auth/guards';
import { lazyPage } from '../../lazyPage';

const PrintersPage = lazyPage(() => import('./PrintersPage'), 'PrintersPage');

export function printingRoutes() {
  return [<Route key="settings-printers" path="settings/printers" element={guard('page:settings', undefined, <PrintersPage />)} />];
}
