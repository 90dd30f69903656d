// Devices: the tills, tablets and agent computers allowed to use this computer
// over the hotel's network. A new device shows a six-digit code; the
// administrator compares it here and approves it. Revoking cuts the device off
// at once.

import { Badge, Button, Card, Group, Stack, Table, Text, Title } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { messageOf } from '../../api/client';
import { ConfirmModal } from '../../components/ConfirmModal';
import { ListFrame } from '../../components/common';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { useReturnFocus } from '../../components/returnFocus';
import { stayText } from '../../lib/stay';
import { useHotelZone } from '../settings/hotelZone';
import { devices } from './api';
import { codeText, secondsLeft, type Device, type PairingRequest } from './model';

export function DevicesPage() {
  return (
    <Stack gap="lg" maw={1100}>
      <PageHeader
        title="Devices"
        subtitle="Other computers, tablets and print agents that use this computer over the hotel's network. This computer itself needs no pairing."
      />
      <PairingRequests />
      <PairedDevices />
    </Stack>
  );
}

function DeviceName({ name, platform }: { name: string; platform: string | null }) {
  return (
    <>
      <Text fw={500}>{name}</Text>
      {platform && (
        <Text size="sm" c="dark.6">
          {platform}
        </Text>
      )}
    </>
  );
}

/** Re-renders every second, for the count-down of waiting requests. */
function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return undefined;
    const t = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(t);
  }, [active]);
  return now;
}

function PairingRequests() {
  const qc = useQueryClient();
  // A device waits on this screen: look for new requests often.
  const pending = useQuery({ queryKey: ['pairing-requests'], queryFn: devices.pending, refetchInterval: 3000 });
  const rows = pending.data?.requests ?? [];
  const now = useNow(rows.length > 0);
  const decide = useMutation({
    mutationFn: (d: { id: string; approve: boolean }) => (d.approve ? devices.approve(d.id) : devices.reject(d.id)),
    onSuccess: (_, d) => {
      if (d.approve) {
        notifications.show({ color: 'teal', title: 'Approved', message: 'The device finishes pairing by itself within a few seconds and then appears below.', autoClose: 6000 });
      }
    },
    onSettled: () => {
      void qc.invalidateQueries({ queryKey: ['pairing-requests'] });
      void qc.invalidateQueries({ queryKey: ['devices'] });
    },
  });
  const busy = (r: PairingRequest, approve: boolean) => decide.isPending && decide.variables?.id === r.id && decide.variables.approve === approve;
  return (
    <Card withBorder>
      <Title order={2} size="h4" mb={4}>
        Waiting for approval
      </Title>
      <Text size="sm" c="dark.6" mb="sm">
        Approve a device only when the code below is the one shown on its screen. A request expires after 5 minutes.
      </Text>
      <FormError error={decide.error ? messageOf(decide.error) : null} />
      <ListFrame query={pending} empty={rows.length === 0} emptyText="No device is asking to pair.">
        <ListTable minWidth={720} headers={[{ label: 'Code' }, { label: 'Device' }, { label: 'Address' }, { label: 'Expires in' }, { label: '' }]}>
          {rows.map((r) => {
            const left = secondsLeft(r.expires_at, now);
            return (
              <Table.Tr key={r.id} data-testid={`pairing-${r.code}`}>
                <Table.Td>
                  <Text fw={700} ff="monospace" size="lg" style={{ whiteSpace: 'nowrap' }} aria-label={`Code ${r.code.split('').join(' ')}`}>
                    {codeText(r.code)}
                  </Text>
                </Table.Td>
                <Table.Td>
                  <DeviceName name={r.device_name} platform={r.platform} />
                </Table.Td>
                <Table.Td>{r.ip || '—'}</Table.Td>
                <Table.Td style={{ fontVariantNumeric: 'tabular-nums' }}>
                  {Math.floor(left / 60)}:{String(left % 60).padStart(2, '0')}
                </Table.Td>
                <Table.Td>
                  <Group gap="xs" justify="flex-end" wrap="nowrap">
                    <Button size="sm" color="red" variant="default" loading={busy(r, false)} onClick={() => decide.mutate({ id: r.id, approve: false })} aria-label={`Reject ${r.device_name}`}>
                      Reject
                    </Button>
                    <Button size="sm" loading={busy(r, true)} onClick={() => decide.mutate({ id: r.id, approve: true })} aria-label={`Approve ${r.device_name}`}>
                      Approve
                    </Button>
                  </Group>
                </Table.Td>
              </Table.Tr>
            );
          })}
        </ListTable>
      </ListFrame>
    </Card>
  );
}

