// Reservations: the list with its actions (approve, check in, check out,
// cancel, edit, the bill), the booking form with guest look-up or inline
// registration, the in-house list and the walk-in.

import {
  ActionIcon,
  Alert,
  Badge,
  Button,
  Card,
  Group,
  Menu,
  Modal,
  NativeSelect,
  NumberInput,
  SegmentedControl,
  SimpleGrid,
  Stack,
  Table,
  Text,
  TextInput,
  Textarea,
} from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { IconCheck, IconDots, IconDoorEnter, IconDoorExit, IconPencil, IconReceipt, IconSearch, IconUserCheck, IconX } from '@tabler/icons-react';
import { useState, type ReactNode } from 'react';
import { useNavigate, useParams } from 'react-router';
import { ApiError, messageOf } from '../../api/client';
import { ListFrame, Money, Pager, SectionTabs, StatusBadge, statusLabel, useCan, FilterCard } from '../../components/common';
import { DateField } from '../../components/DateField';
import { FormError } from '../../components/FormError';
import { useReturnFocus } from '../../components/returnFocus';
import { PageHeader } from '../../components/PageHeader';
import { ListState, ListTable } from '../../components/QueryState';
import { addDays, apiStayTime, dayText, hotelNow, hotelToday, lkr, nights, parseAmount, stayText, stayTotal, wallClock } from '../../lib/stay';
import { PAYMENT_METHODS, billing } from '../billing/api';
import { useReservationBill } from '../billing/queries';
import { guests, type Guest } from '../guests/api';
import { GuestFields, guestBody, useGuestForm } from '../guests/GuestsPage';
import { useGuestPick } from '../guests/queries';
import { useAllRooms, useRoomTypes } from '../rooms/queries';
import { useHotelZone } from '../settings/hotelZone';
import { RESERVATION_STATUSES, reservations, type Reservation } from './api';
import { useInHouse, useReservation, useReservationPage, useStayRefresh } from './queries';
import { RESERVATION_STATUS_COLORS, RESERVATION_TABS } from './sections';
import { StayFields, newLine, roomInputs, stayProblems, useBookedRooms, withProposals, type StayValues } from './StayForm';

const PAGE = 25;

export function roomNumbers(r: Reservation): string {
  return (r.rooms ?? []).map((x) => x.room?.room_number ?? '?').join(', ');
}

export type Action = 'approve' | 'check-in' | 'check-out' | 'cancel';

const ACTIONS: Record<Action, { title: string; confirm: string; color: string; run: (id: string) => Promise<Reservation>; done: string; text: (r: Reservation) => ReactNode }> = {
  approve: {
    title: 'Approve reservation',
    confirm: 'Approve',
    color: 'teal',
    run: reservations.approve,
    done: 'Reservation approved.',
    text: (r) => `Approve the booking of ${r.guest?.name ?? 'this guest'} for room ${roomNumbers(r)}?`,
  },
  'check-in': {
    title: 'Check in',
    confirm: 'Check in',
    color: 'blue',
    run: reservations.checkIn,
    done: 'Checked in. The bill is open.',
    text: (r) => `Check ${r.guest?.name ?? 'the guest'} in to room ${roomNumbers(r)}?`,
  },
  'check-out': {
    title: 'Check out',
    confirm: 'Check out',
    color: 'blue',
    run: reservations.checkOut,
    done: 'Checked out. The rooms are waiting for housekeeping.',
    text: (r) => `Check ${r.guest?.name ?? 'the guest'} out of room ${roomNumbers(r)}? The rooms are marked dirty. Settle the bill on the bill screen.`,
  },
  cancel: {
    title: 'Cancel reservation',
    confirm: 'Cancel reservation',
    color: 'red',
    run: reservations.cancel,
    done: 'Reservation cancelled.',
    text: (r) =>
      r.status === 'CHECKED_IN'
        ? `${r.guest?.name ?? 'The guest'} is checked in. Cancelling keeps the rooms' status and leaves the bill open.`
        : `Cancel the booking of ${r.guest?.name ?? 'this guest'} for room ${roomNumbers(r)}? Its open bill, if any, is voided.`,
  },
};

