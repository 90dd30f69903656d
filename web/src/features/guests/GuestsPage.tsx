// The guest register: search and paging, create, edit and delete, and the
// identity-card photo panel with its one-time upload link for the guest's phone.

import {
  ActionIcon,
  Anchor,
  Button,
  Card,
  Group,
  Image,
  Menu,
  Modal,
  SimpleGrid,
  Stack,
  Table,
  Text,
  TextInput,
  Textarea,
} from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { useForm } from '@mantine/form';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { IconCopy, IconDots, IconId, IconPencil, IconPlus, IconSearch, IconTrash } from '@tabler/icons-react';
import qrcode from 'qrcode-generator';
import { useMemo, useState } from 'react';
import { Link } from 'react-router';
import { messageOf } from '../../api/client';
import { ListFrame, Pager, SectionTabs, useCan, FilterCard, FormActions } from '../../components/common';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { copyText } from '../../lib/keys';
import { instantText } from '../../lib/stay';
import { useHotelZone } from '../settings/hotelZone';
import { RESERVATION_TABS } from '../reservations/sections';
import { guests, type Guest, type GuestBody } from './api';
import { useGuestPage, useGuestPhotos } from './queries';

const PAGE = 25;

export function GuestsPage() {
  const can = useCan();
  const [search, setSearch] = useState('');
  const [debounced] = useDebouncedValue(search.trim(), 300);
  const [page, setPage] = useState(1);
  const list = useGuestPage(debounced, page, PAGE);
  const [editing, setEditing] = useState<Guest | 'new' | null>(null);
  const [photosOf, setPhotosOf] = useState<Guest | null>(null);
  const [removing, setRemoving] = useState<Guest | null>(null);
  const qc = useQueryClient();
  const refresh = () => void qc.invalidateQueries({ queryKey: ['guests'] });
  const remove = useMutation({
    mutationFn: (g: Guest) => guests.remove(g.id),
    onSuccess: (_r, g) => {
      notifications.show({ color: 'teal', message: `${g.name} removed from the register.` });
      setRemoving(null);
      refresh();
    },
  });
  const rows = list.data?.guests ?? [];

  return (
    <Stack gap="lg" maw={1200}>
      <PageHeader
        title="Reservations"
        subtitle="The guest register."
        action={
          can.manageReservations && (
            <Button leftSection={<IconPlus size={18} />} onClick={() => setEditing('new')}>
              Add guest
            </Button>
          )
        }
      />
      <SectionTabs tabs={RESERVATION_TABS} />
      <FilterCard
        filters={
          <>
          <TextInput
            placeholder="Search by name, NIC or mobile"
            leftSection={<IconSearch size={16} />}
            value={search}
            onChange={(e) => {
              setSearch(e.currentTarget.value);
              setPage(1);
            }}
            w={{ base: '100%', sm: 340 }}
            aria-label="Search guests"
          />
          </>
        }
      >
          <ListFrame query={list} empty={rows.length === 0} emptyText={debounced ? 'No guest matches the search.' : 'No guests yet.'}>
            <ListTable minWidth={720} headers={[{ label: 'Name' }, { label: 'Mobile' }, { label: 'NIC' }, { label: 'Nationality' }, { label: '', w: 48 }]}>
              {rows.map((g) => (
                <Table.Tr key={g.id} data-testid={`guest-row-${g.phone}`}>
                  <Table.Td>
                    <Anchor component={Link} to={`/dashboard/reservations/guests/${g.id}`} fw={500} aria-label={`Profile of ${g.name}`}>
                      {g.name}
                    </Anchor>
                    {g.email && (
                      <Text size="sm" c="dimmed">
                        {g.email}
                      </Text>
                    )}
                  </Table.Td>
                  <Table.Td>{g.phone}</Table.Td>
                  <Table.Td>{g.nic || <Text c="dimmed">—</Text>}</Table.Td>
                  <Table.Td>{g.nationality || <Text c="dimmed">—</Text>}</Table.Td>
                  <Table.Td>
                    <Menu position="bottom-end">
                      <Menu.Target>
                        <ActionIcon variant="subtle" color="gray" aria-label={`Actions for ${g.name}`}>
                          <IconDots size={18} />
                        </ActionIcon>
                      </Menu.Target>
                      <Menu.Dropdown>
                        <Menu.Item leftSection={<IconId size={16} />} onClick={() => setPhotosOf(g)}>
                          Identity card
                        </Menu.Item>
                        {can.manageReservations && (
                          <>
                            <Menu.Item leftSection={<IconPencil size={16} />} onClick={() => setEditing(g)}>
                              Edit
                            </Menu.Item>
                            <Menu.Item
                              color="red"
                              leftSection={<IconTrash size={16} />}
                              onClick={() => {
                                remove.reset();
                                setRemoving(g);
                              }}
                            >
                              Delete
                            </Menu.Item>
                          </>
                        )}
                      </Menu.Dropdown>
                    </Menu>
                  </Table.Td>
                </Table.Tr>
              ))}
            </ListTable>
            <Pager total={list.data?.total ?? 0} page={page} pageSize={PAGE} onChange={setPage} />
          </ListFrame>
      </FilterCard>
      {editing && (
        <GuestModal
          guest={editing === 'new' ? null : editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            refresh();
            setEditing(null);
          }}
        />
      )}
      {photosOf && <NicPanel guest={photosOf} canLink={can.manageReservations} onClose={() => setPhotosOf(null)} />}
      <ConfirmModal
        opened={removing !== null}
        title="Delete guest"
        confirmLabel="Delete"
        onClose={() => setRemoving(null)}
        onConfirm={() => removing && remove.mutate(removing)}
        loading={remove.isPending}
        error={remove.error ? messageOf(remove.error) : null}
      >
        {removing?.name} ({removing?.phone}) will be removed from the register. A guest with reservations is kept.
      </ConfirmModal>
    </Stack>
  );
}

