// The paired devices screen under the settings (see the rooms routes for why a function).

import { Route } from 'react-router';
import { guard } from '../../auth/guards';
import { lazyPage } from '../../lazyPage';

const DevicesPage = lazyPage(() => import('./DevicesPage'), 'DevicesPage');

export function devicesRoutes() {
  return [<Route key="settings-devices" path="settings/devices" element={guard('page:settings', ['settings:manage'], <DevicesPage />)} />];
}
