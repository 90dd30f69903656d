import {
  ActionIcon,
  Badge,
  Button,
  Card,
  Checkbox,
  Code,
  Group,
  Menu,
  Modal,
  SimpleGrid,
  Stack,
  Table,
  Text,
  TextInput,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { IconCopy, IconDots, IconPencil, IconSearch, IconShieldLock, IconTrash, IconUserPlus } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { messageOf } from '../../api/client';
import { mayCall } from '../../auth/access';
import { useSession } from '../../auth/session';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListState, ListTable } from '../../components/QueryState';
import { copyText } from '../../lib/keys';
import { realEmail, required } from '../../lib/validate';
import { identity, type Role, type User } from './api';
import { useRoles, useUsers } from './queries';

export function UsersPage() {
  const { permissions, claims } = useSession();
  const canCreate = mayCall(permissions, 'identity.users');
  const canAssign = mayCall(permissions, 'identity.user-roles');
  const users = useUsers();
  const roles = useRoles();
  const [search, setSearch] = useState('');
  const [onboarding, setOnboarding] = useState(false);
  const [editing, setEditing] = useState<User | null>(null);
  const [rolesOf, setRolesOf] = useState<User | null>(null);
  const [deleting, setDeleting] = useState<User | null>(null);
  const qc = useQueryClient();
  const refresh = () => qc.invalidateQueries({ queryKey: ['users'] });

  const list = useMemo(() => {
    const q = search.trim().toLowerCase();
    const all = users.data?.users ?? [];
    return q ? all.filter((u) => u.name.toLowerCase().includes(q) || u.email.includes(q) || (u.phone ?? '').includes(q)) : all;
  }, [users.data, search]);

  const del = useMutation({
    mutationFn: (u: User) => identity.deleteUser(u.id),
    onSuccess: (_r, u) => {
      notifications.show({ color: 'teal', message: `${u.name} can no longer sign in.` });
      setDeleting(null);
      void refresh();
    },
  });

  return (
    <Stack gap="lg" maw={1200}>
      <PageHeader
        title="Users"
        subtitle="Staff who can sign in, and the roles that decide what they see."
        action={
          canCreate && (
            <Button leftSection={<IconUserPlus size={18} />} onClick={() => setOnboarding(true)}>
                Add user
              </Button>
          )
        }
      />
      <Card withBorder padding={0}>
        <Group p="sm">
          <TextInput
            placeholder="Search by name, e-mail or mobile"
            leftSection={<IconSearch size={16} />}
            value={search}
            onChange={(e) => setSearch(e.currentTarget.value)}
            w={{ base: '100%', sm: 340 }}
            aria-label="Search users"
          />
        </Group>
        <div style={{ padding: '0 var(--mantine-spacing-sm) var(--mantine-spacing-sm)' }}>
          <ListState
            query={users}
            empty={list.length === 0}
            emptyText={search ? 'No user matches the search.' : 'No users yet. Add the first member of staff.'}
          >
            <ListTable minWidth={720} headers={[{ label: 'Name' }, { label: 'Mobile' }, { label: 'Roles' }, { label: '', w: 48 }]}>
                  {list.map((u) => (
                    <Table.Tr key={u.id} data-testid={`user-row-${u.email}`}>
                      <Table.Td>
                        <Text fw={500}>
                          {u.name}
                          {u.id === claims?.uid && (
                            <Text span c="dimmed" size="sm">
                              {' '}
                              (you)
                            </Text>
                          )}
                        </Text>
                        <Text size="sm" c="dimmed">
                          {u.email}
                        </Text>
                        {u.password_change_required && (
                          <Badge size="xs" color="orange" variant="light" mt={4}>
                            Has not chosen a password yet
                          </Badge>
                        )}
                      </Table.Td>
                      <Table.Td>{u.phone || <Text c="dimmed">—</Text>}</Table.Td>
                      <Table.Td>
                        <Group gap={4}>
                          {(u.roles ?? []).map((r) => (
                            <Badge key={r.id} variant="light" tt="none">
                              {r.name}
                            </Badge>
                          ))}
                        </Group>
                      </Table.Td>
                      <Table.Td>
                        {(canCreate || canAssign) && (
                          <Menu position="bottom-end">
                            <Menu.Target>
                              <ActionIcon variant="subtle" color="gray" aria-label={`Actions for ${u.name}`}>
                                <IconDots size={18} />
                              </ActionIcon>
                            </Menu.Target>
                            <Menu.Dropdown>
                              {canCreate && (
                                <Menu.Item leftSection={<IconPencil size={16} />} onClick={() => setEditing(u)}>
                                  Edit details
                                </Menu.Item>
                              )}
                              {canAssign && (
                                <Menu.Item leftSection={<IconShieldLock size={16} />} onClick={() => setRolesOf(u)}>
                                  Roles
                                </Menu.Item>
                              )}
                              {canCreate && (
                                <Menu.Item
                                  color="red"
                                  leftSection={<IconTrash size={16} />}
                                  onClick={() => {
                                    del.reset();
                                    setDeleting(u);
                                  }}
                                >
                                  Delete
                                </Menu.Item>
                              )}
                            </Menu.Dropdown>
                          </Menu>
                        )}
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </ListTable>
          </ListState>
        </div>
      </Card>

      <OnboardModal opened={onboarding} onClose={() => setOnboarding(false)} roles={roles.data?.roles ?? []} onSaved={refresh} />
      {editing && <EditUserModal user={editing} onClose={() => setEditing(null)} onSaved={refresh} />}
      {rolesOf && (
        <UserRolesModal
          user={(users.data?.users ?? []).find((u) => u.id === rolesOf.id) ?? rolesOf}
          roles={roles.data?.roles ?? []}
          onClose={() => setRolesOf(null)}
        />
      )}
      <ConfirmModal
        opened={deleting !== null}
        title="Delete user"
        confirmLabel="Delete"
        onClose={() => setDeleting(null)}
        onConfirm={() => deleting && del.mutate(deleting)}
        loading={del.isPending}
        error={del.error ? messageOf(del.error) : null}
      >
        {deleting?.id === claims?.uid
          ? 'This is your own account. You will not be able to sign in again after deleting it.'
          : `${deleting?.name} (${deleting?.email}) will no longer be able to sign in. Their records stay.`}
      </ConfirmModal>
    </Stack>
  );
}

function OnboardModal({ opened, onClose, roles, onSaved }: { opened: boolean; onClose: () => void; roles: Role[]; onSaved: () => void }) {
  const form = useForm({
    initialValues: { email: '', name: '', phone: '', roles: [] as string[] },
    validate: {
      email: realEmail,
      name: required('Name'),
      roles: (v) => (v.length === 0 ? 'Choose at least one role' : null),
    },
  });
  const onboard = useMutation({
    mutationFn: (v: typeof form.values) =>
      identity.onboard({ email: v.email.trim(), name: v.name.trim(), phone: v.phone.trim(), role_ids: v.roles.map(Number) }),
    onSuccess: () => onSaved(),
  });
  const close = () => {
    form.reset();
    onboard.reset();
    onClose();
  };
  const done = onboard.data;
  return (
    <Modal opened={opened} onClose={close} title={done ? 'User added' : 'Add user'} size="lg">
      {done ? (
        <TempPassword user={done.user} password={done.temp_password} onDone={close} />
      ) : (
        <form onSubmit={form.onSubmit((v) => onboard.mutate(v))} noValidate>
          <Stack gap="sm">
            <SimpleGrid cols={{ base: 1, sm: 2 }}>
              <TextInput label="Name" data-autofocus {...form.getInputProps('name')} />
              <TextInput label="Mobile number" description="Optional; the password is also sent by SMS" {...form.getInputProps('phone')} />
            </SimpleGrid>
            <TextInput label="E-mail" description="Their login" type="email" {...form.getInputProps('email')} />
            <Checkbox.Group label="Roles" description="What they may see and do" {...form.getInputProps('roles')}>
              <SimpleGrid cols={{ base: 1, sm: 2 }} mt="xs" spacing="xs">
                {roles.map((r) => (
                  <Checkbox key={r.id} value={String(r.id)} label={r.name} description={r.description} />
                ))}
              </SimpleGrid>
            </Checkbox.Group>
            <FormError error={onboard.error ? messageOf(onboard.error) : null} />
            <Group justify="flex-end">
              <Button variant="default" onClick={close}>
                Cancel
              </Button>
              <Button type="submit" loading={onboard.isPending}>
                Add user
              </Button>
            </Group>
          </Stack>
        </form>
      )}
    </Modal>
  );
}

function TempPassword({ user, password, onDone }: { user: User; password: string; onDone: () => void }) {
  const [copied, setCopied] = useState(false);
  return (
    <Stack gap="sm">
      <Text size="sm">
        Give {user.name} this temporary password. It is shown only now; they choose their own password when they first
        sign in with <b>{user.email}</b>.
      </Text>
      <Code block fz="xl" data-testid="temp-password">
        {password}
      </Code>
      <Group justify="space-between">
        <Button
          variant="light"
          leftSection={<IconCopy size={16} />}
          onClick={async () => setCopied(await copyText(password))}
        >
          {copied ? 'Copied' : 'Copy'}
        </Button>
        <Button onClick={onDone}>Done</Button>
      </Group>
    </Stack>
  );
}

function EditUserModal({ user, onClose, onSaved }: { user: User; onClose: () => void; onSaved: () => void }) {
  const qc = useQueryClient();
  const form = useForm({
    initialValues: { name: user.name, phone: user.phone ?? '' },
    validate: { name: required('Name') },
  });
  const save = useMutation({
    mutationFn: (v: typeof form.values) => identity.updateUser(user.id, { name: v.name.trim(), phone: v.phone.trim() }),
    onSuccess: () => {
      onSaved();
      void qc.invalidateQueries({ queryKey: ['me'] });
      onClose();
    },
  });
  return (
    <Modal opened onClose={onClose} title={`Edit ${user.email}`}>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack gap="sm">
          <TextInput label="Name" data-autofocus {...form.getInputProps('name')} />
          <TextInput label="Mobile number" {...form.getInputProps('phone')} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" loading={save.isPending}>
              Save
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}

function UserRolesModal({ user, roles, onClose }: { user: User; roles: Role[]; onClose: () => void }) {
  const qc = useQueryClient();
  const held = new Set((user.roles ?? []).map((r) => r.id));
  const toggle = useMutation({
    mutationFn: ({ role, give }: { role: Role; give: boolean }) =>
      give ? identity.assignRole(user.id, role.id) : identity.removeRole(user.id, role.id),
    onSettled: () => qc.invalidateQueries({ queryKey: ['users'] }),
  });
  return (
    <Modal opened onClose={onClose} title={`Roles of ${user.name}`}>
      <Stack gap="sm">
        <Text size="sm" c="dimmed">
          Changes apply at once; they take effect on the user's screens when their session renews (within minutes) or
          when they sign in again.
        </Text>
        {roles.map((r) => (
          <Checkbox
            key={r.id}
            label={r.name}
            description={r.description}
            checked={held.has(r.id)}
            disabled={toggle.isPending}
            onChange={(e) => toggle.mutate({ role: r, give: e.currentTarget.checked })}
          />
        ))}
        <FormError error={toggle.error ? messageOf(toggle.error) : null} />
        <Group justify="flex-end">
          <Button onClick={onClose}>Done</Button>
        </Group>
      </Stack>
    </Modal>
  );
}
