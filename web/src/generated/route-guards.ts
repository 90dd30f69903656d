// Generated from the server's route table (src/app/route_table.cpp) by
// tovrel-route-guards; do not edit. Refresh it with `make route-guards`; a test
// fails while it is stale.

export type Access = 'open' | 'local' | 'token' | 'permission' | 'internal';

export interface RouteGroupGuard {
  /** open: no sign-in; local: this computer only; token: any signed-in caller;
   *  permission: a signed-in caller holding one of anyOf; internal: the AI service. */
  readonly access: Access;
  readonly anyOf: readonly string[];
  readonly routes: readonly string[];
}

/** Every route group of the API in registration order, with its guard and routes. */
export const ROUTE_GROUPS = {
  'identity.public': {
    access: 'open',
    anyOf: [],
    routes: [
      'POST /api/v1/auth/login',
      'POST /api/v1/auth/refresh',
      'POST /api/v1/auth/logout',
      'POST /api/v1/auth/password-reset/request',
      'POST /api/v1/auth/password-reset/confirm',
    ],
  },
  'devices.public': {
    access: 'open',
    anyOf: [],
    routes: [
      'POST /api/v1/devices/pair',
      'GET /api/v1/devices/pair/:id',
    ],
  },
  'agents.socket': {
    access: 'open',
    anyOf: [],
    routes: [
      'GET /api/v1/agents/ws',
    ],
  },
  'public.upload': {
    access: 'open',
    anyOf: [],
    routes: [
      'GET /public/upload/:token',
      'POST /public/upload/:token',
    ],
  },
  'uploads': {
    access: 'open',
    anyOf: [],
    routes: [
      'GET /uploads/*path',
    ],
  },
  'setup': {
    access: 'local',
    anyOf: [],
    routes: [
      'GET /api/v1/setup/status',
      'POST /api/v1/setup',
      'GET /api/v1/setup/main-computers',
      'POST /api/v1/setup/client-mode',
    ],
  },
  'identity.recover': {
    access: 'local',
    anyOf: [],
    routes: [
      'POST /api/v1/auth/recover',
    ],
  },
  'identity.self': {
    access: 'token',
    anyOf: [],
    routes: [
      'GET /api/v1/auth/me',
      'POST /api/v1/auth/change-password',
    ],
  },
  'identity.recovery-key': {
    access: 'token',
    anyOf: [],
    routes: [
      'POST /api/v1/auth/recovery-key',
    ],
  },
  'identity.read': {
    access: 'permission',
    anyOf: ['permissions:create', 'roles:create', 'users:create', 'users:assign_role'],
    routes: [
      'GET /api/v1/roles',
      'GET /api/v1/users',
      'GET /api/v1/permissions',
    ],
  },
  'identity.permissions': {
    access: 'permission',
    anyOf: ['permissions:create'],
    routes: [
      'POST /api/v1/permissions',
    ],
  },
  'identity.roles': {
    access: 'permission',
    anyOf: ['roles:create'],
    routes: [
      'POST /api/v1/roles',
      'PUT /api/v1/roles/:id',
      'DELETE /api/v1/roles/:id',
    ],
  },
  'identity.users': {
    access: 'permission',
    anyOf: ['users:create'],
    routes: [
      'POST /api/v1/users/onboard',
      'PUT /api/v1/users/:id',
      'DELETE /api/v1/users/:id',
    ],
  },
  'identity.user-roles': {
    access: 'permission',
    anyOf: ['users:assign_role'],
    routes: [
      'POST /api/v1/users/:id/roles/:roleId',
      'DELETE /api/v1/users/:id/roles/:roleId',
    ],
  },
  'inventory.read': {
    access: 'permission',
    anyOf: ['inventory:items:manage', 'inventory:department:manage'],
    routes: [
      'GET /api/v1/inventory/items',
      'GET /api/v1/inventory/items/:id',
      'GET /api/v1/inventory/categories',
      'GET /api/v1/inventory/suppliers',
    ],
  },
  'inventory.manage': {
    access: 'permission',
    anyOf: ['inventory:items:manage'],
    routes: [
      'GET /api/v1/inventory/replenishment/suggestions',
      'POST /api/v1/inventory/items',
      'PUT /api/v1/inventory/items/:id',
      'DELETE /api/v1/inventory/items/:id',
      'GET /api/v1/inventory/items/:id/movements',
      'GET /api/v1/inventory/items/:id/batches',
      'POST /api/v1/inventory/categories',
      'PUT /api/v1/inventory/categories/:id',
      'DELETE /api/v1/inventory/categories/:id',
      'POST /api/v1/inventory/locations',
      'GET /api/v1/inventory/locations/code/:code',
      'PUT /api/v1/inventory/locations/:id',
      'DELETE /api/v1/inventory/locations/:id',
      'PUT /api/v1/inventory/location-stocks',
      'POST /api/v1/inventory/recipes',
      'GET /api/v1/inventory/recipes',
      'GET /api/v1/inventory/recipes/:id',
      'PUT /api/v1/inventory/recipes/:id',
      'POST /api/v1/inventory/recipes/consume',
      'POST /api/v1/inventory/suppliers',
      'PUT /api/v1/inventory/suppliers/:id',
      'DELETE /api/v1/inventory/suppliers/:id',
    ],
  },
  'inventory.locations.read': {
    access: 'permission',
    anyOf: ['inventory:items:manage', 'inventory:department:manage'],
    routes: [
      'GET /api/v1/inventory/locations',
      'GET /api/v1/inventory/locations/:id/items',
      'GET /api/v1/inventory/locations/:id/movements',
    ],
  },
  'inventory.purchasing': {
    access: 'permission',
    anyOf: ['inventory:purchase_orders:manage'],
    routes: [
      'POST /api/v1/inventory/purchase-orders',
      'GET /api/v1/inventory/purchase-orders',
      'GET /api/v1/inventory/purchase-orders/:id',
      'POST /api/v1/inventory/purchase-orders/:id/receive',
      'POST /api/v1/inventory/supplier-bills',
      'GET /api/v1/inventory/supplier-bills',
      'GET /api/v1/inventory/supplier-bills/:id',
      'PATCH /api/v1/inventory/supplier-bills/:id',
      'POST /api/v1/inventory/supplier-bills/:id/pay',
      'POST /api/v1/inventory/supplier-bills/:id/void',
    ],
  },
  'inventory.purchasing.approve': {
    access: 'permission',
    anyOf: ['inventory:purchase_orders:approve'],
    routes: [
      'POST /api/v1/inventory/purchase-orders/:id/approve',
      'POST /api/v1/inventory/purchase-orders/:id/reject',
    ],
  },
  'inventory.requisitions': {
    access: 'permission',
    anyOf: ['inventory:requisitions:manage'],
    routes: [
      'POST /api/v1/inventory/requisitions',
      'POST /api/v1/inventory/requisitions/:id/fulfil',
    ],
  },
  'inventory.requisitions.read': {
    access: 'permission',
    anyOf: ['inventory:requisitions:manage', 'inventory:requisitions:approve'],
    routes: [
      'GET /api/v1/inventory/requisitions',
      'GET /api/v1/inventory/requisitions/:id',
    ],
  },
  'inventory.requisitions.approve': {
    access: 'permission',
    anyOf: ['inventory:requisitions:approve'],
    routes: [
      'POST /api/v1/inventory/requisitions/:id/approve',
      'POST /api/v1/inventory/requisitions/:id/reject',
    ],
  },
  'inventory.adjust': {
    access: 'permission',
    anyOf: ['inventory:stock:adjust', 'inventory:items:manage'],
    routes: [
      'POST /api/v1/inventory/adjustment-tickets',
      'GET /api/v1/inventory/adjustment-tickets',
      'POST /api/v1/inventory/adjustments',
    ],
  },
  'inventory.adjust.approve': {
    access: 'permission',
    anyOf: ['inventory:stock:approve'],
    routes: [
      'POST /api/v1/inventory/adjustment-tickets/:id/review',
    ],
  },
  'ai.balance': {
    access: 'permission',
    anyOf: ['ai:assistant:use'],
    routes: [],
  },
  'ai.credits': {
    access: 'permission',
    anyOf: ['ai:credits:manage'],
    routes: [],
  },
  'rooms.read': {
    access: 'permission',
    anyOf: ['rooms:manage', 'rooms:view', 'pos:orders:manage', 'reservations:view', 'reservations:manage', 'reservations:approve'],
    routes: [
      'GET /api/v1/rooms/status-board',
      'GET /api/v1/rooms/types',
      'GET /api/v1/rooms',
      'GET /api/v1/rooms/:id',
    ],
  },
  'rooms.manage': {
    access: 'permission',
    anyOf: ['rooms:manage'],
    routes: [
      'POST /api/v1/rooms/types',
      'PATCH /api/v1/rooms/types/:id',
      'DELETE /api/v1/rooms/types/:id',
      'POST /api/v1/rooms',
      'PATCH /api/v1/rooms/:id',
      'PATCH /api/v1/rooms/:id/status',
      'DELETE /api/v1/rooms/:id',
    ],
  },
  'rooms.calendar': {
    access: 'permission',
    anyOf: ['rooms:manage', 'rooms:view', 'reservations:view', 'reservations:manage', 'reservations:approve'],
    routes: [
      'GET /api/v1/rooms/calendar',
    ],
  },
  'housekeeping': {
    access: 'permission',
    anyOf: ['housekeeping:manage'],
    routes: [
      'POST /api/v1/housekeeping/tasks',
      'GET /api/v1/housekeeping/tasks',
      'PATCH /api/v1/housekeeping/tasks/:id/status',
    ],
  },
  'reservations.read': {
    access: 'permission',
    anyOf: ['reservations:view', 'reservations:manage', 'reservations:approve', 'pos:orders:manage'],
    routes: [
      'GET /api/v1/guests',
      'GET /api/v1/guests/by-phone',
      'GET /api/v1/guests/:id',
      'GET /api/v1/guests/:id/nic-photo-urls',
      'GET /api/v1/reservations',
      'GET /api/v1/reservations/checked-in',
      'GET /api/v1/reservations/:id',
    ],
  },
  'reservations.manage': {
    access: 'permission',
    anyOf: ['reservations:manage'],
    routes: [
      'POST /api/v1/guests',
      'PATCH /api/v1/guests/:id',
      'DELETE /api/v1/guests/:id',
      'POST /api/v1/guests/:id/nic-upload-token',
      'POST /api/v1/reservations',
      'PATCH /api/v1/reservations/:id',
      'POST /api/v1/reservations/walk-in',
      'POST /api/v1/reservations/:id/check-in',
      'POST /api/v1/reservations/:id/check-out',
      'POST /api/v1/reservations/:id/cancel',
    ],
  },
  'reservations.approve': {
    access: 'permission',
    anyOf: ['reservations:approve'],
    routes: [
      'POST /api/v1/reservations/:id/approve',
    ],
  },
  'billing.read': {
    access: 'permission',
    anyOf: ['billing:view', 'billing:manage'],
    routes: [
      'GET /api/v1/billing/bills',
      'GET /api/v1/billing/bills/by-reservation/:reservationId',
      'GET /api/v1/billing/bills/:id',
      'GET /api/v1/billing/unified',
    ],
  },
  'billing.manage': {
    access: 'permission',
    anyOf: ['billing:manage'],
    routes: [
      'POST /api/v1/billing/bills',
      'POST /api/v1/billing/bills/:id/items',
      'POST /api/v1/billing/bills/:id/payments',
      'POST /api/v1/billing/bills/:id/finalize',
      'POST /api/v1/billing/bills/:id/void',
    ],
  },
  'pos.menu.manage': {
    access: 'permission',
    anyOf: ['pos:menu:manage'],
    routes: [
      'POST /api/v1/pos/menu-items',
      'PUT /api/v1/pos/menu-items/:id',
      'POST /api/v1/pos/menu-items/reorder',
      'POST /api/v1/pos/menu-categories',
      'PATCH /api/v1/pos/menu-categories/:id',
      'DELETE /api/v1/pos/menu-categories/:id',
    ],
  },
  'pos.menu.read': {
    access: 'permission',
    anyOf: ['pos:menu:manage', 'billing:manage', 'billing:view', 'pos:orders:manage'],
    routes: [
      'GET /api/v1/pos/menu-items',
      'GET /api/v1/pos/menu-categories',
    ],
  },
  'pos.orders.read': {
    access: 'permission',
    anyOf: ['pos:orders:view', 'pos:orders:manage', 'billing:view', 'billing:manage'],
    routes: [
      'GET /api/v1/pos/orders',
      'GET /api/v1/pos/orders/:id',
    ],
  },
  'pos.orders.manage': {
    access: 'permission',
    anyOf: ['pos:orders:manage'],
    routes: [
      'POST /api/v1/pos/orders',
      'POST /api/v1/pos/orders/:id/complete',
      'POST /api/v1/pos/orders/:id/cancel',
    ],
  },
  'cashbook': {
    access: 'permission',
    anyOf: ['cashbook:manage'],
    routes: [
      'POST /api/v1/cashbook/categories',
      'GET /api/v1/cashbook/categories',
      'POST /api/v1/cashbook/entries',
      'GET /api/v1/cashbook/entries',
      'GET /api/v1/cashbook/entries/:id',
      'GET /api/v1/cashbook/summary',
      'POST /api/v1/cashbook/transfer',
      'POST /api/v1/scheduler/trigger-daily',
      'POST /api/v1/scheduler/refresh-now',
    ],
  },
  'settings.read': {
    access: 'token',
    anyOf: [],
    routes: [
      'GET /api/v1/settings',
      'GET /api/v1/settings/charges',
    ],
  },
  'settings.manage': {
    access: 'permission',
    anyOf: ['settings:manage'],
    routes: [
      'PUT /api/v1/settings',
      'POST /api/v1/settings/logo',
      'DELETE /api/v1/settings/logo',
      'POST /api/v1/settings/charges',
      'PUT /api/v1/settings/charges/:id',
      'DELETE /api/v1/settings/charges/:id',
      'GET /api/v1/devices',
      'GET /api/v1/devices/pairing-requests',
      'POST /api/v1/devices/pairing-requests/:id/approve',
      'POST /api/v1/devices/pairing-requests/:id/reject',
      'POST /api/v1/devices/:id/revoke',
      'POST /api/v1/printers',
      'PUT /api/v1/printers/:id',
      'DELETE /api/v1/printers/:id',
      'GET /api/v1/printers/discovered',
      'GET /api/v1/print-routes',
      'PUT /api/v1/print-routes',
      'GET /api/v1/print-jobs',
    ],
  },
  'printing': {
    access: 'token',
    anyOf: [],
    routes: [
      'GET /api/v1/printers',
      'POST /api/v1/print-jobs',
      'GET /api/v1/print-jobs/:id',
      'POST /api/v1/print-jobs/:id/retry',
    ],
  },
  'notifications': {
    access: 'token',
    anyOf: [],
    routes: [],
  },
  'qz': {
    access: 'token',
    anyOf: [],
    routes: [],
  },
  'dashboard': {
    access: 'token',
    anyOf: [],
    routes: [],
  },
  'reports': {
    access: 'permission',
    anyOf: ['reports:view'],
    routes: [],
  },
  'notifications.socket': {
    access: 'open',
    anyOf: [],
    routes: [],
  },
  'internal.ai': {
    access: 'internal',
    anyOf: [],
    routes: [],
  },
} as const satisfies Record<string, RouteGroupGuard>;

export type RouteGroup = keyof typeof ROUTE_GROUPS;
