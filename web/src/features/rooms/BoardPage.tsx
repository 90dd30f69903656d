// The room board: every room on a chosen day with its state and its stay, and
// what can be done from a tile (open the stay, change the room's status, see
// and add its housekeeping tasks).

import { Badge, Button, Group, Modal, Paper, SimpleGrid, Stack, Text, Title, UnstyledButton } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { mayCall } from '../../auth/access';
import { useSession } from '../../auth/session';
import { ListFrame, Money, SectionTabs, StatusBadge, statusLabel, useCan } from '../../components/common';
import { DateField } from '../../components/DateField';
import { useReturnFocus } from '../../components/returnFocus';
import { PageHeader } from '../../components/PageHeader';
import { dayText, hotelToday, wallClock } from '../../lib/stay';
import { useHotelZone } from '../settings/hotelZone';
import { ROOM_STATUSES, rooms, type BoardItem } from './api';
import { TaskModal, TaskRows } from './HousekeepingPage';
import { useRoomBoard, useTasks } from './queries';
import { RoomStatusModal } from './RoomsPages';
import { ROOM_STATUS_COLORS, ROOM_TABS } from './sections';
import { StayDialog } from './StayDialog';

/** The open work of each room: tasks neither completed nor cancelled. */
function useOpenTaskCounts(enabled: boolean): Record<string, number> {
  const tasks = useTasks({}, enabled);
  return useMemo(() => {
    const out: Record<string, number> = {};
    for (const t of tasks.data?.tasks ?? []) if (t.status === 'OPEN' || t.status === 'IN_PROGRESS') out[t.room_id] = (out[t.room_id] ?? 0) + 1;
    return out;
  }, [tasks.data]);
}

export function RoomBoardPage() {
  const zone = useHotelZone();
  const { permissions } = useSession();
  const housekeeping = mayCall(permissions, 'housekeeping');
  const [day, setDay] = useState(() => hotelToday(zone));
  const board = useRoomBoard(day);
  const openTasks = useOpenTaskCounts(housekeeping);
  const [filter, setFilter] = useState<string | null>(null);
  const [picked, setPicked] = useState<BoardItem | null>(null);
  const focus = useReturnFocus();
  const items = useMemo(() => board.data?.rooms ?? [], [board.data]);
  const counts = useMemo(() => {
    const c: Record<string, number> = {};
    for (const r of items) c[r.status] = (c[r.status] ?? 0) + 1;
    return c;
  }, [items]);
  const shown = filter ? items.filter((r) => r.status === filter) : items;
  const today = hotelToday(zone);

  return (
    <Stack gap="lg" maw={1400}>
      <PageHeader title="Room board" subtitle="Every room, its state, and who stays in it on the day chosen." />
      <SectionTabs tabs={ROOM_TABS} />
      <Group align="flex-end" gap="sm">
        <DateField label="Day" value={day} onChange={(d) => d && setDay(d)} w={150} />
        <Button variant="default" onClick={() => setDay(today)} disabled={day === today}>
          Today
        </Button>
      </Group>
      <Group gap="xs" role="group" aria-label="Show rooms by status">
        <Button size="xs" variant={filter === null ? 'filled' : 'default'} onClick={() => setFilter(null)} aria-pressed={filter === null}>
          All {items.length}
        </Button>
        {ROOM_STATUSES.map((s) => (
          <Button key={s} size="xs" variant={filter === s ? 'filled' : 'default'} onClick={() => setFilter(filter === s ? null : s)} aria-pressed={filter === s}>
            {statusLabel(s)} {counts[s] ?? 0}
          </Button>
        ))}
      </Group>
      <ListFrame query={board} empty={shown.length === 0} emptyText={items.length === 0 ? 'No rooms yet.' : 'No room has this status.'}>
        <SimpleGrid cols={{ base: 2, sm: 3, md: 4, lg: 6 }} spacing="sm">
          {shown.map((r) => (
            <RoomTile key={r.id} room={r} tasks={openTasks[r.id] ?? 0} zone={zone} onOpen={() => {
                focus.remember();
                setPicked(r);
              }} />
          ))}
        </SimpleGrid>
      </ListFrame>
      {picked && (
        <RoomDialog
          room={picked}
          housekeeping={housekeeping}
          onClose={() => {
            setPicked(null);
            focus.restore();
          }}
        />
      )}
    </Stack>
  );
}

function shortDay(iso: string, zone: string): string {
  return dayText(wallClock(iso, zone).date).slice(0, 5);
}