/** The hotel's day a stay begins, and whether that is after today. */
function arrival(r: Reservation, zone: string): { day: string; early: boolean } {
  const day = wallClock(r.check_in, zone).date;
  return { day, early: day > hotelToday(zone) };
}

function actionText(a: Action, r: Reservation, zone: string): ReactNode {
  if (a === 'check-in') {
    const { day, early } = arrival(r, zone);
    return (
      <>
        {early && (
          <Text span fw={700} display="block" mb={6} data-testid="early-check-in">
            This stay starts on {dayText(day)}, not today.{' '}
          </Text>
        )}
        Check {r.guest?.name ?? 'the guest'} in to room {roomNumbers(r)}? The rooms become occupied and the guest's bill opens with the room charges of{' '}
        <Money value={r.total_amount} currency fw={600} />.
      </>
    );
  }
  return ACTIONS[a].text(r);
}

/**
 * Runs one reservation action after the clerk confirms it; the confirm button
 * has the focus, so Enter does it. A check-out shows the bill's balance, takes
 * a payment there, and leaving a balance unpaid needs a second, deliberate
 * confirmation that names the amount.
 */
export function useReservationAction() {
  const [pending, setPending] = useState<{ action: Action; reservation: Reservation } | null>(null);
  const refresh = useStayRefresh();
  const navigate = useNavigate();
  const can = useCan();
  const zone = useHotelZone();
  const run = useMutation({
    mutationFn: ({ action, reservation }: { action: Action; reservation: Reservation }) => ACTIONS[action].run(reservation.id),
    onSuccess: (r, { action }) => {
      notifications.show({
        color: 'teal',
        message: ACTIONS[action].done,
        ...(action === 'check-out' ? { autoClose: 8000 } : {}),
      });
      setPending(null);
      refresh();
      if (action === 'check-out' && can.viewBilling) navigate(`/dashboard/billing/reservation/${r.id}`);
    },
  });
  const focus = useReturnFocus();
  const ask = (action: Action, reservation: Reservation) => {
    run.reset();
    focus.remember();
    setPending({ action, reservation });
  };
  const close = () => {
    setPending(null);
    focus.restore();
  };
  const modal =
    pending &&
    (pending.action === 'check-out' && can.viewBilling ? (
      <CheckOutModal reservation={pending.reservation} onClose={close} run={() => run.mutate(pending)} running={run.isPending} error={run.error ? messageOf(run.error) : null} />
    ) : (
      <Modal opened onClose={close} title={ACTIONS[pending.action].title} centered>
        <Stack>
          <Text size="sm">{actionText(pending.action, pending.reservation, zone)}</Text>
          <FormError error={run.error ? messageOf(run.error) : null} />
          <Group justify="flex-end">
            <Button variant="default" onClick={close}>
              Back
            </Button>
            <Button color={ACTIONS[pending.action].color} loading={run.isPending} onClick={() => run.mutate(pending)} data-autofocus>
              {ACTIONS[pending.action].confirm}
            </Button>
          </Group>
        </Stack>
      </Modal>
    ));
  return { ask, modal };
}

