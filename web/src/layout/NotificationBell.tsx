import { ActionIcon, Indicator, Popover, ScrollArea, Stack, Text, UnstyledButton } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { IconBell } from '@tabler/icons-react';
import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { api, tokens } from '../api';
import { NotificationSocket } from '../api/notifications';
import type { NotificationSummary } from '../api/types';

const EMPTY: NotificationSummary = { total_count: 0, items: [] };

/** The pending-work list: loaded once, then replaced by every message of the live socket. */
function usePendingWork(): NotificationSummary {
  const qc = useQueryClient();
  const q = useQuery({
    queryKey: ['notifications'],
    // Until the server offers the list, the bell simply stays empty.
    queryFn: () => api.get<NotificationSummary>('/notifications').catch(() => EMPTY),
    staleTime: 60_000,
  });
  useEffect(() => {
    const wsBase = `${window.location.protocol === 'https:' ? 'wss' : 'ws'}://${window.location.host}`;
    const socket = new NotificationSocket({
      wsBase,
      accessToken: () => tokens.access,
      deviceToken: () => tokens.device,
      onSummary: (s) => qc.setQueryData(['notifications'], s),
    });
    socket.start();
    return () => socket.stop();
  }, [qc]);
  return q.data ?? EMPTY;
}

export function NotificationBell() {
  const work = usePendingWork();
  const navigate = useNavigate();
  return (
    <Popover width={340} position="bottom-end" shadow="md" withArrow>
      <Popover.Target>
        <Indicator label={work.total_count} size={16} disabled={work.total_count === 0} color="red.9" offset={4}>
          <ActionIcon variant="subtle" size="lg" aria-label={`Pending work: ${work.total_count}`} color="gray">
            <IconBell size={20} />
          </ActionIcon>
        </Indicator>
      </Popover.Target>
      <Popover.Dropdown p="xs">
        <Text fw={600} size="sm" px="xs" pb={4}>
          Waiting for you
        </Text>
        {work.items.length === 0 ? (
          <Text size="sm" c="dimmed" px="xs" py="sm">
            Nothing is waiting for your approval.
          </Text>
        ) : (
          <ScrollArea.Autosize mah={360}>
            <Stack gap={2}>
              {work.items.map((it) => (
                <UnstyledButton key={`${it.type}-${it.id}`} p="xs" onClick={() => navigate(it.link_path)}>
                  <Text size="sm" fw={600}>
                    {it.title}
                  </Text>
                  <Text size="xs" c="dimmed">
                    {it.subtitle}
                  </Text>
                </UnstyledButton>
              ))}
            </Stack>
          </ScrollArea.Autosize>
        )}
      </Popover.Dropdown>
    </Popover>
  );
}
