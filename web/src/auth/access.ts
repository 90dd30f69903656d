// What a signed-in member of staff may see: the navigation entries their
// "page:" permissions open, and the grouping of permission codes for the
// role editor.

import type { Permission } from '../features/identity/api';
import { ROUTE_GROUPS, type RouteGroup, type RouteGroupGuard } from '../generated/route-guards';

export interface NavEntry {
  /** The "page:" code that shows the entry. */
  page: string;
  label: string;
  path: string;
  /** False while the section's screens are not part of this client yet; such entries stay hidden. */
  ready: boolean;
}

export const NAV: NavEntry[] = [
  // The front desk's day comes first: it is where front-desk staff land.
  { page: 'page:reservations', label: 'Today', path: '/dashboard/today', ready: true },
  { page: 'page:dashboard', label: 'Dashboard', path: '/dashboard/home', ready: true },
  { page: 'page:reservations', label: 'Reservations', path: '/dashboard/reservations', ready: true },
  { page: 'page:rooms', label: 'Rooms', path: '/dashboard/rooms', ready: true },
  { page: 'page:billing', label: 'Billing', path: '/dashboard/billing', ready: true },
  { page: 'page:pos', label: 'Point of sale', path: '/dashboard/pos', ready: true },
  { page: 'page:menu', label: 'Menu', path: '/dashboard/menu', ready: true },
  { page: 'page:inventory', label: 'Inventory', path: '/dashboard/inventory', ready: true },
  { page: 'page:accounting', label: 'Accounting', path: '/dashboard/accounting', ready: true },
  { page: 'page:reports', label: 'Reports', path: '/dashboard/reports', ready: false },
  { page: 'page:access', label: 'Users', path: '/dashboard/users', ready: true },
  { page: 'page:access', label: 'Roles', path: '/dashboard/roles', ready: true },
  { page: 'page:settings', label: 'Settings', path: '/dashboard/settings', ready: true },
];

export function visibleNav(permissions: ReadonlySet<string>, nav: NavEntry[] = NAV): NavEntry[] {
  return nav.filter((n) => n.ready && permissions.has(n.page));
}

/** Where a member of staff lands after signing in: their first page, or the account page when they have none. */
export function homePath(permissions: ReadonlySet<string>): string {
  return visibleNav(permissions)[0]?.path ?? '/dashboard/account';
}

/** True when a signed-in caller may call the routes of the group, by the server's own route table. */
export function mayCall(permissions: ReadonlySet<string>, group: RouteGroup): boolean {
  const g: RouteGroupGuard = ROUTE_GROUPS[group];
  if (g.access === 'permission') return holdsAny(permissions, g.anyOf);
  return g.access !== 'internal';
}

/** True when the caller holds any of the codes. */
export function holdsAny(permissions: ReadonlySet<string>, codes: readonly string[]): boolean {
  return codes.some((c) => permissions.has(c));
}

/** Who may read users, roles and permissions: the guard of their read routes. */
export const USER_ADMIN_CODES = ROUTE_GROUPS['identity.read'].anyOf;

export interface PermissionGroup {
  id: string;
  label: string;
  permissions: Permission[];
}

const GROUPS: Array<{ id: string; label: string; test: (key: string) => boolean }> = [
  { id: 'pages', label: 'Pages in the menu', test: (k) => k.startsWith('page:') },
  {
    id: 'access',
    label: 'Users and roles',
    test: (k) => k.startsWith('users:') || k.startsWith('roles:') || k.startsWith('permissions:'),
  },
  { id: 'reservations', label: 'Reservations', test: (k) => k.startsWith('reservations:') },
  { id: 'rooms', label: 'Rooms and housekeeping', test: (k) => k.startsWith('rooms:') || k.startsWith('housekeeping:') },
  { id: 'billing', label: 'Billing', test: (k) => k.startsWith('billing:') },
  { id: 'pos', label: 'Point of sale', test: (k) => k.startsWith('pos:') },
  { id: 'locations', label: 'Inventory departments', test: (k) => k.startsWith('inventory:location:') },
  { id: 'inventory', label: 'Inventory', test: (k) => k.startsWith('inventory:') },
  { id: 'money', label: 'Cashbook and reports', test: (k) => k.startsWith('cashbook:') || k.startsWith('reports:') },
  { id: 'settings', label: 'Settings', test: (k) => k.startsWith('settings:') },
  { id: 'ai', label: 'AI assistant', test: (k) => k.startsWith('ai:') },
];

/** Groups permissions for the role editor, keeping the catalogue's order inside each group. */
export function groupPermissions(perms: Permission[]): PermissionGroup[] {
  const out = new Map<string, PermissionGroup>();
  for (const g of GROUPS) out.set(g.id, { id: g.id, label: g.label, permissions: [] });
  const other: PermissionGroup = { id: 'other', label: 'Other', permissions: [] };
  for (const p of perms) {
    const g = GROUPS.find((x) => x.test(p.key));
    (g ? out.get(g.id)! : other).permissions.push(p);
  }
  return [...out.values(), other].filter((g) => g.permissions.length > 0);
}