function CheckOutModal({ reservation: r, onClose, run, running, error }: { reservation: Reservation; onClose: () => void; run: () => void; running: boolean; error: string | null }) {
  const can = useCan();
  const bill = useReservationBill(r.id);
  const qc = useQueryClient();
  const [amount, setAmount] = useState<number | string>('');
  const [method, setMethod] = useState('CASH');
  const [leaving, setLeaving] = useState(false);
  const pay = useMutation({
    mutationFn: (a: number) => billing.addPayment(bill.data!.id, { amount: a, payment_method: method }),
    onSuccess: () => {
      setAmount('');
      void qc.invalidateQueries({ queryKey: ['bill'] });
    },
  });
  const balance = bill.data?.balance ?? 0;
  const open = bill.data?.status === 'OPEN';
  const owing = balance > 0.004;
  const typed = parseAmount(String(amount));
  return (
    <Modal opened onClose={onClose} title="Check out" centered>
      <Stack>
        <Text size="sm">
          Check {r.guest?.name ?? 'the guest'} out of room {roomNumbers(r)}? The rooms are marked dirty.
        </Text>
        <ListState query={bill} empty={false} emptyText="">
          <Group justify="space-between" data-testid="checkout-balance">
            <Text fw={600}>Balance due</Text>
            <Money value={balance} currency fw={700} c={owing ? 'red.9' : undefined} />
          </Group>
          {open && owing && can.manageBilling && !leaving && (
            <Group align="flex-end" gap="xs">
              <NumberInput label="Payment (LKR)" min={0} decimalScale={2} thousandSeparator="," hideControls value={amount} onChange={setAmount} w={150} />
              <NativeSelect label="Method" value={method} onChange={(e) => setMethod(e.currentTarget.value)} data={PAYMENT_METHODS.map((m) => ({ value: m, label: statusLabel(m) }))} />
              <Button variant="default" onClick={() => setAmount(balance)}>
                Whole balance
              </Button>
              <Button onClick={() => pay.mutate(typed)} loading={pay.isPending} disabled={!(typed > 0)}>
                Take payment
              </Button>
            </Group>
          )}
        </ListState>
        <FormError error={error ?? (pay.error ? messageOf(pay.error) : null)} />
        {leaving && (
          <Alert color="orange" variant="light" title="Leave a balance unpaid?">
            <Text size="sm">
              The guest leaves owing <Money value={balance} currency fw={700} />. The bill stays open with this balance.
            </Text>
          </Alert>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={leaving ? () => setLeaving(false) : onClose}>
            Back
          </Button>
          {owing && open && !leaving ? (
            <Button color="red" onClick={() => setLeaving(true)} disabled={!bill.data}>
              Check out without full payment…
            </Button>
          ) : (
            <Button color="blue.8" loading={running} onClick={run} disabled={!bill.data && !bill.error} data-autofocus>
              {leaving ? `Check out leaving ${lkr(balance)} unpaid` : 'Check out'}
            </Button>
          )}
        </Group>
      </Stack>
    </Modal>
  );
}

export function ReservationRowActions({ r, ask }: { r: Reservation; ask: (a: Action, r: Reservation) => void }) {
  const can = useCan();
  const navigate = useNavigate();
  const zone = useHotelZone();
  const open = r.status === 'PENDING' || r.status === 'CONFIRMED';
  // Check-in is the main action from the arrival day on; before it, the menu offers an early one.
  const early = arrival(r, zone).early;
  const label = `${r.guest?.name ?? ''} ${roomNumbers(r)}`.trim();
  return (
    <Group gap={4} wrap="nowrap" justify="flex-end">
      {can.manageReservations && open && !early && (
        <Button size="xs" leftSection={<IconDoorEnter size={14} />} onClick={() => ask('check-in', r)} aria-label={`Check in ${label}`}>
          Check in
        </Button>
      )}
      {can.manageReservations && r.status === 'CHECKED_IN' && (
        <Button size="xs" variant="light" leftSection={<IconDoorExit size={14} />} onClick={() => ask('check-out', r)} aria-label={`Check out ${label}`}>
          Check out
        </Button>
      )}
      <Menu position="bottom-end">
        <Menu.Target>
          <ActionIcon variant="subtle" color="gray" aria-label={`More for ${label}`}>
            <IconDots size={18} />
          </ActionIcon>
        </Menu.Target>
        <Menu.Dropdown>
          {can.approve && !r.is_approved && (
            <Menu.Item leftSection={<IconCheck size={16} />} onClick={() => ask('approve', r)}>
              Approve
            </Menu.Item>
          )}
          {can.manageReservations && open && early && (
            <Menu.Item leftSection={<IconDoorEnter size={16} />} onClick={() => ask('check-in', r)}>
              Check in early…
            </Menu.Item>
          )}
          {can.manageReservations && open && (
            <Menu.Item leftSection={<IconPencil size={16} />} onClick={() => navigate(`/dashboard/reservations/${r.id}/edit`)}>
              Edit
            </Menu.Item>
          )}
          {can.viewBilling && (
            <Menu.Item leftSection={<IconReceipt size={16} />} onClick={() => navigate(`/dashboard/billing/reservation/${r.id}`)}>
              Bill
            </Menu.Item>
          )}
          {can.manageReservations && r.status !== 'CHECKED_OUT' && r.status !== 'CANCELLED' && (
            <Menu.Item color="red" leftSection={<IconX size={16} />} onClick={() => ask('cancel', r)}>
              Cancel reservation
            </Menu.Item>
          )}
        </Menu.Dropdown>
      </Menu>
    </Group>
  );
}

function ReservationTable({ rows, ask }: { rows: Reservation[]; ask: (a: Action, r: Reservation) => void }) {
  const zone = useHotelZone();
  return (
    <ListTable
      minWidth={1000}
      headers={[{ label: 'Guest' }, { label: 'Rooms' }, { label: 'Stay' }, { label: 'Board' }, { label: 'Total' }, { label: 'Status' }, { label: '', w: 200 }]}
    >
      {rows.map((r) => {
        const n = nights(wallClock(r.check_in, zone), wallClock(r.check_out, zone));
        return (
          <Table.Tr key={r.id} data-testid={`reservation-${r.id}`} data-rooms={roomNumbers(r)}>
            <Table.Td>
              <Text fw={500}>{r.guest?.name}</Text>
              <Text size="sm" c="dimmed">
                {r.guest?.phone}
              </Text>
            </Table.Td>
            <Table.Td fw={600} style={{ whiteSpace: 'nowrap' }}>
              {roomNumbers(r)}
            </Table.Td>
            <Table.Td>
              <Text size="sm" style={{ whiteSpace: 'nowrap' }}>
                {stayText(r.check_in, zone)}
              </Text>
              <Text size="sm" c="dimmed" style={{ whiteSpace: 'nowrap' }}>
                → {stayText(r.check_out, zone)} · {n} night{n === 1 ? '' : 's'}
              </Text>
            </Table.Td>
            <Table.Td>{r.booking_type}</Table.Td>
            <Table.Td>
              <Money value={r.total_amount} />
            </Table.Td>
            <Table.Td miw={120}>
              <Stack gap={4} align="flex-start">
                <StatusBadge status={r.status} colors={RESERVATION_STATUS_COLORS} testId="reservation-status" />
                {r.is_approved && (
                  <Badge size="sm" color="teal" variant="outline" tt="none">
                    Approved
                  </Badge>
                )}
              </Stack>
            </Table.Td>
            <Table.Td>
              <ReservationRowActions r={r} ask={ask} />
            </Table.Td>
          </Table.Tr>
        );
      })}
    </ListTable>
  );
}

/**
 * The bookings: upcoming ones from today, earliest arrival first, or past ones,
 * latest first; searched by guest, phone, room or reference and narrowed by
 * arrival days.
 */
export function ReservationListPage() {
  const zone = useHotelZone();
  const today = hotelToday(zone);
  const [when, setWhen] = useState<'upcoming' | 'past'>('upcoming');
  const [status, setStatus] = useState('');
  const [text, setText] = useState('');
  const [search] = useDebouncedValue(text.trim(), 300);
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [page, setPage] = useState(1);
  const yesterday = addDays(today, -1);
  const filter =
    when === 'upcoming'
      ? { status, search, arrival_from: from && from > today ? from : today, arrival_to: to, order: 'arrival' as const }
      : { status, search, arrival_from: from, arrival_to: to && to < yesterday ? to : yesterday, order: 'latest' as const };
  const list = useReservationPage(filter, page, PAGE);
  const { ask, modal } = useReservationAction();
  const rows = list.data?.reservations ?? [];
  const reset = <T,>(set: (v: T) => void) => (v: T) => {
    set(v);
    setPage(1);
  };
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader title="Reservations" subtitle={when === 'upcoming' ? 'Arrivals from today, soonest first.' : 'Stays that began before today, latest first.'} />
      <SectionTabs tabs={RESERVATION_TABS} />
      <FilterCard
        filters={
          <>
            <SegmentedControl
              aria-label="Which stays"
              value={when}
              onChange={(v) => reset(setWhen)(v as 'upcoming' | 'past')}
              data={[
                { value: 'upcoming', label: 'Upcoming' },
                { value: 'past', label: 'Past' },
              ]}
            />
            <TextInput
              label="Search"
              placeholder="Guest, phone, room or reference"
              leftSection={<IconSearch size={16} />}
              value={text}
              onChange={(e) => reset(setText)(e.currentTarget.value)}
              w={260}
            />
            <DateField label="Arrival from" value={from} onChange={reset(setFrom)} w={140} />
            <DateField label="Arrival to" value={to} onChange={reset(setTo)} w={140} />
            <NativeSelect
              label="Status"
              value={status}
              onChange={(e) => reset(setStatus)(e.currentTarget.value)}
              data={[{ value: '', label: 'Every status' }, ...RESERVATION_STATUSES.map((s) => ({ value: s, label: statusLabel(s) }))]}
              w={170}
            />
          </>
        }
      >
        <ListFrame query={list} empty={rows.length === 0} emptyText={search ? `No reservation matches “${search}”.` : 'No reservations.'}>
          <ReservationTable rows={rows} ask={ask} />
          <Pager total={list.data?.total ?? 0} page={page} pageSize={PAGE} onChange={setPage} />
        </ListFrame>
      </FilterCard>
      {modal}
    </Stack>
  );
}

export function InHousePage() {
  const list = useInHouse();
  const { ask, modal } = useReservationAction();
  const rows = list.data?.reservations ?? [];
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader title="Reservations" subtitle="Guests in the hotel now, earliest check-out first." />
      <SectionTabs tabs={RESERVATION_TABS} />
      <Card withBorder padding="sm">
        <ListFrame query={list} empty={rows.length === 0} emptyText="Nobody is checked in.">
          <ReservationTable rows={rows} ask={ask} />
        </ListFrame>
      </Card>
      {modal}
    </Stack>
  );
}

