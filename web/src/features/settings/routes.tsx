// The business settings screen under /dashboard (see the rooms routes for why a function).

import { Route } from 'react-router';
import { guard } from '../../auth/guards';
import { lazyPage } from '../../lazyPage';

const SettingsPage = lazyPage(() => import('./SettingsPage'), 'SettingsPage');

export function settingsRoutes() {
  return [<Route key="settings" path="settings" element={guard('page:settings', undefined, <SettingsPage />)} />];
}
