import {
  ActionIcon,
  Badge,
  Button,
  Card,
  Checkbox,
  Group,
  Modal,
  ScrollArea,
  SimpleGrid,
  Stack,
  Table,
  Text,
  TextInput,
  Textarea,
  Tooltip,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { IconPencil, IconPlus, IconSearch, IconTrash } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { ApiError, messageOf } from '../../api/client';
import { groupPermissions, mayCall } from '../../auth/access';
import { useSession } from '../../auth/session';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListState, ListTable } from '../../components/QueryState';
import { required } from '../../lib/validate';
import { identity, type Permission, type Role, type RoleBody } from './api';
import { usePermissions, useRoles } from './queries';

export function RolesPage() {
  const { permissions } = useSession();
  const canEdit = mayCall(permissions, 'identity.roles');
  const roles = useRoles();
  const perms = usePermissions();
  const [editing, setEditing] = useState<Role | 'new' | null>(null);
  const [deleting, setDeleting] = useState<Role | null>(null);
  const qc = useQueryClient();
  const list = roles.data?.roles ?? [];

  const del = useMutation({
    mutationFn: (r: Role) => identity.deleteRole(r.id),
    onSuccess: (_x, r) => {
      notifications.show({ color: 'teal', message: `Role ${r.name} deleted.` });
      setDeleting(null);
      void qc.invalidateQueries({ queryKey: ['roles'] });
    },
  });
  const delError =
    del.error instanceof ApiError && del.error.status === 500
      ? `${messageOf(del.error)} — a role that users still hold cannot be deleted; take it from them first.`
      : del.error
        ? messageOf(del.error)
        : null;

  return (
    <Stack gap="lg" maw={1200}>
      <PageHeader
        title="Roles"
        subtitle="A role bundles permissions; staff hold one or more roles."
        action={
          canEdit && (
            <Button leftSection={<IconPlus size={18} />} onClick={() => setEditing('new')}>
                New role
              </Button>
          )
        }
      />
      <Card withBorder padding="sm">
        <ListState
          query={roles}
          empty={list.length === 0}
          emptyText="No roles yet."
        >
          <ListTable minWidth={640} headers={[{ label: 'Role' }, { label: 'Permissions' }, { label: '', w: 96 }]}>
                {list.map((r) => (
                  <Table.Tr key={r.id} data-testid={`role-row-${r.name}`}>
                    <Table.Td>
                      <Text fw={500}>{r.name}</Text>
                      <Text size="sm" c="dimmed">
                        {r.description || '—'}
                      </Text>
                    </Table.Td>
                    <Table.Td>
                      <Badge variant="light" color="gray">
                        {(r.permissions ?? []).length}
                      </Badge>
                    </Table.Td>
                    <Table.Td>
                      {canEdit && (
                        <Group gap={4} justify="flex-end" wrap="nowrap">
                          <Tooltip label="Edit">
                            <ActionIcon variant="subtle" color="gray" aria-label={`Edit ${r.name}`} onClick={() => setEditing(r)}>
                              <IconPencil size={18} />
                            </ActionIcon>
                          </Tooltip>
                          <Tooltip label="Delete">
                            <ActionIcon
                              variant="subtle"
                              color="red"
                              aria-label={`Delete ${r.name}`}
                              onClick={() => {
                                del.reset();
                                setDeleting(r);
                              }}
                            >
                              <IconTrash size={18} />
                            </ActionIcon>
                          </Tooltip>
                        </Group>
                      )}
                    </Table.Td>
                  </Table.Tr>
                ))}
              </ListTable>
        </ListState>
      </Card>
      {editing && (
        <RoleEditor
          role={editing === 'new' ? null : editing}
          catalogue={perms.data?.permissions ?? []}
          loadingCatalogue={perms.isPending}
          onClose={() => setEditing(null)}
        />
      )}
      <ConfirmModal
        opened={deleting !== null}
        title="Delete role"
        confirmLabel="Delete"
        onClose={() => setDeleting(null)}
        onConfirm={() => deleting && del.mutate(deleting)}
        loading={del.isPending}
        error={delError}
      >
        Delete the role {deleting?.name}? Staff keep their other roles.
      </ConfirmModal>
    </Stack>
  );
}