function PairedDevices() {
  const zone = useHotelZone();
  const qc = useQueryClient();
  // An approved device collects its token a moment later: the list follows soon after.
  const list = useQuery({ queryKey: ['devices'], queryFn: devices.list, refetchInterval: 5000 });
  const [revoking, setRevoking] = useState<Device | null>(null);
  const focus = useReturnFocus();
  const revoke = useMutation({
    mutationFn: (d: Device) => devices.revoke(d.id),
    onSuccess: () => {
      setRevoking(null);
      focus.restore();
      void qc.invalidateQueries({ queryKey: ['devices'] });
    },
  });
  const rows = list.data?.devices ?? [];
  return (
    <Card withBorder>
      <Title order={2} size="h4" mb="sm">
        Paired devices
      </Title>
      <ListFrame query={list} empty={rows.length === 0} emptyText="No device has been paired yet.">
        <ListTable minWidth={820} headers={[{ label: 'Device' }, { label: 'Paired' }, { label: 'Last seen' }, { label: 'Status' }, { label: '' }]}>
          {rows.map((d) => (
            <Table.Tr key={d.id} data-testid={`device-${d.id}`}>
              <Table.Td>
                <DeviceName name={d.name} platform={d.platform} />
              </Table.Td>
              <Table.Td style={{ whiteSpace: 'nowrap' }}>{d.approved_at ? stayText(d.approved_at, zone) : stayText(d.created_at, zone)}</Table.Td>
              <Table.Td>
                <Text size="sm" style={{ whiteSpace: 'nowrap' }}>
                  {d.last_seen_at ? stayText(d.last_seen_at, zone) : 'Never'}
                </Text>
                {d.last_ip && (
                  <Text size="sm" c="dark.6">
                    {d.last_ip}
                  </Text>
                )}
              </Table.Td>
              <Table.Td>
                {d.revoked_at ? (
                  <Badge color="red" variant="light" tt="none" title={stayText(d.revoked_at, zone)}>
                    Revoked
                  </Badge>
                ) : (
                  <Badge color="teal" variant="light" tt="none">
                    Allowed
                  </Badge>
                )}
              </Table.Td>
              <Table.Td>
                {!d.revoked_at && (
                  <Group justify="flex-end">
                    <Button
                      size="sm"
                      color="red"
                      variant="default"
                      aria-label={`Revoke ${d.name}`}
                      onClick={() => {
                        focus.remember();
                        setRevoking(d);
                      }}
                    >
                      Revoke
                    </Button>
                  </Group>
                )}
              </Table.Td>
            </Table.Tr>
          ))}
        </ListTable>
      </ListFrame>
      <ConfirmModal
        opened={revoking !== null}
        title={revoking ? `Revoke ${revoking.name}?` : ''}
        confirmLabel="Revoke"
        loading={revoke.isPending}
        error={revoke.error ? messageOf(revoke.error) : null}
        onConfirm={() => revoking && revoke.mutate(revoking)}
        onClose={() => {
          setRevoking(null);
          revoke.reset();
          focus.restore();
        }}
      >
        It is cut off at once, including its print agent, and has to be paired again to come back.
      </ConfirmModal>
    </Card>
  );
}
