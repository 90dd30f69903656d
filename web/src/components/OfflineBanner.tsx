import { Group, Loader, Text } from '@mantine/core';
import { IconWifiOff } from '@tabler/icons-react';
import { useSyncExternalStore } from 'react';
import { useLocation } from 'react-router';
import { api } from '../api';

export const BANNER_HEIGHT = 34;

export function useConnection() {
  return useSyncExternalStore(api.connection.subscribe, api.connection.snapshot);
}

/** The banner for screens outside the app shell; the shell shows its own inside its header. */
export function PublicOfflineBanner() {
  const { pathname } = useLocation();
  if (pathname.startsWith('/dashboard')) return null;
  return <OfflineBanner sticky />;
}

/** The banner across the top while the server cannot be reached. */
export function OfflineBanner({ sticky = false }: { sticky?: boolean }) {
  const { offline, since } = useConnection();
  if (!offline) return null;
  return (
    <Group
      role="alert"
      data-testid="offline-banner"
      justify="center"
      gap="xs"
      px="md"
      h={BANNER_HEIGHT}
      wrap="nowrap"
      style={{
        position: sticky ? 'sticky' : 'static',
        top: 0,
        zIndex: 1000,
        overflow: 'hidden',
        background: 'var(--mantine-color-red-7)',
        color: 'white',
      }}
    >
      <IconWifiOff size={18} />
      <Text size="sm" fw={600}>
        Connection lost
        {since ? ` since ${since.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })}` : ''} — nothing can be
        saved until it is back.
      </Text>
      <Loader size="xs" color="white" />
      <Text size="sm" visibleFrom="sm">
        Reconnecting…
      </Text>
    </Group>
  );
}