function defaultStay(zone: string): StayValues {
  const today = hotelToday(zone);
  return {
    booking_type: 'RO',
    check_in: { date: today, time: '14:00' },
    check_out: { date: addDays(today, 1), time: '12:00' },
    rooms: [newLine()],
  };
}

/** A booking conflict belongs next to the rooms; anything else below the form. */
function splitError(err: unknown): { rooms: string | null; form: string | null } {
  if (!err) return { rooms: null, form: null };
  const text = messageOf(err);
  if (err instanceof ApiError && err.status === 409 && /already booked/.test(text)) return { rooms: text, form: null };
  return { rooms: null, form: text };
}

/** The guest of a booking: found by mobile, searched by name, or registered here. */
function GuestChooser({ guest, onGuest, newGuestForm, creating, setCreating }: {
  guest: Guest | null;
  onGuest: (g: Guest | null) => void;
  newGuestForm: ReturnType<typeof useGuestForm>;
  creating: boolean;
  setCreating: (b: boolean) => void;
}) {
  const [phone, setPhone] = useState('');
  const [search, setSearch] = useState('');
  const [debounced] = useDebouncedValue(search.trim(), 250);
  const found = useGuestPick(debounced);
  const lookup = useMutation({
    mutationFn: (p: string) => guests.byPhone(p),
    onSuccess: (g) => {
      onGuest(g);
      setCreating(false);
    },
    onError: (err) => {
      if (err instanceof ApiError && err.status === 404) {
        onGuest(null);
        setCreating(true);
        newGuestForm.setFieldValue('phone', phone.trim());
      }
    },
  });
  const doLookup = () => phone.trim() && lookup.mutate(phone.trim());

  if (guest) {
    return (
      <Card withBorder padding="sm" data-testid="chosen-guest">
        <Group justify="space-between">
          <div>
            <Text fw={600}>{guest.name}</Text>
            <Text size="sm" c="dimmed">
              {[guest.phone, guest.nic, guest.email].filter(Boolean).join(' · ')}
            </Text>
          </div>
          <Button variant="subtle" size="xs" onClick={() => onGuest(null)}>
            Change guest
          </Button>
        </Group>
      </Card>
    );
  }
  return (
    <Stack gap="sm">
      <SimpleGrid cols={{ base: 1, sm: 2 }}>
        <Group gap="xs" align="flex-end" wrap="nowrap">
          <TextInput
            label="Guest mobile"
            placeholder="Type the mobile and press Enter"
            value={phone}
            onChange={(e) => setPhone(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                doLookup();
              }
            }}
            style={{ flex: 1 }}
            autoFocus
          />
          <Button variant="default" onClick={doLookup} loading={lookup.isPending}>
            Find
          </Button>
        </Group>
        <TextInput label="Or search by name or NIC" leftSection={<IconSearch size={16} />} value={search} onChange={(e) => setSearch(e.currentTarget.value)} />
      </SimpleGrid>
      {lookup.error && !(lookup.error instanceof ApiError && lookup.error.status === 404) && <FormError error={messageOf(lookup.error)} />}
      {debounced.length >= 2 && (found.data?.guests.length ?? 0) > 0 && (
        <Card withBorder padding={0}>
          {found.data!.guests.map((g) => (
            <Button key={g.id} variant="subtle" color="dark" fullWidth justify="flex-start" onClick={() => onGuest(g)} leftSection={<IconUserCheck size={16} />}>
              {g.name} · {g.phone}
              {g.nic ? ` · ${g.nic}` : ''}
            </Button>
          ))}
        </Card>
      )}
      {creating ? (
        <Card withBorder padding="sm">
          <Text fw={600} mb="xs">
            New guest
          </Text>
          <Stack>
            <GuestFields form={newGuestForm} editing={false} />
          </Stack>
        </Card>
      ) : (
        <Button variant="subtle" size="xs" w="fit-content" onClick={() => setCreating(true)}>
          Register a new guest
        </Button>
      )}
    </Stack>
  );
}

