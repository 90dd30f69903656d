// A small in-memory stand-in for the identity API, for working on screens and
// taking screenshots with Vite's dev server when no real server is at hand.
// It is never used by a test that claims to test the server.
//
//   node tests/mock/server.mjs [port]      MOCK_SETUP_DONE=1 starts with a hotel and users.

import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { registerFrontDesk } from './frontdesk.mjs';

const port = Number(process.argv[2] ?? process.env.MOCK_PORT ?? 8090);
const accessTtl = Number(process.env.MOCK_ACCESS_TTL ?? 900);

const CATALOGUE = [
  ['permissions:create', 'create permissions'], ['roles:create', 'create roles'], ['users:create', 'create users'],
  ['users:assign_role', 'assign roles to users'],
  ['inventory:items:manage', 'manage inventory items, categories, locations, suppliers, recipes, and adjustment tickets'],
  ['inventory:purchase_orders:manage', 'create and manage purchase orders'],
  ['inventory:purchase_orders:approve', 'approve or reject purchase orders'],
  ['inventory:requisitions:manage', 'create and fulfil stock transfer requests between locations'],
  ['inventory:requisitions:approve', 'approve or reject internal stock requisitions'],
  ['inventory:stock:adjust', 'directly adjust inventory stock levels'],
  ['inventory:stock:approve', 'approve or reject stock adjustment tickets'],
  ['rooms:manage', 'create and manage room types and rooms'], ['housekeeping:manage', 'create and manage housekeeping workflows'],
  ['reservations:view', 'view reservations and guest details'],
  ['reservations:manage', 'create and manage reservations, check-in, and check-out'], ['reservations:approve', 'approve reservations'],
  ['billing:view', 'view bills and payment history'], ['billing:manage', 'create bills, record payments, finalize, and void'],
  ['pos:menu:manage', 'create and manage POS menu items'], ['pos:orders:view', 'view POS orders'],
  ['pos:orders:manage', 'create and manage POS orders'], ['pos:comp', 'create complimentary (no-charge / house) POS orders'],
  ['cashbook:manage', 'create and manage cashbook entries'], ['settings:manage', 'manage business settings, tax, discount, and logo'],
  ['reports:view', 'view reports and analytics'], ['rooms:view', 'read-only access to room list and occupied rooms'],
  ['inventory:department:manage', 'manage inventory for assigned department locations only'],
  ['page:dashboard', 'show Dashboard page in sidebar navigation'], ['page:pos', 'show POS page in sidebar navigation'],
  ['page:menu', 'show Menu page in sidebar navigation'], ['page:billing', 'show Billing page in sidebar navigation'],
  ['page:reservations', 'show Reservations page in sidebar navigation'], ['page:rooms', 'show Rooms page in sidebar navigation'],
  ['page:accounting', 'show Accounting page in sidebar navigation'], ['page:reports', 'show Reports page in sidebar navigation'],
  ['page:settings', 'show Settings page in sidebar navigation'], ['page:access', 'show Access Control page in sidebar navigation'],
  ['page:inventory', 'show Inventory section in sidebar navigation'], ['ai:assistant:use', 'use the AI inventory assistant'],
  ['ai:credits:manage', 'top up and audit system AI credits (software vendor only)'],
];

const now = () => new Date().toISOString();
const state = { users: [], roles: [], permissions: [], refresh: new Map(), resetCodes: new Map(), recovery: new Map(), nextUser: 1, nextRole: 1 };
state.permissions = CATALOGUE.map(([key, description], i) => ({ id: i + 1, key, description, created_at: now(), updated_at: now() }));
const perm = (k) => state.permissions.find((p) => p.key === k);
function addRole(name, description, keys) {
  const r = { id: state.nextRole++, name, description, created_by_id: 0, permissions: keys.map(perm).filter(Boolean), created_at: now(), updated_at: now() };
  state.roles.push(r);
  return r;
}
function addUser(email, name, password, roleIds, phone = '', mustChange = false) {
  const u = { id: state.nextUser++, email, name, phone, password, password_change_required: mustChange, roleIds, created_at: now(), updated_at: now() };
  state.users.push(u);
  return u;
}
function seed(adminEmail, adminName, password, phone) {
  addRole('admin', 'system administrator', CATALOGUE.map(([k]) => k).filter((k) => k !== 'ai:credits:manage'));
  addRole('POS Operator', 'full POS access — create orders, manage menu, view billing',
    ['page:pos', 'page:menu', 'page:billing', 'pos:orders:manage', 'pos:orders:view', 'pos:menu:manage', 'billing:manage', 'billing:view', 'reservations:view', 'rooms:view']);
  addRole('Front Desk', 'reservations and billing — check-in, check-out, payments (no approve)',
    ['page:reservations', 'page:billing', 'page:rooms', 'reservations:manage', 'reservations:view', 'billing:manage', 'billing:view', 'rooms:manage']);
  return addUser(adminEmail, adminName, password, [1], phone);
}
if (process.env.MOCK_SETUP_DONE) {
  seed('admin@hotel.lk', 'Nadeesha Perera', 'password1', '0771234567');
  addUser('kamal@hotel.lk', 'Kamal Silva', 'password2', [3], '0712223334');
  addUser('priya@hotel.lk', 'Priya Raman', 'password3', [2], '', true);
}