function RoleEditor({
  role,
  catalogue,
  loadingCatalogue,
  onClose,
}: {
  role: Role | null;
  catalogue: Permission[];
  loadingCatalogue: boolean;
  onClose: () => void;
}) {
  const qc = useQueryClient();
  const [filter, setFilter] = useState('');
  const form = useForm({
    initialValues: {
      name: role?.name ?? '',
      description: role?.description ?? '',
      keys: (role?.permissions ?? []).map((p) => p.key),
    },
    validate: { name: required('Role name') },
  });
  const selected = new Set(form.values.keys);
  const groups = useMemo(() => {
    const q = filter.trim().toLowerCase();
    const shown = q ? catalogue.filter((p) => p.key.includes(q) || p.description.toLowerCase().includes(q)) : catalogue;
    return groupPermissions(shown);
  }, [catalogue, filter]);

  const setKeys = (keys: string[], on: boolean) => {
    const next = new Set(form.values.keys);
    for (const k of keys) {
      if (on) next.add(k);
      else next.delete(k);
    }
    // Keep the catalogue's order so the request reads like the list on screen.
    form.setFieldValue('keys', catalogue.map((p) => p.key).filter((k) => next.has(k)));
  };

  const save = useMutation({
    mutationFn: (v: typeof form.values): Promise<unknown> => {
      const body: RoleBody = { name: v.name.trim(), description: v.description.trim(), permission_keys: v.keys };
      return role ? identity.updateRole(role.id, body) : identity.createRole(body);
    },
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['roles'] });
      void qc.invalidateQueries({ queryKey: ['users'] });
      onClose();
    },
  });

  return (
    <Modal opened onClose={onClose} title={role ? `Edit role ${role.name}` : 'New role'} size="xl">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack gap="sm">
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <TextInput label="Name" data-autofocus {...form.getInputProps('name')} />
            <Textarea label="Description" autosize minRows={1} {...form.getInputProps('description')} />
          </SimpleGrid>
          <Group justify="space-between" align="flex-end">
            <Text fw={600} size="sm">
              Permissions <Text span c="dimmed">({selected.size} chosen)</Text>
            </Text>
            <TextInput
              size="xs"
              placeholder="Find a permission"
              leftSection={<IconSearch size={14} />}
              value={filter}
              onChange={(e) => setFilter(e.currentTarget.value)}
              aria-label="Find a permission"
            />
          </Group>
          <ScrollArea.Autosize mah="48vh" type="auto" offsetScrollbars>
            {loadingCatalogue ? (
              <Text size="sm" c="dimmed">
                Loading permissions…
              </Text>
            ) : groups.length === 0 ? (
              <Text size="sm" c="dimmed">
                No permission matches.
              </Text>
            ) : (
              <SimpleGrid cols={{ base: 1, md: 2 }} spacing="sm">
                {groups.map((g) => {
                  const keys = g.permissions.map((p) => p.key);
                  const count = keys.filter((k) => selected.has(k)).length;
                  return (
                    <Card key={g.id} withBorder padding="sm" data-testid={`perm-group-${g.id}`}>
                      <Checkbox
                        label={<Text fw={600} size="sm">{g.label}</Text>}
                        checked={count === keys.length}
                        indeterminate={count > 0 && count < keys.length}
                        onChange={(e) => setKeys(keys, e.currentTarget.checked)}
                        mb="xs"
                      />
                      <Stack gap={6} pl="md">
                        {g.permissions.map((p) => (
                          <Checkbox
                            key={p.key}
                            size="xs"
                            label={p.key}
                            description={p.description}
                            checked={selected.has(p.key)}
                            onChange={(e) => setKeys([p.key], e.currentTarget.checked)}
                          />
                        ))}
                      </Stack>
                    </Card>
                  );
                })}
              </SimpleGrid>
            )}
          </ScrollArea.Autosize>
          <FormError error={save.error ? messageOf(save.error) : null} />
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" loading={save.isPending}>
              {role ? 'Save role' : 'Create role'}
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
