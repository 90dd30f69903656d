// Rooms: the room list with its edits, and the room types
// with their rate tables. Read-only staff see the same screens without the
// buttons that change anything.

import {
  ActionIcon,
  Button,
  Card,
  Checkbox,
  Group,
  Menu,
  Modal,
  NativeSelect,
  NumberInput,
  Select,
  SimpleGrid,
  Stack,
  Switch,
  Table,
  Text,
  TextInput,
  Textarea,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { IconDots, IconPencil, IconPlus, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { Link } from 'react-router';
import { messageOf } from '../../api/client';
import { ListFrame, Money, SectionTabs, StatusBadge, statusLabel, useCan, FilterCard, FormActions, PrevNext } from '../../components/common';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { BOOKING_LABELS, BOOKING_TYPES, ROOM_STATUSES, rooms, type RateRow, type Room, type RoomType } from './api';
import { useRoomPage, useRoomTypes } from './queries';
import { ROOM_STATUS_COLORS, ROOM_TABS } from './sections';

const STATUS_OPTIONS = ROOM_STATUSES.map((s) => ({ value: s, label: statusLabel(s) }));

const PAGE = 50;

export function RoomListPage() {
  const can = useCan();
  const types = useRoomTypes(true);
  const [status, setStatus] = useState<string | null>(null);
  const [typeId, setTypeId] = useState<string | null>(null);
  const [page, setPage] = useState(1);
  const list = useRoomPage({ status, typeId }, page, PAGE);
  const [editing, setEditing] = useState<Room | 'new' | null>(null);
  const [statusOf, setStatusOf] = useState<Room | null>(null);
  const [removing, setRemoving] = useState<Room | null>(null);
  const qc = useQueryClient();
  const typeName = (id: string) => types.data?.room_types.find((t) => t.id === id)?.name ?? '—';
  const pageRows = (list.data?.rooms ?? []).slice(0, PAGE);
  const more = (list.data?.rooms.length ?? 0) > PAGE;
  const refresh = () => {
    void qc.invalidateQueries({ queryKey: ['rooms'] });
    void qc.invalidateQueries({ queryKey: ['room-board'] });
  };
  const remove = useMutation({
    mutationFn: (r: Room) => rooms.remove(r.id),
    onSuccess: (_x, r) => {
      notifications.show({ color: 'teal', message: `Room ${r.room_number} removed.` });
      setRemoving(null);
      refresh();
    },
  });

  return (
    <Stack gap="lg" maw={1200}>
      <PageHeader
        title="Rooms"
        subtitle="The hotel's rooms, their type and their state."
        action={
          can.manageRooms && (
            <Button leftSection={<IconPlus size={18} />} onClick={() => setEditing('new')}>
              Add room
            </Button>
          )
        }
      />
      <SectionTabs tabs={ROOM_TABS} />
      <FilterCard
        filters={
          <>
          <Select
            placeholder="Any status"
            aria-label="Status"
            data={STATUS_OPTIONS}
            value={status}
            onChange={(v) => {
              setStatus(v);
              setPage(1);
            }}
            clearable
            w={180}
          />
          <Select
            placeholder="Any type"
            aria-label="Room type"
            data={(types.data?.room_types ?? []).map((t) => ({ value: t.id, label: t.name }))}
            value={typeId}
            onChange={(v) => {
              setTypeId(v);
              setPage(1);
            }}
            clearable
            w={200}
          />
          </>
        }
      >
          <ListFrame query={list} empty={pageRows.length === 0} emptyText="No rooms match.">
            <ListTable minWidth={640} headers={[{ label: 'Room' }, { label: 'Type' }, { label: 'Floor' }, { label: 'Status' }, { label: 'Notes' }, { label: '', w: 48 }]}>
              {pageRows.map((r) => (
                <Table.Tr key={r.id} data-testid={`room-row-${r.room_number}`} data-status={r.status}>
                  <Table.Td fw={600}>{r.room_number}</Table.Td>
                  <Table.Td>{typeName(r.room_type_id)}</Table.Td>
                  <Table.Td>{r.floor}</Table.Td>
                  <Table.Td>
                    <StatusBadge status={r.status} colors={ROOM_STATUS_COLORS} />
                  </Table.Td>
                  <Table.Td>
                    <Text size="sm" c="dimmed" lineClamp={1}>
                      {r.notes}
                    </Text>
                  </Table.Td>
                  <Table.Td>
                    {can.manageRooms && (
                      <Menu position="bottom-end">
                        <Menu.Target>
                          <ActionIcon variant="subtle" color="gray" aria-label={`Actions for room ${r.room_number}`}>
                            <IconDots size={18} />
                          </ActionIcon>
                        </Menu.Target>
                        <Menu.Dropdown>
                          <Menu.Item leftSection={<IconPencil size={16} />} onClick={() => setEditing(r)}>
                            Edit
                          </Menu.Item>
                          <Menu.Item onClick={() => setStatusOf(r)}>Change status</Menu.Item>
                          <Menu.Item
                            color="red"
                            leftSection={<IconTrash size={16} />}
                            onClick={() => {
                              remove.reset();
                              setRemoving(r);
                            }}
                          >
                            Deactivate
                          </Menu.Item>
                        </Menu.Dropdown>
                      </Menu>
                    )}
                  </Table.Td>
                </Table.Tr>
              ))}
            </ListTable>
            <PrevNext page={page} more={more} onChange={setPage} />
          </ListFrame>
      </FilterCard>
      {editing && <RoomModal room={editing === 'new' ? null : editing} types={types.data?.room_types ?? []} onClose={() => setEditing(null)} onSaved={refresh} />}
      {statusOf && <RoomStatusModal room={statusOf} onClose={() => setStatusOf(null)} onSaved={refresh} />}
      <ConfirmModal
        opened={removing !== null}
        title="Deactivate room"
        confirmLabel="Deactivate"
        onClose={() => setRemoving(null)}
        onConfirm={() => removing && remove.mutate(removing)}
        loading={remove.isPending}
        error={remove.error ? messageOf(remove.error) : null}
      >
        Room {removing?.room_number} will no longer be offered for bookings. Its past stays are kept, and its number can be used again.
      </ConfirmModal>
    </Stack>
  );
}

function RoomModal({ room, types, onClose, onSaved }: { room: Room | null; types: RoomType[]; onClose: () => void; onSaved: () => void }) {
  const form = useForm({
    initialValues: {
      room_number: room?.room_number ?? '',
      room_type_id: room?.room_type_id ?? '',
      floor: room?.floor ?? 0,
      notes: room?.notes ?? '',
    },
    validate: {
      room_number: (v) => (v.trim() === '' ? 'Room number is required' : null),
      room_type_id: (v) => (v ? null : 'Choose the room type'),
      floor: (v) => (Number(v) < 0 ? 'Floor cannot be negative' : null),
    },
  });
  const save = useMutation({
    mutationFn: (v: typeof form.values) =>
      room
        ? rooms.update(room.id, { room_number: v.room_number.trim(), room_type_id: v.room_type_id, notes: v.notes.trim() })
        : rooms.create({ room_number: v.room_number.trim(), room_type_id: v.room_type_id, floor: Number(v.floor) || 0, notes: v.notes.trim() }),
    onSuccess: (r) => {
      notifications.show({ color: 'teal', message: `Room ${r.room_number} saved.` });
      onSaved();
      onClose();
    },
  });
  return (
    <Modal opened onClose={onClose} title={room ? `Edit room ${room.room_number}` : 'Add room'} centered>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))}>
        <Stack>
          <TextInput label="Room number" data-autofocus {...form.getInputProps('room_number')} />
          <NativeSelect
            label="Room type"
            data={[
              { value: '', label: types.length ? 'Choose the type' : 'Add a room type first' },
              ...types.filter((t) => t.is_active || t.id === room?.room_type_id).map((t) => ({ value: t.id, label: `${t.name} (${t.code})` })),
            ]}
            {...form.getInputProps('room_type_id')}
          />
          <NumberInput label="Floor" min={0} allowDecimal={false} disabled={room !== null} description={room ? 'Set when the room is created' : undefined} {...form.getInputProps('floor')} />
          <Textarea label="Notes" autosize minRows={2} {...form.getInputProps('notes')} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label="Save" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

/** Sets a room's status and notes (the notes are always written: empty clears them). */
export function RoomStatusModal({ room, onClose, onSaved }: { room: Pick<Room, 'id' | 'room_number' | 'status' | 'notes'>; onClose: () => void; onSaved: () => void }) {
  const [status, setStatus] = useState(room.status);
  const [notes, setNotes] = useState(room.notes ?? '');
  const save = useMutation({
    mutationFn: () => rooms.setStatus(room.id, { status, notes: notes.trim() }),
    onSuccess: (r) => {
      notifications.show({ color: 'teal', message: `Room ${r.room_number} is now ${statusLabel(r.status).toLowerCase()}.` });
      onSaved();
      onClose();
    },
  });
  return (
    <Modal opened onClose={onClose} title={`Status of room ${room.room_number}`} centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          save.mutate();
        }}
      >
        <Stack>
          <NativeSelect label="Status" data={STATUS_OPTIONS} value={status} onChange={(e) => setStatus(e.currentTarget.value)} data-autofocus />
          <Textarea label="Notes" description="Kept with the room; leave empty to clear them." autosize minRows={2} value={notes} onChange={(e) => setNotes(e.currentTarget.value)} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label="Save status" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export function RoomTypesPage() {
  const can = useCan();
  const [showInactive, setShowInactive] = useState(false);
  const types = useRoomTypes(showInactive);
  const [editing, setEditing] = useState<RoomType | 'new' | null>(null);
  const [removing, setRemoving] = useState<RoomType | null>(null);
  const qc = useQueryClient();
  const refresh = () => void qc.invalidateQueries({ queryKey: ['room-types'] });
  const remove = useMutation({
    mutationFn: (t: RoomType) => rooms.deleteType(t.id),
    onSuccess: () => {
      setRemoving(null);
      refresh();
    },
  });
  const list = types.data?.room_types ?? [];
  return (
    <Stack gap="lg" maw={1200}>
      <PageHeader
        title="Rooms"
        subtitle="Room types, their nightly base rate and the prices per board basis and occupancy."
        action={
          can.manageRooms && (
            <Button leftSection={<IconPlus size={18} />} onClick={() => setEditing('new')}>
              Add room type
            </Button>
          )
        }
      />
      <SectionTabs tabs={ROOM_TABS} />
      <Checkbox label="Show removed types" checked={showInactive} onChange={(e) => setShowInactive(e.currentTarget.checked)} />
      <ListFrame query={types} empty={list.length === 0} emptyText="No room types yet.">
        <Stack gap="sm">
          {list.map((t) => (
            <Card key={t.id} withBorder data-testid={`room-type-${t.code}`} opacity={t.is_active ? 1 : 0.6}>
              <Group justify="space-between" align="flex-start">
                <div>
                  <Text fw={600}>
                    {t.name}{' '}
                    <Text span c="dimmed" size="sm">
                      {t.code}
                      {!t.is_active && ' · removed'}
                    </Text>
                  </Text>
                  {t.description && (
                    <Text size="sm" c="dimmed">
                      {t.description}
                    </Text>
                  )}
                  <Text size="sm" mt={4}>
                    Base rate <Money value={t.base_rate} currency fw={600} /> a night
                  </Text>
                </div>
                {can.manageRooms && (
                  <Group gap="xs">
                    <Button size="xs" variant="default" leftSection={<IconPencil size={14} />} onClick={() => setEditing(t)}>
                      Edit
                    </Button>
                    {t.is_active && (
                      <Button
                        size="xs"
                        variant="subtle"
                        color="red"
                        onClick={() => {
                          remove.reset();
                          setRemoving(t);
                        }}
                      >
                        Remove
                      </Button>
                    )}
                  </Group>
                )}
              </Group>
              {t.advanced_rates_enabled && t.rates.length > 0 && (
                <Table.ScrollContainer minWidth={520} mt="sm">
                  <Table withTableBorder fz="sm">
                    <Table.Thead>
                      <Table.Tr>
                        <Table.Th>Board</Table.Th>
                        <Table.Th ta="right">1 guest</Table.Th>
                        <Table.Th ta="right">2 guests</Table.Th>
                        <Table.Th ta="right">3 guests</Table.Th>
                        <Table.Th ta="right">4 or more</Table.Th>
                      </Table.Tr>
                    </Table.Thead>
                    <Table.Tbody>
                      {t.rates.map((r) => (
                        <Table.Tr key={r.booking_type} opacity={r.enabled ? 1 : 0.5}>
                          <Table.Td>
                            {BOOKING_LABELS[r.booking_type] ?? r.booking_type}
                            {!r.enabled && ' (off)'}
                          </Table.Td>
                          {[r.price_1, r.price_2, r.price_3, r.price_4_plus].map((p, i) => (
                            <Table.Td key={i} ta="right">
                              <Money value={p} />
                            </Table.Td>
                          ))}
                        </Table.Tr>
                      ))}
                    </Table.Tbody>
                  </Table>
                </Table.ScrollContainer>
              )}
            </Card>
          ))}
        </Stack>
      </ListFrame>
      {editing && <RoomTypeModal type={editing === 'new' ? null : editing} onClose={() => setEditing(null)} onSaved={refresh} />}
      <ConfirmModal
        opened={removing !== null}
        title="Remove room type"
        confirmLabel="Remove"
        onClose={() => setRemoving(null)}
        onConfirm={() => removing && remove.mutate(removing)}
        loading={remove.isPending}
        error={remove.error ? messageOf(remove.error) : null}
      >
        {removing?.name} will no longer be offered. A type that still has rooms cannot be removed.
      </ConfirmModal>
      <Text size="sm" c="dimmed">
        Rooms of a type are listed under <Link to="/dashboard/rooms/list">Rooms</Link>.
      </Text>
    </Stack>
  );
}

function emptyRates(existing: RateRow[]): RateRow[] {
  return BOOKING_TYPES.map(
    (b) => existing.find((r) => r.booking_type === b) ?? { booking_type: b, enabled: false, price_1: 0, price_2: 0, price_3: 0, price_4_plus: 0 },
  );
}

function RoomTypeModal({ type, onClose, onSaved }: { type: RoomType | null; onClose: () => void; onSaved: () => void }) {
  const form = useForm({
    initialValues: {
      name: type?.name ?? '',
      code: type?.code ?? '',
      description: type?.description ?? '',
      base_rate: type?.base_rate ?? 0,
      advanced_rates_enabled: type?.advanced_rates_enabled ?? false,
      rates: emptyRates(type?.rates ?? []),
    },
    validate: {
      name: (v) => (v.trim() === '' ? 'Name is required' : null),
      code: (v) => (v.trim() === '' ? 'Code is required' : null),
      base_rate: (v) => (Number(v) < 0 ? 'The rate cannot be negative' : null),
    },
  });
  const save = useMutation({
    mutationFn: (v: typeof form.values) => {
      const body = {
        name: v.name.trim(),
        code: v.code.trim().toUpperCase(),
        description: v.description.trim(),
        base_rate: Number(v.base_rate) || 0,
        advanced_rates_enabled: v.advanced_rates_enabled,
        // Rows never switched on and without prices are not worth keeping.
        rates: v.rates
          .map((r) => ({ ...r, price_1: Number(r.price_1) || 0, price_2: Number(r.price_2) || 0, price_3: Number(r.price_3) || 0, price_4_plus: Number(r.price_4_plus) || 0 }))
          .filter((r) => r.enabled || r.price_1 || r.price_2 || r.price_3 || r.price_4_plus)
          .map(({ booking_type, enabled, price_1, price_2, price_3, price_4_plus }) => ({ booking_type, enabled, price_1, price_2, price_3, price_4_plus })),
      };
      return type ? rooms.updateType(type.id, type.is_active ? body : { ...body, is_active: true }) : rooms.createType(body);
    },
    onSuccess: (t) => {
      notifications.show({ color: 'teal', message: `${t.name} saved.` });
      onSaved();
      onClose();
    },
  });
  return (
    <Modal opened onClose={onClose} title={type ? `Edit ${type.name}` : 'Add room type'} size="xl" centered>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))}>
        <Stack>
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <TextInput label="Name" data-autofocus {...form.getInputProps('name')} />
            <TextInput label="Code" description="Short, unique, e.g. DLX" {...form.getInputProps('code')} />
          </SimpleGrid>
          <Textarea label="Description" autosize minRows={2} {...form.getInputProps('description')} />
          <NumberInput label="Base rate a night (LKR)" min={0} decimalScale={2} thousandSeparator="," {...form.getInputProps('base_rate')} />
          <Switch label="Use the rate table (prices per board basis and number of guests)" {...form.getInputProps('advanced_rates_enabled', { type: 'checkbox' })} />
          {form.values.advanced_rates_enabled && (
            <Table.ScrollContainer minWidth={620}>
              <Table fz="sm">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>Board</Table.Th>
                    <Table.Th>On</Table.Th>
                    <Table.Th>1 guest</Table.Th>
                    <Table.Th>2 guests</Table.Th>
                    <Table.Th>3 guests</Table.Th>
                    <Table.Th>4 or more</Table.Th>
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {form.values.rates.map((r, i) => (
                    <Table.Tr key={r.booking_type}>
                      <Table.Td>{BOOKING_LABELS[r.booking_type]}</Table.Td>
                      <Table.Td>
                        <Checkbox aria-label={`${r.booking_type} rates on`} {...form.getInputProps(`rates.${i}.enabled`, { type: 'checkbox' })} />
                      </Table.Td>
                      {(['price_1', 'price_2', 'price_3', 'price_4_plus'] as const).map((k) => (
                        <Table.Td key={k}>
                          <NumberInput size="xs" min={0} decimalScale={2} thousandSeparator="," hideControls aria-label={`${r.booking_type} ${k}`} {...form.getInputProps(`rates.${i}.${k}`)} />
                        </Table.Td>
                      ))}
                    </Table.Tr>
                  ))}
                </Table.Tbody>
              </Table>
            </Table.ScrollContainer>
          )}
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label="Save" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}
