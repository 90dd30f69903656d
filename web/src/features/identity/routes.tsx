// The user and role administration screens under /dashboard (see the rooms
// routes for why a function).

import { Route } from 'react-router';
import { USER_ADMIN_CODES } from '../../auth/access';
import { guard } from '../../auth/guards';
import { lazyPage } from '../../lazyPage';

const RolesPage = lazyPage(() => import('./RolesPage'), 'RolesPage');
const UsersPage = lazyPage(() => import('./UsersPage'), 'UsersPage');

export function identityRoutes() {
  return [
    <Route key="users" path="users" element={guard('page:access', USER_ADMIN_CODES, <UsersPage />)} />,
    <Route key="roles" path="roles" element={guard('page:access', USER_ADMIN_CODES, <RolesPage />)} />,
  ];
}
