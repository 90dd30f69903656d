// The user and role administration screens under /dashboard (see the rooms
// routes for why a function).

import { Route } from 'react-router';
import { USER_ADMIN_CODES } from '../../auth/access';
import { guard } from '../../auth/guards';
import { RolesPage } from './RolesPage';
import { UsersPage } from './UsersPage';

export function identityRoutes() {
  return [
    <Route key="users" path="users" element={guard('page:access', USER_ADMIN_CODES, <UsersPage />)} />,
    <Route key="roles" path="roles" element={guard('page:access', USER_ADMIN_CODES, <RolesPage />)} />,
  ];
}