function RoomTile({ room: r, tasks, zone, onOpen }: { room: BoardItem; tasks: number; zone: string; onOpen: () => void }) {
  const res = r.current_reservation;
  const label = `Room ${r.room_number}, ${statusLabel(r.status)}${res ? `, ${res.guest?.name}` : ''}`;
  return (
    <UnstyledButton onClick={onOpen} aria-label={label} data-testid={`board-room-${r.room_number}`} data-status={r.status} style={{ display: 'block' }}>
      <Paper withBorder p="sm" radius="md" h="100%" style={{ borderLeft: `4px solid var(--mantine-color-${ROOM_STATUS_COLORS[r.status] ?? 'gray'}-7)` }}>
        <Group justify="space-between" wrap="nowrap" gap={4}>
          <Title order={2} size="h4">
            {r.room_number}
          </Title>
          <StatusBadge status={r.status} colors={ROOM_STATUS_COLORS} />
        </Group>
        <Text size="xs" c="dimmed">
          {r.room_type_name} · floor {r.floor}
        </Text>
        {res ? (
          <Stack gap={0} mt={6}>
            <Text size="sm" fw={500} truncate>
              {res.guest?.name}
            </Text>
            <Text size="xs" c="dimmed" data-testid="tile-dates">
              {shortDay(res.check_in, zone)} → {shortDay(res.check_out, zone)} · {statusLabel(res.status)}
            </Text>
          </Stack>
        ) : (
          <Text size="xs" mt={6} c="dimmed">
            Free · <Money value={r.base_rate} currency /> a night
          </Text>
        )}
        {tasks > 0 && (
          <Badge mt={6} size="sm" variant="outline" color="red" tt="none">
            {tasks} open task{tasks === 1 ? '' : 's'}
          </Badge>
        )}
      </Paper>
    </UnstyledButton>
  );
}

/** A tile opened: the stay, the room's tasks, and the status change. */
function RoomDialog({ room, housekeeping, onClose }: { room: BoardItem; housekeeping: boolean; onClose: () => void }) {
  const can = useCan();
  const qc = useQueryClient();
  const [changing, setChanging] = useState(false);
  const [addingTask, setAddingTask] = useState(false);
  // The status change writes the room's notes too, so it starts from the room as stored.
  const full = useQuery({ queryKey: ['rooms', 'one', room.id], queryFn: () => rooms.get(room.id), enabled: can.manageRooms });
  const tasks = useTasks({ room_id: room.id }, housekeeping);
  const refresh = () => {
    void qc.invalidateQueries({ queryKey: ['rooms'] });
    void qc.invalidateQueries({ queryKey: ['room-board'] });
  };
  if (changing && full.data) return <RoomStatusModal room={full.data} onClose={onClose} onSaved={refresh} />;
  if (addingTask) return <TaskModal roomId={room.id} onClose={onClose} />;
  const open = (tasks.data?.tasks ?? []).filter((t) => t.status === 'OPEN' || t.status === 'IN_PROGRESS');
  const body = (
    <>
      {housekeeping && open.length > 0 && (
        <Stack gap={4}>
          <Text fw={600} size="sm">
            Open tasks
          </Text>
          <TaskRows tasks={open} compact />
        </Stack>
      )}
      <Group gap="xs">
        {can.manageRooms && (
          <Button variant="default" size="xs" onClick={() => setChanging(true)} disabled={!full.data}>
            Change status
          </Button>
        )}
        {housekeeping && (
          <Button variant="default" size="xs" onClick={() => setAddingTask(true)}>
            Add task
          </Button>
        )}
      </Group>
    </>
  );
  if (room.current_reservation) {
    return (
      <StayDialog stay={room.current_reservation} roomNumber={room.room_number} onClose={onClose}>
        {body}
      </StayDialog>
    );
  }
  return <FreeRoomDialog room={room} onClose={onClose} body={body} />;
}

function FreeRoomDialog({ room, onClose, body }: { room: BoardItem; onClose: () => void; body: React.ReactNode }) {
  return (
    <ModalShell title={`Room ${room.room_number}`} onClose={onClose}>
      <Group gap="xs">
        <StatusBadge status={room.status} colors={ROOM_STATUS_COLORS} />
        <Text size="sm">
          {room.room_type_name} · no stay on this day
        </Text>
      </Group>
      {body}
    </ModalShell>
  );
}

function ModalShell({ title, onClose, children }: { title: string; onClose: () => void; children: React.ReactNode }) {
  return (
    <Modal opened onClose={onClose} title={title} centered>
      <Stack gap="sm">{children}</Stack>
    </Modal>
  );
}
