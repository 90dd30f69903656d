// A guest's profile: who they are, the stays still to come or under way, and
// the past stays, each with its bill's total and balance, so the desk can
// answer "has this guest stayed before, and do they owe anything?" at once.

import { Anchor, Card, Group, SimpleGrid, Stack, Table, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { Link, useParams } from 'react-router';
import { ApiError } from '../../api/client';
import { ListFrame, Money, StatusBadge, useCan } from '../../components/common';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { dayText, hotelToday, wallClock } from '../../lib/stay';
import { billing } from '../billing/api';
import { reservations, type Reservation } from '../reservations/api';
import { RESERVATION_STATUS_COLORS } from '../reservations/sections';
import { useHotelZone } from '../settings/hotelZone';
import { guests } from './api';

/** How many of a guest's stays the profile shows, newest first. */
const STAY_LIMIT = 100;

export function GuestProfilePage() {
  const { id = '' } = useParams();
  const zone = useHotelZone();
  const guest = useQuery({ queryKey: ['guests', 'one', id], queryFn: () => guests.get(id) });
  const stays = useQuery({
    queryKey: ['reservations', 'guest', id, 'profile'],
    queryFn: () => reservations.list({ guest_id: id, limit: STAY_LIMIT, order: 'latest' }),
  });
  const g = guest.data;
  const today = hotelToday(zone);
  const all = stays.data?.reservations ?? [];
  // A stay is past once it is checked out, cancelled, or its check-out day is behind us.
  const isPast = (r: Reservation) =>
    r.status === 'CHECKED_OUT' || r.status === 'CANCELLED' || (r.status !== 'CHECKED_IN' && wallClock(r.check_out, zone).date < today);
  const upcoming = all.filter((r) => !isPast(r)).reverse();
  const past = all.filter(isPast);

  return (
    <Stack gap="lg" maw={1100}>
      <ListFrame query={guest} empty={false} emptyText="">
        {g && (
          <>
            <PageHeader title={g.name} subtitle={g.phone ? `Guest profile · ${g.phone}` : 'Guest profile'} />
            <Card withBorder padding="sm">
              <SimpleGrid cols={{ base: 1, xs: 2, md: 4 }}>
                <Detail label="Mobile" value={g.phone} />
                <Detail label="NIC or passport" value={g.nic} />
                <Detail label="E-mail" value={g.email} />
                <Detail label="Nationality" value={g.nationality} />
              </SimpleGrid>
            </Card>
            <ListFrame query={stays} empty={false} emptyText="">
              <StayTable title="Current and coming stays" rows={upcoming} empty="No stay booked." testId="profile-upcoming" />
              <StayTable title="Past stays" rows={past} empty="No past stays." testId="profile-past" />
              {(stays.data?.total ?? 0) > STAY_LIMIT && (
                <Text size="sm" c="dimmed">
                  The newest {STAY_LIMIT} of {stays.data?.total} stays are shown.
                </Text>
              )}
            </ListFrame>
          </>
        )}
      </ListFrame>
    </Stack>
  );
}

function Detail({ label, value }: { label: string; value?: string | null }) {
  return (
    <div>
      <Text size="xs" c="dimmed">
        {label}
      </Text>
      <Text>{value || '—'}</Text>
    </div>
  );
}

function StayTable({ title, rows, empty, testId }: { title: string; rows: Reservation[]; empty: string; testId: string }) {
  const zone = useHotelZone();
  const can = useCan();
  return (
    <Card withBorder padding="sm" data-testid={testId}>
      <Title order={2} size="h5" mb="xs">
        {title}
      </Title>
      {rows.length === 0 ? (
        <Text c="dimmed" size="sm">
          {empty}
        </Text>
      ) : (
        <ListTable
          minWidth={640}
          headers={[{ label: 'Dates' }, { label: 'Rooms' }, { label: 'Status' }, { label: 'Stay total', align: 'right' }, { label: 'Bill', align: 'right' }]}
        >
          {rows.map((r) => (
            <Table.Tr key={r.id} data-testid={`profile-stay-${r.id}`}>
              <Table.Td style={{ whiteSpace: 'nowrap' }}>
                {can.manageReservations ? (
                  <Anchor component={Link} to={`/dashboard/reservations/${r.id}/edit`} size="sm">
                    {dayText(wallClock(r.check_in, zone).date)} → {dayText(wallClock(r.check_out, zone).date)}
                  </Anchor>
                ) : (
                  `${dayText(wallClock(r.check_in, zone).date)} → ${dayText(wallClock(r.check_out, zone).date)}`
                )}
              </Table.Td>
              <Table.Td>{(r.rooms ?? []).map((x) => x.room?.room_number ?? '?').join(', ') || '—'}</Table.Td>
              <Table.Td>
                <StatusBadge status={r.status} colors={RESERVATION_STATUS_COLORS} />
              </Table.Td>
              <Table.Td ta="right">
                <Money value={r.total_amount} />
              </Table.Td>
              <Table.Td ta="right">{can.viewBilling ? <StayBill reservationId={r.id} /> : '—'}</Table.Td>
            </Table.Tr>
          ))}
        </ListTable>
      )}
    </Card>
  );
}

/** The stay's open or latest bill: its number, total and what is still owed. */
function StayBill({ reservationId }: { reservationId: string }) {
  const bill = useQuery({
    queryKey: ['bill', 'reservation', reservationId],
    queryFn: () => billing.byReservation(reservationId),
    retry: (n, e) => !(e instanceof ApiError && e.status === 404) && n < 2,
  });
  if (bill.isPending) return <Text size="sm" c="dimmed">…</Text>;
  if (!bill.data) return <Text size="sm" c="dimmed">{bill.error instanceof ApiError && bill.error.status === 404 ? 'No bill' : 'Not loaded'}</Text>;
  const b = bill.data;
  return (
    <Group gap={6} justify="flex-end" wrap="nowrap">
      <Anchor component={Link} to={`/dashboard/billing/bills/${b.id}`} size="sm">
        {b.bill_number}
      </Anchor>
      <Text size="sm" span>
        <Money value={b.grand_total} />
      </Text>
      {b.balance > 0.004 && (
        <Text size="sm" c="red.9" fw={600} span data-testid="profile-balance">
          owes <Money value={b.balance} />
        </Text>
      )}
    </Group>
  );
}