export function GuestFields({ form, editing }: { form: ReturnType<typeof useGuestForm>; editing: boolean }) {
  return (
    <>
      <SimpleGrid cols={{ base: 1, sm: 2 }}>
        <TextInput label="Full name" data-autofocus {...form.getInputProps('name')} />
        <TextInput label="Mobile" {...form.getInputProps('phone')} />
        <TextInput label="NIC or passport" disabled={editing} description={editing ? 'Kept as registered' : undefined} {...form.getInputProps('nic')} />
        <TextInput label="E-mail" {...form.getInputProps('email')} />
        <TextInput label="Nationality" {...form.getInputProps('nationality')} />
        <TextInput label="Address" {...form.getInputProps('address')} />
      </SimpleGrid>
      <Textarea label="Notes" autosize minRows={2} {...form.getInputProps('notes')} />
    </>
  );
}

export function useGuestForm(guest: Partial<Guest> | null) {
  return useForm({
    initialValues: {
      name: guest?.name ?? '',
      phone: guest?.phone ?? '',
      nic: guest?.nic ?? '',
      email: guest?.email ?? '',
      nationality: guest?.nationality ?? '',
      address: guest?.address ?? '',
      notes: guest?.notes ?? '',
    },
    validate: {
      name: (v) => (v.trim() === '' ? 'Name is required' : v.length > 150 ? 'At most 150 characters' : null),
      phone: (v) => (v.trim() === '' ? 'Mobile is required' : v.trim().length > 40 ? 'At most 40 characters' : null),
      nic: (v) => (v.trim().length > 30 ? 'At most 30 characters' : null),
    },
  });
}

export function guestBody(v: ReturnType<typeof useGuestForm>['values']): GuestBody {
  return {
    name: v.name.trim(),
    phone: v.phone.trim(),
    nic: v.nic.trim(),
    email: v.email.trim(),
    nationality: v.nationality.trim(),
    address: v.address.trim(),
    notes: v.notes.trim(),
  };
}

