import { describe, expect, it } from 'vitest';
import { groupPermissions, homePath, mayCall, visibleNav } from './access';

const perm = (key: string, id = 0) => ({ id, key, description: key });

describe('navigation from page permissions', () => {
  it('shows only the built pages the caller holds, in menu order', () => {
    const labels = (codes: string[]) => visibleNav(new Set(codes)).map((n) => n.label);
    expect(labels(['page:access', 'page:dashboard', 'users:create'])).toEqual(['Dashboard', 'Users', 'Roles']);
    expect(labels(['users:create', 'roles:create'])).toEqual([]);
    expect(labels(['page:dashboard'])).toEqual(['Dashboard']);
  });

  it('lands on the first page, or the account page for someone with none', () => {
    expect(homePath(new Set(['page:access']))).toBe('/dashboard/users');
    expect(homePath(new Set(['page:access', 'page:dashboard']))).toBe('/dashboard/home');
    expect(homePath(new Set(['billing:view']))).toBe('/dashboard/account');
  });
});

describe('what a caller may call, by the server\'s route table', () => {
  it('needs one of the group\'s codes; any signed-in caller passes a token-only group', () => {
    const clerk = new Set(['billing:view', 'reservations:view']);
    expect(mayCall(clerk, 'billing.read')).toBe(true);
    expect(mayCall(clerk, 'billing.manage')).toBe(false);
    expect(mayCall(clerk, 'rooms.read')).toBe(true);
    expect(mayCall(clerk, 'reservations.manage')).toBe(false);
    expect(mayCall(clerk, 'settings.read')).toBe(true);
    expect(mayCall(clerk, 'settings.manage')).toBe(false);
  });
});

describe('permission groups for the role editor', () => {
  it('groups by area, keeps catalogue order, and puts location permissions apart from inventory', () => {
    const groups = groupPermissions(
      ['inventory:items:manage', 'page:pos', 'inventory:location:bar', 'roles:create', 'page:dashboard', 'something:new', 'housekeeping:manage', 'rooms:view'].map(
        (k, i) => perm(k, i),
      ),
    );
    expect(groups.map((g) => [g.id, g.permissions.map((p) => p.key)])).toEqual([
      ['pages', ['page:pos', 'page:dashboard']],
      ['access', ['roles:create']],
      ['rooms', ['housekeeping:manage', 'rooms:view']],
      ['locations', ['inventory:location:bar']],
      ['inventory', ['inventory:items:manage']],
      ['other', ['something:new']],
    ]);
  });
});