/** The stay of a saved reservation as the form edits it; its rates stay as booked. */
function stayOf(r: Reservation, zone: string): StayValues {
  return {
    booking_type: r.booking_type,
    check_in: wallClock(r.check_in, zone),
    check_out: wallClock(r.check_out, zone),
    rooms: (r.rooms ?? []).map((x) => ({ ...newLine(), room_id: x.room_id, rate: x.room_rate, rateTouched: true, adults: x.adults, children: x.children })),
  };
}

/** A new booking, or the edit of the one in the address once it has loaded. */
export function ReservationFormPage() {
  const { id } = useParams();
  const existing = useReservation(id);
  if (id === undefined) return <ReservationForm />;
  if (!existing.data) {
    return (
      <Stack gap="lg" maw={1100}>
        <PageHeader title="Edit reservation" subtitle="Saving withdraws the approval." />
        <ListState query={existing} empty={false} emptyText="">
          {null}
        </ListState>
      </Stack>
    );
  }
  if (existing.data.status !== 'PENDING' && existing.data.status !== 'CONFIRMED') {
    return (
      <Stack maw={900}>
        <PageHeader title="Edit reservation" />
        <Alert color="orange">Only pending or confirmed reservations can be edited; this one is {statusLabel(existing.data.status).toLowerCase()}.</Alert>
      </Stack>
    );
  }
  // Keyed by the reservation: the form starts from what was loaded, and a
  // reload of the reservation never overwrites what is being typed.
  return <ReservationForm key={id} existing={existing.data} />;
}

