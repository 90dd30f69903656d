// Today: the front desk's day on one screen. Who arrives (approve and check
// in from the row), who leaves and what they still owe, who is in the house
// with their balances, which rooms wait for cleaning (one click marks one
// clean), and one search that finds a stay by guest, phone, room or booking.

import { Badge, Button, Card, Group, SimpleGrid, Stack, Text, TextInput, Title } from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueries, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconSearch } from '@tabler/icons-react';
import { useMemo, useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import { messageOf } from '../../api/client';
import { Money, StatusBadge, statusLabel, useCan } from '../../components/common';
import { useDocumentTitle } from '../../components/PageHeader';
import { ListState } from '../../components/QueryState';
import { addDays, dayText, hotelToday, stayText, wallClock } from '../../lib/stay';
import { billing } from '../billing/api';
import { guests } from '../guests/api';
import { useHotelZone } from '../settings/hotelZone';
import { reservations, type Reservation } from '../reservations/api';
import { ReservationRowActions, roomNumbers, useReservationAction, type Action } from '../reservations/ReservationsPages';
import { useInHouse } from '../reservations/queries';
import { RESERVATION_STATUS_COLORS } from '../reservations/sections';
import { rooms } from '../rooms/api';
import { useRoomBoard, useRoomCalendar } from '../rooms/queries';
import { ROOM_STATUS_COLORS } from '../rooms/sections';

/** The stays that arrive today (or were due earlier and have not come), from the calendar, loaded whole. */
function useArrivals(today: string) {
  const cal = useRoomCalendar(today, addDays(today, 1));
  const ids = useMemo(() => {
    const seen = new Set<string>();
    for (const room of cal.data?.rooms ?? [])
      for (const s of room.reservations) if ((s.status === 'PENDING' || s.status === 'CONFIRMED') && s.check_in.slice(0, 10) <= today) seen.add(s.id);
    return [...seen];
  }, [cal.data, today]);
  const loaded = useQueries({ queries: ids.map((id) => ({ queryKey: ['reservation', id], queryFn: () => reservations.get(id) })) });
  const rows = loaded.map((q) => q.data).filter((r): r is Reservation => r !== undefined && (r.status === 'PENDING' || r.status === 'CONFIRMED'));
  rows.sort((a, b) => a.check_in.localeCompare(b.check_in));
  return { query: cal, rows };
}

/** Each stay's bill balance, when the caller may read bills. */
function useBalances(ids: string[], enabled: boolean): Record<string, number | undefined> {
  const bills = useQueries({
    queries: ids.map((id) => ({ queryKey: ['bill', 'reservation', id], queryFn: () => billing.byReservation(id), enabled, retry: false })),
  });
  const out: Record<string, number | undefined> = {};
  ids.forEach((id, i) => (out[id] = bills[i]?.data?.balance));
  return out;
}

function Section({ title, count, children, testId }: { title: string; count?: number; children: ReactNode; testId: string }) {
  return (
    <Card withBorder padding="md" data-testid={testId} component="section" aria-labelledby={`${testId}-title`}>
      <Group justify="space-between" mb="sm">
        <Title order={2} size="h4" id={`${testId}-title`}>
          {title}
        </Title>
        {count !== undefined && (
          <Badge variant="outline" color="dark" tt="none" aria-label={`${count} in all`}>
            {count}
          </Badge>
        )}
      </Group>
      {children}
    </Card>
  );
}

function StayRow({ r, ask, balance, showBalance, extra }: { r: Reservation; ask: (a: Action, r: Reservation) => void; balance?: number; showBalance: boolean; extra?: ReactNode }) {
  const zone = useHotelZone();
  return (
    <Group justify="space-between" wrap="wrap" gap="xs" py={6} style={{ borderTop: '1px solid var(--mantine-color-gray-2)' }} data-testid={`today-stay-${r.id}`} data-rooms={roomNumbers(r)}>
      <div style={{ minWidth: 180, flex: 1 }}>
        <Group gap={6}>
          <Text fw={600}>{r.guest?.name}</Text>
          <StatusBadge status={r.status} colors={RESERVATION_STATUS_COLORS} />
          {!r.is_approved && r.status !== 'CHECKED_IN' && (
            <Text size="xs" c="dimmed">
              not approved
            </Text>
          )}
        </Group>
        <Text size="sm" c="dimmed">
          Room {roomNumbers(r)} · {stayText(r.check_in, zone)} → {stayText(r.check_out, zone)}
        </Text>
        {extra}
      </div>
      {showBalance && (
        <Stack gap={0} align="flex-end" miw={110}>
          <Text size="xs" c="dimmed">
            Balance
          </Text>
          {balance === undefined ? <Text size="sm">—</Text> : <Money value={balance} currency fw={700} c={balance > 0.004 ? 'red.9' : undefined} />}
        </Stack>
      )}
      <ReservationRowActions r={r} ask={ask} />
    </Group>
  );
}

export function TodayPage() {
  const zone = useHotelZone();
  const today = hotelToday(zone);
  const can = useCan();
  const { ask, modal } = useReservationAction();
  const arrivals = useArrivals(today);
  const inHouse = useInHouse();
  const board = useRoomBoard(today);
  const staying = inHouse.data?.reservations ?? [];
  const leaving = staying.filter((r) => wallClock(r.check_out, zone).date <= today);
  const balances = useBalances(
    staying.map((r) => r.id),
    can.viewBilling,
  );
  useDocumentTitle('Today');
  const toClean = (board.data?.rooms ?? []).filter((r) => r.status === 'DIRTY' || r.status === 'CLEANING');

  return (
    <Stack gap="lg" maw={1300}>
      <div>
        <Title order={1} size="h2">
          Today
        </Title>
        <Text c="dimmed" size="sm">
          {dayText(today)} at the hotel
        </Text>
      </div>
      <StaySearch />
      <SimpleGrid cols={{ base: 1, md: 2 }} spacing="lg">
        <Section title="Arrivals" count={arrivals.rows.length} testId="today-arrivals">
          <ListState query={arrivals.query} empty={arrivals.rows.length === 0} emptyText="Nobody else arrives today.">
            {arrivals.rows.map((r) => (
              <StayRow key={r.id} r={r} ask={ask} showBalance={false} />
            ))}
          </ListState>
        </Section>
        <Section title="Departures" count={leaving.length} testId="today-departures">
          <ListState query={inHouse} empty={leaving.length === 0} emptyText="Nobody else leaves today.">
            {leaving.map((r) => (
              <StayRow key={r.id} r={r} ask={ask} balance={balances[r.id]} showBalance={can.viewBilling} />
            ))}
          </ListState>
        </Section>
        <Section title="In the house" count={staying.length} testId="today-in-house">
          <ListState query={inHouse} empty={staying.length === 0} emptyText="Nobody is checked in.">
            {staying.map((r) => (
              <StayRow key={r.id} r={r} ask={ask} balance={balances[r.id]} showBalance={can.viewBilling} />
            ))}
          </ListState>
        </Section>
        <Section title="Rooms to clean" count={toClean.length} testId="today-to-clean">
          <ListState query={board} empty={toClean.length === 0} emptyText="Every room is clean.">
            {toClean.map((r) => (
              <CleanRow key={r.id} id={r.id} number={r.room_number} status={r.status} type={r.room_type_name} canMark={can.manageRooms} />
            ))}
          </ListState>
        </Section>
      </SimpleGrid>
      {modal}
    </Stack>
  );
}

function CleanRow({ id, number, status, type, canMark }: { id: string; number: string; status: string; type: string; canMark: boolean }) {
  const qc = useQueryClient();
  const mark = useMutation({
    mutationFn: async () => {
      // The status change writes the room's notes as well: keep them.
      const room = await rooms.get(id);
      return rooms.setStatus(id, { status: 'AVAILABLE', notes: room.notes ?? '' });
    },
    onSuccess: () => {
      notifications.show({ color: 'teal', message: `Room ${number} is clean and available.` });
      void qc.invalidateQueries({ queryKey: ['room-board'] });
      void qc.invalidateQueries({ queryKey: ['rooms'] });
    },
    onError: (err) => notifications.show({ color: 'red', message: messageOf(err) }),
  });
  return (
    <Group justify="space-between" py={6} style={{ borderTop: '1px solid var(--mantine-color-gray-2)' }} data-testid={`to-clean-${number}`}>
      <Group gap="sm">
        <Text fw={600}>Room {number}</Text>
        <StatusBadge status={status} colors={ROOM_STATUS_COLORS} />
        <Text size="sm" c="dimmed">
          {type}
        </Text>
      </Group>
      {canMark && (
        <Button size="xs" onClick={() => mark.mutate()} loading={mark.isPending} aria-label={`Mark room ${number} clean`}>
          Mark clean
        </Button>
      )}
    </Group>
  );
}

/** One box that finds a stay: by guest name, phone or NIC (the guest book), by room number or booking reference (the stays in and around the house). */
function StaySearch() {
  const [text, setText] = useState('');
  const [q] = useDebouncedValue(text.trim(), 250);
  const zone = useHotelZone();
  const today = hotelToday(zone);
  const near = useRoomCalendar(addDays(today, -30), addDays(today, 60), q.length >= 1);
  const found = useQuery({ queryKey: ['guests', 'search', q], queryFn: () => guests.list({ search: q, limit: 5 }), enabled: q.length >= 2 });
  const byRoom = useMemo(() => {
    if (!q) return [];
    const needle = q.toUpperCase();
    const out: Array<{ id: string; room: string; name: string; check_in: string; check_out: string; status: string }> = [];
    for (const room of near.data?.rooms ?? [])
      for (const s of room.reservations)
        if (room.room_number === needle || s.id.toUpperCase().startsWith(needle.replace(/^#/, '')) && needle.length >= 4)
          out.push({ id: s.id, room: room.room_number, name: s.guest.name, check_in: s.check_in, check_out: s.check_out, status: s.status });
    return out.slice(0, 10);
  }, [near.data, q]);
  return (
    <Card withBorder padding="md">
      <TextInput
        label="Find a stay"
        placeholder="Guest name, phone, room number or booking reference"
        leftSection={<IconSearch size={16} />}
        value={text}
        onChange={(e) => setText(e.currentTarget.value)}
        aria-describedby="stay-search-help"
      />
      <Text id="stay-search-help" size="xs" c="dimmed" mt={4}>
        Rooms and references look 30 days back and 60 days ahead.
      </Text>
      {q && (
        <Stack gap={4} mt="sm" data-testid="stay-search-results">
          {byRoom.map((s) => (
            <StayLink key={`${s.id}-${s.room}`} id={s.id} text={`Room ${s.room} · ${s.name} · ${dayText(s.check_in.slice(0, 10))} → ${dayText(s.check_out.slice(0, 10))} · ${statusLabel(s.status)}`} />
          ))}
          {(found.data?.guests ?? []).map((g) => (
            <GuestStays key={g.id} guestId={g.id} name={g.name} phone={g.phone ?? ''} />
          ))}
          {byRoom.length === 0 && q.length >= 2 && found.isSuccess && found.data.guests.length === 0 && (
            <Text size="sm" c="dimmed">
              Nothing found for “{q}”.
            </Text>
          )}
        </Stack>
      )}
    </Card>
  );
}

function StayLink({ id, text }: { id: string; text: string }) {
  const can = useCan();
  const to = can.viewBilling ? `/dashboard/billing/reservation/${id}` : `/dashboard/reservations/${id}/edit`;
  return (
    <Text component={Link} to={to} size="sm" c="blue.9" td="underline">
      {text}
    </Text>
  );
}

function GuestStays({ guestId, name, phone }: { guestId: string; name: string; phone: string }) {
  const zone = useHotelZone();
  const stays = useQuery({ queryKey: ['reservations', 'guest', guestId], queryFn: () => reservations.list({ guest_id: guestId, limit: 5 }) });
  const rows = stays.data?.reservations ?? [];
  return (
    <div>
      <Text size="sm" fw={600}>
        {name} · {phone}
      </Text>
      {rows.length === 0 && stays.isSuccess && (
        <Text size="xs" c="dimmed">
          No stays yet.
        </Text>
      )}
      {rows.map((r) => (
        <StayLink key={r.id} id={r.id} text={`Room ${roomNumbers(r)} · ${stayText(r.check_in, zone)} → ${stayText(r.check_out, zone)} · ${statusLabel(r.status)}`} />
      ))}
    </div>
  );
}
