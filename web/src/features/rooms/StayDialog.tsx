// A stay picked on the room board or the calendar: who, which dates, and the
// ways on from there (its bill, its edit). Closing returns the focus to the
// tile or bar that opened it (the dialog's own behaviour).

import { Button, Group, Modal, Stack, Text } from '@mantine/core';
import { Link } from 'react-router';
import { StatusBadge, statusLabel, useCan } from '../../components/common';
import { nights, stayText, wallClock } from '../../lib/stay';
import { useHotelZone } from '../settings/hotelZone';
import { RESERVATION_STATUS_COLORS } from '../reservations/sections';
import { BOOKING_LABELS } from './api';

export interface StaySummary {
  id: string;
  status: string;
  booking_type: string;
  check_in: string;
  check_out: string;
  adults: number;
  children: number;
  is_approved?: boolean;
  guest: { name: string; phone?: string | null };
}

export function stayNights(s: Pick<StaySummary, 'check_in' | 'check_out'>, zone: string): number {
  return nights(wallClock(s.check_in, zone), wallClock(s.check_out, zone));
}

export function StayDialog({ stay, roomNumber, onClose, children }: { stay: StaySummary; roomNumber: string; onClose: () => void; children?: React.ReactNode }) {
  const zone = useHotelZone();
  const can = useCan();
  const n = stayNights(stay, zone);
  const live = stay.status === 'PENDING' || stay.status === 'CONFIRMED';
  return (
    <Modal opened onClose={onClose} title={`Room ${roomNumber}: ${stay.guest.name}`} centered>
      <Stack gap="sm" data-testid="stay-dialog">
        <Group gap="xs">
          <StatusBadge status={stay.status} colors={RESERVATION_STATUS_COLORS} />
          {stay.is_approved === false && live && <Text size="sm">Not approved yet</Text>}
        </Group>
        <Text size="sm">
          {stayText(stay.check_in, zone)} → {stayText(stay.check_out, zone)} · {n} night{n === 1 ? '' : 's'}
        </Text>
        <Text size="sm">
          {BOOKING_LABELS[stay.booking_type] ?? statusLabel(stay.booking_type)} · {stay.adults} adult{stay.adults === 1 ? '' : 's'}
          {stay.children > 0 ? `, ${stay.children} child${stay.children === 1 ? '' : 'ren'}` : ''}
          {stay.guest.phone ? ` · ${stay.guest.phone}` : ''}
        </Text>
        {children}
        <Group justify="flex-end" gap="xs">
          {can.manageReservations && live && (
            <Button component={Link} to={`/dashboard/reservations/${stay.id}/edit`} variant="default">
              Edit reservation
            </Button>
          )}
          {can.viewBilling && (
            <Button component={Link} to={`/dashboard/billing/reservation/${stay.id}`}>
              Open bill
            </Button>
          )}
        </Group>
      </Stack>
    </Modal>
  );
}
