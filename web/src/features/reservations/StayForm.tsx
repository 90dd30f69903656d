// The stay part shared by the reservation form and the walk-in: board basis,
// dates, the rooms with their proposed nightly rates and guests, and the
// totals, which follow every keystroke. A room conflict from the server is
// shown inside the rooms block, where the clerk chose them.

import {
  ActionIcon,
  Alert,
  Button,
  Card,
  Group,
  NativeSelect,
  NumberInput,
  SimpleGrid,
  Stack,
  Table,
  Text,
  TextInput,
} from '@mantine/core';
import { IconAlertCircle, IconInfoCircle, IconPlus, IconX } from '@tabler/icons-react';
import { useMemo } from 'react';
import { Money } from '../../components/common';
import { DateField } from '../../components/DateField';
import { addDays, apiStayTime, dayText, nights, nightsNote, proposeRate, roomTotal, stayInOrder, stayTotal, type WallClock } from '../../lib/stay';
import { BOOKING_LABELS, BOOKING_TYPES, type Room, type RoomType } from '../rooms/api';
import { useRoomCalendar } from '../rooms/queries';
import type { RoomInput } from './api';

export interface RoomLine {
  key: number;
  room_id: string;
  rate: number | string;
  /** True once the clerk typed a rate; it is then no longer re-proposed. */
  rateTouched: boolean;
  adults: number | string;
  children: number | string;
}

export interface StayValues {
  booking_type: string;
  check_in: WallClock;
  check_out: WallClock;
  rooms: RoomLine[];
}

let lineKey = 1;
export function newLine(): RoomLine {
  return { key: lineKey++, room_id: '', rate: '', rateTouched: false, adults: 1, children: 0 };
}

const num = (v: number | string, fallback = 0) => {
  const n = typeof v === 'number' ? v : Number(String(v).replace(/,/g, ''));
  return Number.isFinite(n) ? n : fallback;
};

/** The rate the form proposes for a line, from its room's type, the board basis and the adults. */
function proposed(line: RoomLine, bookingType: string, roomsById: Map<string, Room>, typesById: Map<string, RoomType>): number | null {
  const room = roomsById.get(line.room_id);
  const type = room ? typesById.get(room.room_type_id) : undefined;
  if (!type) return null;
  return proposeRate(type, bookingType, Math.max(1, num(line.adults, 1)));
}

/** Recomputes the proposed rates of untouched lines after a change of room, board or guests. */
export function withProposals(values: StayValues, roomList: Room[], types: RoomType[]): StayValues {
  const roomsById = new Map(roomList.map((r) => [r.id, r]));
  const typesById = new Map(types.map((t) => [t.id, t]));
  return {
    ...values,
    rooms: values.rooms.map((l) => {
      if (l.rateTouched) return l;
      const p = proposed(l, values.booking_type, roomsById, typesById);
      return p === null ? l : { ...l, rate: p };
    }),
  };
}

export function stayProblems(v: StayValues): string | null {
  if (!v.check_in.date || !v.check_out.date) return 'Enter the check-in and check-out dates';
  if (!stayInOrder(v.check_in, v.check_out)) return 'Check-out must be after check-in';
  if (v.rooms.length === 0 || v.rooms.some((r) => !r.room_id)) return 'Choose a room for every line';
  const ids = v.rooms.map((r) => r.room_id);
  if (new Set(ids).size !== ids.length) return 'The same room was chosen twice';
  if (v.rooms.some((r) => num(r.rate, -1) < 0 || String(r.rate).trim() === '')) return 'Enter a nightly rate for every room';
  return null;
}

export function roomInputs(v: StayValues): RoomInput[] {
  return v.rooms.map((l) => ({
    room_id: l.room_id,
    room_rate: num(l.rate),
    adults: Math.max(1, Math.trunc(num(l.adults, 1))),
    children: Math.max(0, Math.trunc(num(l.children))),
  }));
}

/**
 * The rooms another stay holds during the chosen dates, from the room calendar:
 * room ID → who holds it and when. The reservation being edited does not count.
 */
