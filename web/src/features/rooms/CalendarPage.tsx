// The room calendar (tape chart): rooms down the side, the hotel's days across,
// each stay a bar from its check-in day to the day before its check-out day,
// coloured by status; a stay not yet approved is striped. A bar opens the stay.

import { Box, Button, Card, Group, ScrollArea, Stack, Text, UnstyledButton } from '@mantine/core';
import { useState } from 'react';
import { ListFrame, SectionTabs, statusLabel } from '../../components/common';
import { DateField } from '../../components/DateField';
import { useReturnFocus } from '../../components/returnFocus';
import { PageHeader } from '../../components/PageHeader';
import { addDays, dayText, hotelToday } from '../../lib/stay';
import { useHotelZone } from '../settings/hotelZone';
import type { CalendarRoom, CalendarStay } from './api';
import { useRoomCalendar } from './queries';
import { ROOM_TABS } from './sections';
import { StayDialog } from './StayDialog';

// Bar colours: dark enough for white text (at least 4.5:1).
const BAR: Record<string, string> = {
  PENDING: '#8a5300',
  CONFIRMED: '#0b6e99',
  CHECKED_IN: '#1c5fb8',
  CHECKED_OUT: '#5c636a',
};

const DAY_W = 44;
const ROOM_W = 92;

function daysBetween(a: string, b: string): number {
  return Math.round((Date.parse(`${b}T00:00:00Z`) - Date.parse(`${a}T00:00:00Z`)) / 86_400_000);
}

const WEEKDAY = new Intl.DateTimeFormat('en-GB', { weekday: 'short', timeZone: 'UTC' });

/** Where a stay's bar lies among the shown days: first column and width, clipped to the range. */
export function barSpan(stay: Pick<CalendarStay, 'check_in' | 'check_out'>, first: string, days: number): { start: number; width: number } | null {
  const inDay = stay.check_in.slice(0, 10);
  const outDay = stay.check_out.slice(0, 10);
  // The nights: check-in day up to the day before check-out; a same-day stay holds its one day.
  const from = daysBetween(first, inDay);
  const to = Math.max(daysBetween(first, outDay), from + 1);
  const start = Math.max(from, 0);
  const end = Math.min(to, days);
  if (end <= start) return null;
  return { start, width: end - start };
}