const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
const userView = (u) => ({
  id: u.id, email: u.email, name: u.name, phone: u.phone, password_change_required: u.password_change_required,
  created_at: u.created_at, updated_at: u.updated_at, roles: u.roleIds.map((id) => state.roles.find((r) => r.id === id)).filter(Boolean),
});
const permsOf = (u) => [...new Set(userView(u).roles.flatMap((r) => r.permissions.map((p) => p.key)))].sort();
function issue(u) {
  const t = Math.floor(Date.now() / 1000);
  const access = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ uid: u.id, email: u.email, permissions: permsOf(u), password_change_required: u.password_change_required, exp: t + accessTtl, nbf: t, iat: t })}.mock`;
  const refresh = randomBytes(32).toString('base64url');
  state.refresh.set(refresh, u.id);
  return { access_token: access, refresh_token: refresh, user: { id: u.id, email: u.email, name: u.name } };
}
function caller(req) {
  const [scheme, token] = (req.headers.authorization ?? '').split(' ');
  if (scheme?.toLowerCase() !== 'bearer' || !token) return null;
  try {
    const c = JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString());
    if (c.exp <= Date.now() / 1000) return null;
    return state.users.find((u) => u.id === c.uid && !u.deleted) ?? null;
  } catch {
    return null;
  }
}
const newKey = () => {
  const a = 'ABCDEFGHJKMNPQRSTUVWXYZ23456789';
  const chars = [...randomBytes(24)].map((b) => a[b % a.length]).join('');
  return chars.match(/.{4}/g).join('-');
};
const normKey = (k) => k.toUpperCase().replace(/[\s-]/g, '');

function send(res, status, body) {
  const env = body && typeof body === 'object' && 'error' in body
    ? { data: {}, errors: [body.error], message: body.error, success: false }
    : { data: body, errors: null, message: '', success: status < 400 };
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
  res.end(JSON.stringify(env));
}

const routes = [];
const on = (method, pattern, fn, auth = false) => routes.push({ method, re: new RegExp(`^${pattern.replace(/:\w+/g, '([^/]+)')}$`), fn, auth });

on('GET', '/health', (_q, res) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end('{"status":"ok","service":"Tovrel-HotelERP"}'); });
on('GET', '/api/v1/setup/status', () => [200, { setup_complete: state.users.some((u) => !u.deleted), client_mode_available: true }]);
on('GET', '/api/v1/setup/main-computers', () => [200, { main_computers: [{ name: 'FRONT-OFFICE', url: 'http://192.168.1.20:8080' }] }]);
on('POST', '/api/v1/setup/client-mode', () => [400, { error: 'no Tovrel main computer answers at http://example' }]);
on('POST', '/api/v1/setup', (_q, _r, b) => {
  if (state.users.some((u) => !u.deleted)) return [409, { error: 'setup is already complete' }];
  const hotel = (b.hotel_name ?? '').trim();
  if (!hotel || Buffer.byteLength(hotel) > 150) return [400, { error: 'invalid input: hotel name must be 1–150 characters' }];
  if (!(b.admin?.email ?? '').includes('@')) return [400, { error: 'invalid input: enter an email address (it is your login and need not be real)' }];
  if (Buffer.byteLength(b.admin?.password ?? '') < 8) return [400, { error: 'invalid input: password must be at least 8 characters' }];
  const u = seed(b.admin.email.trim().toLowerCase(), b.admin.name.trim(), b.admin.password, b.admin.phone ?? '');
  const key = newKey();
  state.recovery.set(u.id, normKey(key));
  const t = issue(u);
  return [200, { access_token: t.access_token, refresh_token: t.refresh_token, recovery_key: key, backup_key: 'age-backup-' + randomBytes(12).toString('hex') }];
});
on('POST', '/api/v1/auth/login', (_q, _r, b) => {
  const u = state.users.find((x) => !x.deleted && x.email === (b.email ?? '').trim().toLowerCase());
  if (!u || u.password !== b.password) return [401, { error: 'invalid credentials' }];
  return [200, issue(u)];
});
on('POST', '/api/v1/auth/refresh', (_q, _r, b) => {
  const uid = state.refresh.get(b.refresh_token);
  state.refresh.delete(b.refresh_token);
  const u = state.users.find((x) => x.id === uid && !x.deleted);
  return u ? [200, issue(u)] : [401, { error: 'invalid or expired refresh token' }];
});
on('POST', '/api/v1/auth/logout', (_q, _r, b) => { state.refresh.delete(b.refresh_token); return [200, { status: 'logged out' }]; });
on('POST', '/api/v1/auth/password-reset/request', (_q, _r, b) => {
  const u = state.users.find((x) => !x.deleted && x.email === (b.email ?? '').trim().toLowerCase());
  if (u) {
    const code = String(Math.floor(Math.random() * 1e6)).padStart(6, '0');
    state.resetCodes.set(code, u.id);
    console.log(`mock: reset code for ${u.email}: ${code}`);
  }
  return [200, { status: 'if the account exists, a password reset token has been sent' }];
});
on('POST', '/api/v1/auth/password-reset/confirm', (_q, _r, b) => {
  if (b.new_password !== b.confirm_password) return [400, { error: 'passwords do not match' }];
  const uid = state.resetCodes.get((b.token ?? '').trim());
  const u = state.users.find((x) => x.id === uid);
  if (!u) return [401, { error: 'invalid or expired reset token' }];
  state.resetCodes.delete(b.token.trim());
  u.password = b.new_password;
  u.password_change_required = false;
  return [200, { status: 'password reset successful' }];
});
on('POST', '/api/v1/auth/recover', (_q, _r, b) => {
  if (Buffer.byteLength(b.new_password ?? '') < 8) return [400, { error: 'password must be at least 8 characters' }];
  const u = state.users.find((x) => !x.deleted && x.email === (b.email ?? '').trim().toLowerCase());
  if (!u || state.recovery.get(u.id) !== normKey(b.recovery_key ?? '')) return [401, { error: 'email or recovery key is wrong' }];
  u.password = b.new_password;
  u.password_change_required = false;
  const key = newKey();
  state.recovery.set(u.id, normKey(key));
  return [200, { ...issue(u), recovery_key: key }];
});
on('GET', '/api/v1/auth/me', (_q, _r, _b, me) => [200, userView(me)], true);
on('POST', '/api/v1/auth/change-password', (_q, _r, b, me) => {
  if (b.new_password !== b.confirm_password) return [400, { error: 'passwords do not match' }];
  if (b.current_password !== me.password) return [401, { error: 'invalid current password' }];
  me.password = b.new_password;
  me.password_change_required = false;
  return [200, issue(me)];
}, true);
on('POST', '/api/v1/auth/recovery-key', (_q, _r, _b, me) => { const k = newKey(); state.recovery.set(me.id, normKey(k)); return [200, { recovery_key: k }]; }, true);
on('GET', '/api/v1/notifications', () => [200, { total_count: 2, items: [
  { id: 'a1', type: 'reservation_approval', title: 'Unapproved Reservation', subtitle: 'Room 102 · A. Fernando · 14 Mar 2025 → 16 Mar 2025', reference_id: 'a1', created_at: now(), link_path: '/dashboard/reservations/list' },
  { id: 'b2', type: 'purchase_order', title: 'Purchase Order Pending Approval', subtitle: 'PO #PO-20250314-101010-ABC123 · Lanka Foods', reference_id: 'b2', created_at: now(), link_path: '/dashboard/inventory' },
] }], true);
on('GET', '/api/v1/users', () => { const users = state.users.filter((u) => !u.deleted).map(userView); return [200, { users, count: users.length }]; }, true);
on('GET', '/api/v1/roles', () => [200, { roles: state.roles, count: state.roles.length }], true);
on('GET', '/api/v1/permissions', () => [200, { permissions: state.permissions, count: state.permissions.length }], true);
on('POST', '/api/v1/users/onboard', (_q, _r, b) => {
  const email = (b.email ?? '').trim().toLowerCase();
  if (state.users.some((u) => !u.deleted && u.email === email)) return [409, { error: 'user already exists' }];
  if (!b.role_ids?.length || b.role_ids.some((id) => !state.roles.find((r) => r.id === id))) return [404, { error: 'one or more roles not found' }];
  const temp = randomBytes(12).toString('base64url');
  const u = addUser(email, b.name.trim(), temp, [...new Set(b.role_ids)], (b.phone ?? '').trim(), true);
  return [201, { user: userView(u), temp_password: temp }];
}, true);
on('PUT', '/api/v1/users/:id', (_q, _r, b, _me, [id]) => {
  const u = state.users.find((x) => x.id === Number(id) && !x.deleted);
  if (!u) return [404, { error: 'user not found' }];
  if (!(b.name ?? '').trim()) return [400, { error: 'name is required' }];
  Object.assign(u, { name: b.name.trim(), phone: (b.phone ?? '').trim() });
  return [200, { status: 'updated' }];
}, true);
on('DELETE', '/api/v1/users/:id', (_q, _r, _b, _me, [id]) => {
  const u = state.users.find((x) => x.id === Number(id) && !x.deleted);
  if (!u) return [404, { error: 'user not found' }];
  u.deleted = true;
  return [200, { status: 'deleted' }];
}, true);
on('POST', '/api/v1/users/:id/roles/:roleId', (_q, _r, _b, _me, [id, rid]) => {
  const u = state.users.find((x) => x.id === Number(id) && !x.deleted);
  if (!u || !state.roles.find((r) => r.id === Number(rid))) return [404, { error: 'user or role not found' }];
  if (!u.roleIds.includes(Number(rid))) u.roleIds.push(Number(rid));
  return [200, { status: 'assigned' }];
}, true);
on('DELETE', '/api/v1/users/:id/roles/:roleId', (_q, _r, _b, _me, [id, rid]) => {
  const u = state.users.find((x) => x.id === Number(id) && !x.deleted);
  if (!u) return [404, { error: 'user or role not found' }];
  if (u.roleIds.length <= 1) return [422, { error: 'user must have at least one role' }];
  u.roleIds = u.roleIds.filter((r) => r !== Number(rid));
  return [200, { status: 'removed' }];
}, true);
function roleBody(b) {
  const name = (b.name ?? '').trim();
  if (!name) return { error: 'role name is required' };
  const keys = [...new Set((b.permission_keys ?? []).map((k) => k.trim().toLowerCase()).filter(Boolean))];
  const missing = keys.find((k) => !perm(k));
  if (missing) return { error: `permission "${missing}" does not exist` };
  return { name, description: (b.description ?? '').trim(), permissions: keys.map(perm) };
}
on('POST', '/api/v1/roles', (_q, _r, b) => {
  const v = roleBody(b);
  if (v.error) return [400, v];
  if (state.roles.some((r) => r.name === v.name)) return [409, { error: 'role already exists' }];
  return [201, addRole(v.name, v.description, v.permissions.map((p) => p.key))];
}, true);
on('PUT', '/api/v1/roles/:id', (_q, _r, b, _me, [id]) => {
  const r = state.roles.find((x) => x.id === Number(id));
  if (!r) return [404, { error: 'role not found' }];
  const v = roleBody(b);
  if (v.error) return [400, v];
  if (state.roles.some((x) => x !== r && x.name === v.name)) return [409, { error: 'role name already exists' }];
  Object.assign(r, v, { updated_at: now() });
  return [200, { status: 'updated' }];
}, true);
on('DELETE', '/api/v1/roles/:id', (_q, _r, _b, _me, [id]) => {
  const r = state.roles.find((x) => x.id === Number(id));
  if (!r) return [404, { error: 'role not found' }];
  if (state.users.some((u) => !u.deleted && u.roleIds.includes(r.id))) return [409, { error: 'role is assigned to users' }];
  state.roles = state.roles.filter((x) => x !== r);
  return [200, { status: 'deleted' }];
}, true);

registerFrontDesk(on, now);

createServer((req, res) => {
  const url = new URL(req.url, 'http://mock');
  let raw = '';
  req.on('data', (c) => (raw += c));
  req.on('end', () => {
    const route = routes.find((r) => r.method === req.method && r.re.test(url.pathname));
    if (!route) return send(res, 404, { error: 'route not found' });
    const me = caller(req);
    if (route.auth && !me) {
      return send(res, 401, { error: req.headers.authorization ? 'invalid or expired token' : 'missing or invalid authorization header' });
    }
    let body;
    try { body = raw ? JSON.parse(raw) : {}; } catch { return send(res, 400, { error: 'invalid JSON body' }); }
    const out = route.fn(req, res, body, me, url.pathname.match(route.re).slice(1));
    if (Array.isArray(out)) send(res, out[0], out[1]);
  });
}).listen(port, '127.0.0.1', () => console.log(`mock API on http://127.0.0.1:${port}`));

