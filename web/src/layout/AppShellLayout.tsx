import { AppShell, Avatar, Burger, Group, Menu, NavLink, Text, UnstyledButton } from '@mantine/core';
import { useDisclosure } from '@mantine/hooks';
import {
  IconBed,
  IconBuildingWarehouse,
  IconCoins,
  IconBuildingSkyscraper,
  IconToolsKitchen2,
  IconCashRegister,
  IconCalendarEvent,
  IconSun,
  IconReceipt,
  IconSettings,
  IconChevronDown,
  IconLayoutDashboard,
  IconLogout,
  IconShieldLock,
  IconUser,
  IconUsers,
} from '@tabler/icons-react';
import { memo, Suspense, useMemo, type ReactNode } from 'react';
import { NavLink as RouterNavLink, Outlet, useLocation, useNavigate } from 'react-router';
import { visibleNav } from '../auth/access';
import { FullPageLoader } from '../auth/guards';
import { useSession } from '../auth/session';
import { BANNER_HEIGHT, OfflineBanner, useConnection } from '../components/OfflineBanner';
import { useMe } from '../features/identity/queries';
import { HotelZoneGate } from '../features/settings/hotelZone';
import { useHotelName } from '../components/PageHeader';
import { NotificationBell } from './NotificationBell';

const ICONS: Record<string, ReactNode> = {
  '/dashboard/today': <IconSun size={18} />,
  '/dashboard/home': <IconLayoutDashboard size={18} />,
  '/dashboard/users': <IconUsers size={18} />,
  '/dashboard/roles': <IconShieldLock size={18} />,
  '/dashboard/reservations': <IconCalendarEvent size={18} />,
  '/dashboard/rooms': <IconBed size={18} />,
  '/dashboard/billing': <IconReceipt size={18} />,
  '/dashboard/settings': <IconSettings size={18} />,
  '/dashboard/pos': <IconCashRegister size={18} />,
  '/dashboard/menu': <IconToolsKitchen2 size={18} />,
  '/dashboard/inventory': <IconBuildingWarehouse size={18} />,
  '/dashboard/accounting': <IconCoins size={18} />,
  '/dashboard/account': <IconUser size={18} />,
};

function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0]!.toUpperCase())
    .join('');
}

/**
 * The bar across the top. Memoised, with the navigation's entries below: moving
 * between screens redraws only the entries whose highlight changes, not the
 * whole frame around the screen.
 */
const ShellHeader = memo(function ShellHeader({ opened, toggle }: { opened: boolean; toggle: () => void }) {
  const { claims, signOut } = useSession();
  const me = useMe();
  const navigate = useNavigate();
  const name = me.data?.name ?? claims?.email ?? '';
  const hotel = useHotelName();
  return (
    <AppShell.Header>
      <a href="#main-content" className="skip-link">
        Skip to main content
      </a>
      <OfflineBanner />
      <Group h={56} px="md" justify="space-between" wrap="nowrap">
        <Group gap="sm" wrap="nowrap">
          <Burger opened={opened} onClick={toggle} hiddenFrom="md" size="sm" aria-label="Menu" />
          <IconBuildingSkyscraper size={22} color="var(--mantine-color-teal-7)" />
          <Text fw={700} data-testid="hotel-name">
            {hotel}
          </Text>
        </Group>
        <Group gap="xs" wrap="nowrap">
          <NotificationBell />
          <Menu position="bottom-end" width={220}>
            <Menu.Target>
              <UnstyledButton data-testid="user-menu" aria-label="User menu">
                <Group gap={8} wrap="nowrap">
                  <Avatar size={30} radius="xl" color="teal">
                    {initials(name) || <IconUser size={16} />}
                  </Avatar>
                  <Text size="sm" fw={500} visibleFrom="sm" maw={180} truncate>
                    {name}
                  </Text>
                  <IconChevronDown size={14} />
                </Group>
              </UnstyledButton>
            </Menu.Target>
            <Menu.Dropdown>
              <Menu.Label>{claims?.email}</Menu.Label>
              <Menu.Item leftSection={<IconUser size={16} />} onClick={() => navigate('/dashboard/account')}>
                My account
              </Menu.Item>
              <Menu.Item
                leftSection={<IconLogout size={16} />}
                color="red"
                onClick={() => void signOut().then(() => navigate('/login', { replace: true }))}
              >
                Log out
              </Menu.Item>
            </Menu.Dropdown>
          </Menu>
        </Group>
      </Group>
    </AppShell.Header>
  );
});

const NavEntry = memo(function NavEntry({ path, label, active, onClick, mt }: { path: string; label: string; active: boolean; onClick: () => void; mt?: 'auto' }) {
  return (
    <NavLink component={RouterNavLink} to={path} label={label} leftSection={ICONS[path]} active={active} onClick={onClick} mt={mt} />
  );
});

export function AppShellLayout() {
  const [opened, { toggle, close }] = useDisclosure();
  const { permissions } = useSession();
  const { pathname } = useLocation();
  const nav = useMemo(() => visibleNav(permissions), [permissions]);
  const { offline } = useConnection();

  return (
    <AppShell
      header={{ height: offline ? 56 + BANNER_HEIGHT : 56 }}
      navbar={{ width: 232, breakpoint: 'md', collapsed: { mobile: !opened } }}
      padding="lg"
    >
      <ShellHeader opened={opened} toggle={toggle} />
      <AppShell.Navbar p="xs" aria-label="Main navigation">
        {nav.map((n) => (
          <NavEntry key={n.path} path={n.path} label={n.label} active={pathname.startsWith(n.path)} onClick={close} />
        ))}
        <NavEntry
          path="/dashboard/account"
          label="My account"
          active={pathname === '/dashboard/account' || pathname.startsWith('/dashboard/account/')}
          onClick={close}
          mt="auto"
        />
      </AppShell.Navbar>
      <AppShell.Main bg="var(--mantine-color-gray-0)" id="main-content" tabIndex={-1}>
        <HotelZoneGate>
          {/* A screen's code loads inside the shell, which stays in place meanwhile. */}
          <Suspense fallback={<FullPageLoader />}>
            <Outlet />
          </Suspense>
        </HotelZoneGate>
      </AppShell.Main>
    </AppShell>
  );
}