export function RoomCalendarPage() {
  const zone = useHotelZone();
  const today = hotelToday(zone);
  const [first, setFirst] = useState(today);
  const [last, setLast] = useState(addDays(today, 13));
  const cal = useRoomCalendar(first, last);
  const [picked, setPicked] = useState<{ stay: CalendarStay; room: CalendarRoom } | null>(null);
  const focus = useReturnFocus();
  const days = first && last ? Math.max(daysBetween(first, last) + 1, 0) : 0;
  const shown = cal.data?.rooms ?? [];
  const dayList = Array.from({ length: shown.length ? days : 0 }, (_, i) => addDays(first, i));
  const move = (n: number) => {
    setFirst(addDays(first, n));
    setLast(addDays(last, n));
  };

  return (
    <Stack gap="lg" maw={1400}>
      <PageHeader title="Room calendar" subtitle="Every room's stays over the days chosen (up to 90 days)." />
      <SectionTabs tabs={ROOM_TABS} />
      <Group align="flex-end" gap="sm">
        <DateField label="From" value={first} onChange={setFirst} w={150} />
        <DateField label="To" value={last} onChange={setLast} w={150} />
        <Button variant="default" onClick={() => move(-7)}>
          Week earlier
        </Button>
        <Button variant="default" onClick={() => move(7)}>
          Week later
        </Button>
        <Legend />
      </Group>
      <Card withBorder padding={0}>
        <ListFrame query={cal} empty={shown.length === 0} emptyText="No rooms yet.">
          <ScrollArea type="auto">
            <Box
              role="grid"
              aria-label={`Room calendar from ${dayText(first)} to ${dayText(last)}`}
              style={{ display: 'grid', gridTemplateColumns: `${ROOM_W}px repeat(${dayList.length}, ${DAY_W}px)`, minWidth: ROOM_W + dayList.length * DAY_W }}
            >
              <div role="row" style={{ display: 'contents' }}>
                <Text role="columnheader" size="xs" fw={600} p={6} style={stickyCell}>
                  Room
                </Text>
                {dayList.map((d) => (
                  <Text
                    key={d}
                    role="columnheader"
                    size="xs"
                    ta="center"
                    py={4}
                    fw={d === today ? 700 : 500}
                    bg={d === today ? 'var(--mantine-color-blue-0)' : undefined}
                    style={{ borderLeft: '1px solid var(--mantine-color-gray-3)' }}
                    aria-label={dayText(d)}
                  >
                    {WEEKDAY.format(new Date(`${d}T00:00:00Z`))}
                    <br />
                    {d.slice(8, 10)}/{d.slice(5, 7)}
                  </Text>
                ))}
              </div>
              {shown.map((room) => (
                <div role="row" key={room.id} style={{ display: 'contents' }} data-testid={`calendar-room-${room.room_number}`}>
                  <Text role="rowheader" fw={600} size="sm" p={6} style={{ ...stickyCell, borderTop: '1px solid var(--mantine-color-gray-3)' }}>
                    {room.room_number}
                    <Text span size="xs" c="dimmed" display="block">
                      {room.room_type_code}
                    </Text>
                  </Text>
                  <div
                    role="gridcell"
                    style={{
                      gridColumn: `2 / span ${dayList.length}`,
                      position: 'relative',
                      minHeight: 44,
                      borderTop: '1px solid var(--mantine-color-gray-3)',
                      backgroundImage: `repeating-linear-gradient(to right, transparent 0, transparent ${DAY_W - 1}px, var(--mantine-color-gray-2) ${DAY_W - 1}px, var(--mantine-color-gray-2) ${DAY_W}px)`,
                    }}
                  >
                    {room.reservations.map((s, i) => {
                      const span = barSpan(s, first, dayList.length);
                      if (!span) return null;
                      return (
                        <StayBar key={`${s.id}-${i}`} stay={s} start={span.start} width={span.width} onOpen={() => {
                            focus.remember();
                            setPicked({ stay: s, room });
                          }} />
                      );
                    })}
                  </div>
                </div>
              ))}
            </Box>
          </ScrollArea>
        </ListFrame>
      </Card>
      {picked && <StayDialog stay={picked.stay} roomNumber={picked.room.room_number} onClose={() => {
            setPicked(null);
            focus.restore();
          }} />}
    </Stack>
  );
}

const stickyCell: React.CSSProperties = { position: 'sticky', left: 0, background: 'var(--mantine-color-body)', zIndex: 1 };

function StayBar({ stay, start, width, onOpen }: { stay: CalendarStay; start: number; width: number; onOpen: () => void }) {
  const unapproved = !stay.is_approved && (stay.status === 'PENDING' || stay.status === 'CONFIRMED');
  const color = BAR[stay.status] ?? '#5c636a';
  const label = `${stay.guest.name}, ${statusLabel(stay.status)}${unapproved ? ', not approved' : ''}, ${dayText(stay.check_in.slice(0, 10))} to ${dayText(stay.check_out.slice(0, 10))}`;
  return (
    <UnstyledButton
      onClick={onOpen}
      aria-label={label}
      title={label}
      data-testid={`stay-bar-${stay.id}`}
      data-first-day={stay.check_in.slice(0, 10)}
      data-start={start}
      data-width={width}
      style={{
        position: 'absolute',
        top: 6,
        bottom: 6,
        left: start * DAY_W + 2,
        width: width * DAY_W - 4,
        borderRadius: 6,
        padding: '0 6px',
        color: '#fff',
        fontSize: 12,
        fontWeight: 600,
        overflow: 'hidden',
        whiteSpace: 'nowrap',
        textOverflow: 'ellipsis',
        background: unapproved ? `repeating-linear-gradient(135deg, ${color} 0, ${color} 8px, #3d3d3d 8px, #3d3d3d 11px)` : color,
        outlineOffset: 2,
      }}
    >
      {unapproved ? '◌ ' : ''}
      {stay.guest.name}
    </UnstyledButton>
  );
}

function Legend() {
  return (
    <Group gap="sm" ml="auto" aria-label="Colours of the calendar">
      {Object.entries(BAR).map(([status, color]) => (
        <Group key={status} gap={4}>
          <Box w={12} h={12} style={{ background: color, borderRadius: 3 }} />
          <Text size="xs">{statusLabel(status)}</Text>
        </Group>
      ))}
      <Text size="xs">◌ not approved</Text>
    </Group>
  );
}