export function GuestModal({ guest, onClose, onSaved }: { guest: Guest | null; onClose: () => void; onSaved: (g: Guest) => void }) {
  const form = useGuestForm(guest);
  const save = useMutation({
    mutationFn: (v: typeof form.values) => {
      const body = guestBody(v);
      if (!guest) return guests.create(body);
      // Only members that changed and are not blank: the server cannot clear a member.
      const patch: Partial<GuestBody> = {};
      for (const k of ['name', 'phone', 'email', 'nationality', 'address', 'notes'] as const) {
        if (body[k] && body[k] !== (guest[k] ?? '')) patch[k] = body[k];
      }
      if (Object.keys(patch).length === 0) return Promise.resolve(guest);
      return guests.update(guest.id, patch);
    },
    onSuccess: (g) => {
      notifications.show({ color: 'teal', message: `${g.name} saved.` });
      onSaved(g);
    },
  });
  return (
    <Modal opened onClose={onClose} title={guest ? `Edit ${guest.name}` : 'Add guest'} size="lg" centered>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))}>
        <Stack>
          <GuestFields form={form} editing={guest !== null} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label="Save guest" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function QrCode({ text, size = 200 }: { text: string; size?: number }) {
  const svg = useMemo(() => {
    const qr = qrcode(0, 'M');
    qr.addData(text);
    qr.make();
    return qr.createSvgTag({ cellSize: 4, margin: 2, scalable: true });
  }, [text]);
  return <div role="img" aria-label="QR code of the upload link" style={{ width: size, height: size }} dangerouslySetInnerHTML={{ __html: svg }} />;
}

/** The identity-card photos of a guest, and a link the guest opens on a phone to take them. */
export function NicPanel({ guest, canLink, onClose }: { guest: Guest; canLink: boolean; onClose: () => void }) {
  const photos = useGuestPhotos(guest.id);
  const zone = useHotelZone();
  const link = useMutation({ mutationFn: () => guests.uploadLink(guest.id) });
  return (
    <Modal opened onClose={onClose} title={`Identity card of ${guest.name}`} size="lg" centered>
      <Stack>
        <SimpleGrid cols={{ base: 1, sm: 2 }}>
          {(['front_url', 'back_url'] as const).map((side) => {
            const url = photos.data?.[side];
            return (
              <Card key={side} withBorder padding="xs">
                <Text size="sm" fw={500} mb={4}>
                  {side === 'front_url' ? 'Front' : 'Back'}
                </Text>
                {url ? (
                  <Anchor href={url} target="_blank" rel="noreferrer">
                    <Image src={url} alt={side === 'front_url' ? 'Front of the identity card' : 'Back of the identity card'} radius="sm" mah={180} fit="contain" />
                  </Anchor>
                ) : (
                  <Text size="sm" c="dimmed" py="lg" ta="center">
                    Not uploaded yet
                  </Text>
                )}
              </Card>
            );
          })}
        </SimpleGrid>
        {canLink && (
          <Card withBorder>
            {link.data ? (
              <Group align="flex-start" wrap="wrap">
                <QrCode text={link.data.upload_url} />
                <Stack gap={6} style={{ flex: 1, minWidth: 220 }}>
                  <Text size="sm">Let the guest scan this code with their phone and photograph the front, then the back of the card.</Text>
                  <Text size="sm" ff="monospace" style={{ wordBreak: 'break-all' }} data-testid="upload-url">
                    {link.data.upload_url}
                  </Text>
                  <Text size="xs" c="dimmed">
                    Works once, until {instantText(link.data.expires_at, zone)}.
                  </Text>
                  <Group gap="xs">
                    <Button size="xs" variant="default" leftSection={<IconCopy size={14} />} onClick={() => void copyText(link.data!.upload_url)}>
                      Copy link
                    </Button>
                    <Button size="xs" variant="subtle" onClick={() => link.mutate()} loading={link.isPending}>
                      New link
                    </Button>
                  </Group>
                </Stack>
              </Group>
            ) : (
              <Group justify="space-between">
                <Text size="sm">Photograph the card with the guest's phone.</Text>
                <Button onClick={() => link.mutate()} loading={link.isPending}>
                  Create upload link
                </Button>
              </Group>
            )}
            <FormError error={link.error ? messageOf(link.error) : null} />
          </Card>
        )}
      </Stack>
    </Modal>
  );
}