export function useBookedRooms(v: StayValues, excludeId?: string): Map<string, string> {
  const inOrder = stayInOrder(v.check_in, v.check_out);
  const first = v.check_in.date;
  // The calendar takes whole days and at most 90 of them; a longer stay is checked on its first 90.
  const last = inOrder ? (v.check_out.date > first ? v.check_out.date : addDays(first, 1)) : '';
  const capped = last && last > addDays(first, 90) ? addDays(first, 90) : last;
  const cal = useRoomCalendar(first, capped, inOrder);
  return useMemo(() => {
    const out = new Map<string, string>();
    if (!inOrder) return out;
    const from = apiStayTime(v.check_in);
    const to = apiStayTime(v.check_out);
    for (const room of cal.data?.rooms ?? [])
      for (const s of room.reservations) {
        if (s.id === excludeId || s.status === 'CHECKED_OUT') continue;
        // Wall-clock texts of one zone compare as times.
        if (s.check_in < to && s.check_out > from && !out.has(room.id))
          out.set(room.id, `${s.guest.name}, ${dayText(s.check_in.slice(0, 10))} to ${dayText(s.check_out.slice(0, 10))}`);
      }
    return out;
  }, [cal.data, inOrder, excludeId, v.check_in, v.check_out]);
}

export function StayFields({
  values,
  onChange,
  roomList,
  types,
  roomsError,
  autoFocusDates,
  booked = new Map<string, string>(),
}: {
  values: StayValues;
  /** Rooms held by other stays on the chosen dates, with who holds them. */
  booked?: Map<string, string>;
  onChange: (v: StayValues) => void;
  roomList: Room[];
  types: RoomType[];
  /** The server's word on the chosen rooms (a booking conflict). */
  roomsError?: string | null;
  autoFocusDates?: boolean;
}) {
  const typesById = useMemo(() => new Map(types.map((t) => [t.id, t])), [types]);
  const n = nights(values.check_in, values.check_out);
  const inOrder = stayInOrder(values.check_in, values.check_out);
  const priced = values.rooms.map((l) => ({ room_rate: num(l.rate) }));
  const total = inOrder ? stayTotal(n, priced) : 0;
  const note = inOrder ? nightsNote(values.check_in, values.check_out) : null;
  const set = (patch: Partial<StayValues>) => onChange(withProposals({ ...values, ...patch }, roomList, types));
  const setLine = (key: number, patch: Partial<RoomLine>) =>
    set({ rooms: values.rooms.map((l) => (l.key === key ? { ...l, ...patch } : l)) });
  const chosen = new Set(values.rooms.map((l) => l.room_id));

  return (
    <Stack gap="md">
      <SimpleGrid cols={{ base: 1, xs: 2, md: 5 }}>
        <NativeSelect
          label="Board"
          data={BOOKING_TYPES.map((b) => ({ value: b, label: `${b} · ${BOOKING_LABELS[b]}` }))}
          value={values.booking_type}
          onChange={(e) => set({ booking_type: e.currentTarget.value })}
        />
        <DateField
          label="Check-in date"
          value={values.check_in.date}
          onChange={(date) => set({ check_in: { ...values.check_in, date } })}
          data-autofocus={autoFocusDates || undefined}
        />
        <TextInput type="time" label="Check-in time" value={values.check_in.time} onChange={(e) => set({ check_in: { ...values.check_in, time: e.currentTarget.value } })} />
        <DateField
          label="Check-out date"
          value={values.check_out.date}
          onChange={(date) => set({ check_out: { ...values.check_out, date } })}
          error={values.check_out.date && values.check_in.date && !inOrder ? 'Must be after check-in' : undefined}
        />
        <TextInput type="time" label="Check-out time" value={values.check_out.time} onChange={(e) => set({ check_out: { ...values.check_out, time: e.currentTarget.value } })} />
      </SimpleGrid>

      <Card withBorder padding="sm" data-testid="stay-rooms">
        <Group justify="space-between" mb="xs">
          <Text fw={600}>Rooms</Text>
          <Text size="lg" fw={700} data-testid="stay-nights">
            {inOrder ? `${n} night${n === 1 ? '' : 's'}` : '—'}
          </Text>
        </Group>
        {note && (
          <Alert color="blue" icon={<IconInfoCircle size={18} />} mb="sm" data-testid="stay-nights-note">
            {note}
          </Alert>
        )}
        {roomsError && (
          <Alert color="red" icon={<IconAlertCircle size={18} />} mb="sm" role="alert" data-testid="rooms-error">
            {roomsError}
          </Alert>
        )}
        <Table.ScrollContainer minWidth={620}>
          <Table verticalSpacing={6}>
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Room</Table.Th>
                <Table.Th w={150}>Rate a night (LKR)</Table.Th>
                <Table.Th w={90}>Adults</Table.Th>
                <Table.Th w={90}>Children</Table.Th>
                <Table.Th w={130} ta="right">
                  Amount
                </Table.Th>
                <Table.Th w={40} />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {values.rooms.map((l, i) => {
                const room = roomList.find((r) => r.id === l.room_id);
                return (
                  <Table.Tr key={l.key}>
                    <Table.Td>
                      <NativeSelect
                        aria-label={`Room ${i + 1}`}
                        value={l.room_id}
                        onChange={(e) => setLine(l.key, { room_id: e.currentTarget.value })}
                        data={[
                          { value: '', label: 'Choose a room' },
                          ...roomList
                            .filter((r) => r.id === l.room_id || !chosen.has(r.id))
                            .map((r) => ({
                              value: r.id,
                              label: `${r.room_number} · ${typesById.get(r.room_type_id)?.name ?? ''}${booked.has(r.id) ? ' · booked' : ' · free'}${r.status === 'AVAILABLE' ? '' : ` (${r.status.toLowerCase().replace(/_/g, ' ')})`}`,
                            })),
                        ]}
                      />
                      {booked.has(l.room_id) && (
                        <Text size="xs" c="red.9" mt={4} role="alert" data-testid="room-booked">
                          Room {room?.room_number} is booked for these dates ({booked.get(l.room_id)})
                        </Text>
                      )}
                    </Table.Td>
                    <Table.Td>
                      <NumberInput
                        aria-label={`Rate of room ${i + 1}`}
                        min={0}
                        decimalScale={2}
                        thousandSeparator=","
                        hideControls
                        value={l.rate}
                        onChange={(v) => setLine(l.key, { rate: v, rateTouched: true })}
                      />
                    </Table.Td>
                    <Table.Td>
                      <NumberInput aria-label={`Adults in room ${i + 1}`} min={1} allowDecimal={false} value={l.adults} onChange={(v) => setLine(l.key, { adults: v })} />
                    </Table.Td>
                    <Table.Td>
                      <NumberInput aria-label={`Children in room ${i + 1}`} min={0} allowDecimal={false} value={l.children} onChange={(v) => setLine(l.key, { children: v })} />
                    </Table.Td>
                    <Table.Td ta="right">{inOrder && room ? <Money value={roomTotal(n, num(l.rate))} /> : '—'}</Table.Td>
                    <Table.Td>
                      {values.rooms.length > 1 && (
                        <ActionIcon variant="subtle" color="gray" aria-label={`Remove room ${i + 1}`} onClick={() => set({ rooms: values.rooms.filter((x) => x.key !== l.key) })}>
                          <IconX size={16} />
                        </ActionIcon>
                      )}
                    </Table.Td>
                  </Table.Tr>
                );
              })}
            </Table.Tbody>
          </Table>
        </Table.ScrollContainer>
        <Group justify="space-between" mt="xs">
          <Button variant="subtle" size="xs" leftSection={<IconPlus size={14} />} onClick={() => set({ rooms: [...values.rooms, newLine()] })}>
            Add another room
          </Button>
          <Text fw={700} size="lg" data-testid="stay-total">
            {inOrder ? `${n} night${n === 1 ? '' : 's'} · ` : ''}Total <Money value={total} currency />
          </Text>
        </Group>
      </Card>
    </Stack>
  );
}