function ReservationForm({ existing }: { existing?: Reservation }) {
  const editing = existing !== undefined;
  const roomList = useAllRooms();
  const types = useRoomTypes(true);
  const [guest, setGuest] = useState<Guest | null>(existing?.guest ?? null);
  const [creating, setCreating] = useState(false);
  const newGuest = useGuestForm(null);
  const zone = useHotelZone();
  const [stay, setStay] = useState<StayValues>(() => (existing ? stayOf(existing, zone) : defaultStay(zone)));
  const [notes, setNotes] = useState(existing?.notes ?? '');
  const [problem, setProblem] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const navigate = useNavigate();
  const refresh = useStayRefresh();

  const save = useMutation({
    mutationFn: async () => {
      let g = guest;
      if (!g) {
        g = await guests.create(guestBody(newGuest.values));
        setGuest(g);
        setCreating(false);
      }
      const body = {
        guest_id: g.id,
        booking_type: stay.booking_type,
        check_in: apiStayTime(stay.check_in),
        check_out: apiStayTime(stay.check_out),
        notes: notes.trim(),
        rooms: roomInputs(stay),
      };
      return existing ? reservations.update(existing.id, body) : reservations.create(body);
    },
    onSuccess: (r) => {
      notifications.show({ color: 'teal', message: editing ? 'Reservation saved. It needs approval again.' : `Reservation for room ${roomNumbers(r)} made.` });
      refresh();
      navigate('/dashboard/reservations/list');
    },
    onSettled: () => setConfirming(false),
  });

  const submit = () => {
    setProblem(null);
    if (!guest) {
      if (!creating) return setProblem('Find the guest by mobile, pick one from the search, or register a new guest');
      if (newGuest.validate().hasErrors) return;
    }
    const p = stayProblems(stay);
    if (p) return setProblem(p);
    if (editing) setConfirming(true);
    else save.mutate();
  };
  const errors = splitError(save.error);
  const rooms = (roomList.data?.rooms ?? []).filter((r) => r.is_active);
  const total = roomInputs(stay).length;
  const booked = useBookedRooms(stay, existing?.id);

  return (
    <Stack gap="lg" maw={1100}>
      <PageHeader title={editing ? 'Edit reservation' : 'Reservations'} subtitle={editing ? 'Saving withdraws the approval.' : 'Book rooms for a guest.'} />
      {!editing && <SectionTabs tabs={RESERVATION_TABS} />}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <Stack gap="lg">
          <Card withBorder>
            <Text fw={600} mb="sm">
              Guest
            </Text>
            <GuestChooser guest={guest} onGuest={setGuest} newGuestForm={newGuest} creating={creating} setCreating={setCreating} />
          </Card>
          <Card withBorder>
            <StayFields values={stay} onChange={setStay} roomList={rooms} types={types.data?.room_types ?? []} roomsError={errors.rooms} booked={booked} />
            <Textarea label="Notes" mt="md" autosize minRows={2} value={notes} onChange={(e) => setNotes(e.currentTarget.value)} />
          </Card>
          <FormError error={problem ?? errors.form} />
          <Group justify="flex-end">
            <Button variant="default" onClick={() => navigate(-1)}>
              Cancel
            </Button>
            <Button type="submit" loading={save.isPending} disabled={total === 0}>
              {editing ? 'Save changes' : 'Make reservation'}
            </Button>
          </Group>
        </Stack>
      </form>
      <Modal opened={confirming} onClose={() => setConfirming(false)} title="Save changes" centered>
        <Stack>
          <Text size="sm">
            The stay becomes {stayText(apiStayTime(stay.check_in), zone)} → {stayText(apiStayTime(stay.check_out), zone)}, total{' '}
            <Money value={stayTotal(nights(stay.check_in, stay.check_out), roomInputs(stay))} currency fw={600} /> (was{' '}
            <Money value={existing?.total_amount} currency />
            ). The reservation will need approval again.
          </Text>
          <Group justify="flex-end">
            <Button variant="default" onClick={() => setConfirming(false)}>
              Back
            </Button>
            <Button onClick={() => save.mutate()} loading={save.isPending} data-autofocus>
              Save changes
            </Button>
          </Group>
        </Stack>
      </Modal>
    </Stack>
  );
}

export function WalkInPage() {
  const can = useCan();
  const roomList = useAllRooms();
  const types = useRoomTypes(true);
  const guestForm = useGuestForm(null);
  const zone = useHotelZone();
  const [stay, setStay] = useState<StayValues>(() => {
    const now = hotelNow(zone);
    return { ...defaultStay(zone), check_in: now, check_out: { date: addDays(now.date, 1), time: '12:00' } };
  });
  const [notes, setNotes] = useState('');
  const [advance, setAdvance] = useState<number | string>('');
  const [method, setMethod] = useState('CASH');
  const [problem, setProblem] = useState<string | null>(null);
  const navigate = useNavigate();
  const refresh = useStayRefresh();
  const booked = useBookedRooms(stay);
  // Every room, marked free or booked for the dates chosen (and with its state when not available).
  const rooms = (roomList.data?.rooms ?? []).filter((r) => r.is_active);

  const save = useMutation({
    mutationFn: () => {
      const g = guestBody(guestForm.values);
      const amount = parseAmount(String(advance));
      return reservations.walkIn({
        guest_name: g.name,
        guest_phone: g.phone,
        guest_nic: g.nic,
        guest_email: g.email,
        booking_type: stay.booking_type,
        check_in: apiStayTime(stay.check_in),
        check_out: apiStayTime(stay.check_out),
        notes: notes.trim(),
        rooms: roomInputs(stay),
        // The server records the advance on the reservation's bill, for a
        // guest checked in now as for a stay that starts later.
        ...(amount > 0 ? { advance_payment: { amount, method } } : {}),
      });
    },
    onSuccess: (r) => {
      refresh();
      notifications.show({
        color: 'teal',
        message: r.status === 'CHECKED_IN' ? `${r.guest?.name} is checked in to room ${roomNumbers(r)}.` : `Booked room ${roomNumbers(r)} for ${r.guest?.name}; check in when they arrive.`,
      });
      navigate(can.viewBilling ? `/dashboard/billing/reservation/${r.id}` : '/dashboard/reservations/list');
    },
  });
  const submit = () => {
    setProblem(null);
    if (guestForm.validate().hasErrors) return;
    const p = stayProblems(stay);
    if (p) return setProblem(p);
    const a = String(advance).trim() === '' ? 0 : parseAmount(String(advance));
    if (Number.isNaN(a) || a < 0) return setProblem('The advance must be an amount of 0 or more');
    save.mutate();
  };
  const errors = splitError(save.error);
  return (
    <Stack gap="lg" maw={1100}>
      <PageHeader title="Reservations" subtitle="Register a guest who arrives without a booking and give them a room." />
      <SectionTabs tabs={RESERVATION_TABS} />
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <Stack gap="lg">
          <Card withBorder>
            <Text fw={600} mb="sm">
              Guest
            </Text>
            <Text size="xs" c="dimmed" mb="sm">
              A guest already registered with this mobile is booked as registered.
            </Text>
            <Stack>
              <GuestFields form={guestForm} editing={false} />
            </Stack>
          </Card>
          <Card withBorder>
            <StayFields
              values={stay}
              onChange={(v) => setStay(withProposals(v, rooms, types.data?.room_types ?? []))}
              roomList={rooms}
              types={types.data?.room_types ?? []}
              roomsError={errors.rooms}
              booked={booked}
            />
            <Textarea label="Notes" mt="md" autosize minRows={2} value={notes} onChange={(e) => setNotes(e.currentTarget.value)} />
          </Card>
          <Card withBorder>
            <Text fw={600} mb="sm">
              Advance payment
            </Text>
            <Group align="flex-end">
              <NumberInput label="Amount (LKR)" min={0} decimalScale={2} thousandSeparator="," hideControls value={advance} onChange={setAdvance} w={200} />
              <SegmentedControl value={method} onChange={setMethod} data={PAYMENT_METHODS.map((m) => ({ value: m, label: statusLabel(m) }))} aria-label="Payment method" />
            </Group>
            <Text size="xs" c="dimmed" mt={6}>
              Recorded as a payment on the guest's bill.
            </Text>
          </Card>
          <FormError error={problem ?? errors.form} />
          <Group justify="flex-end">
            <Button type="submit" loading={save.isPending}>
              Register walk-in
            </Button>
          </Group>
        </Stack>
      </form>
    </Stack>
  );
}
