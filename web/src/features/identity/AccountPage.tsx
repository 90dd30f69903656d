import { Badge, Button, Card, Group, Modal, SimpleGrid, Skeleton, Stack, Text, Title } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation } from '@tanstack/react-query';
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { ApiError, messageOf } from '../../api/client';
import { useSession } from '../../auth/session';
import { ChangePasswordForm } from '../../components/ChangePasswordForm';
import { FormError } from '../../components/FormError';
import { KeysPanel } from '../../components/KeysPanel';
import { identity } from './api';
import { useMe } from './queries';

function Row({ label, value }: { label: string; value: React.ReactNode }) {
  return (
    <Group justify="space-between" wrap="nowrap" gap="md">
      <Text size="sm" c="dimmed">
        {label}
      </Text>
      <Text size="sm" ta="right">
        {value}
      </Text>
    </Group>
  );
}

export function AccountPage() {
  const me = useMe();
  const { signOut, claims } = useSession();
  const navigate = useNavigate();
  const [askKey, setAskKey] = useState(false);
  const newKey = useMutation({ mutationFn: identity.newRecoveryKey });
  const keyError =
    newKey.error instanceof ApiError && newKey.error.status === 404
      ? 'A new recovery key can only be made on the main computer.'
      : newKey.error
        ? messageOf(newKey.error)
        : null;

  return (
    <Stack gap="lg" maw={1100}>
      <Title order={1} size="h2">
        My account
      </Title>
      <SimpleGrid cols={{ base: 1, md: 2 }} spacing="lg">
        <Card withBorder padding="lg">
          <Title order={2} size="h4" mb="md">
            My details
          </Title>
          {me.isPending ? (
            <Stack gap="xs">
              <Skeleton h={16} />
              <Skeleton h={16} />
              <Skeleton h={16} />
            </Stack>
          ) : me.error ? (
            <FormError error={messageOf(me.error)} />
          ) : (
            <Stack gap="xs">
              <Row label="Name" value={me.data.name} />
              <Row label="E-mail" value={me.data.email} />
              <Row label="Mobile" value={me.data.phone || '—'} />
              <Row
                label="Roles"
                value={
                  <Group gap={4} justify="flex-end">
                    {(me.data.roles ?? []).map((r) => (
                      <Badge key={r.id} variant="light" tt="none">
                        {r.name}
                      </Badge>
                    ))}
                  </Group>
                }
              />
              <Row label="Permissions" value={claims?.permissions.length ?? 0} />
            </Stack>
          )}
        </Card>
        <Card withBorder padding="lg">
          <Title order={2} size="h4" mb="md">
            Change password
          </Title>
          <ChangePasswordForm
            onDone={() => notifications.show({ color: 'teal', message: 'Your password was changed.' })}
          />
        </Card>
        <Card withBorder padding="lg">
          <Title order={2} size="h4" mb={4}>
            Recovery key
          </Title>
          <Text size="sm" c="dimmed" mb="md">
            The recovery key lets you set a new password without e-mail. Making a new one stops the old one from working.
          </Text>
          <FormError error={keyError} />
          <Button variant="light" onClick={() => setAskKey(true)} style={{ alignSelf: 'flex-start' }} mt={keyError ? 'sm' : 0}>
            Make a new recovery key
          </Button>
        </Card>
        <Card withBorder padding="lg">
          <Title order={2} size="h4" mb={4}>
            Log out
          </Title>
          <Text size="sm" c="dimmed" mb="md">
            Ends your session on this computer.
          </Text>
          <Button
            color="red"
            variant="light"
            style={{ alignSelf: 'flex-start' }}
            onClick={() => void signOut().then(() => navigate('/login', { replace: true }))}
          >
            Log out
          </Button>
        </Card>
      </SimpleGrid>

      <Modal
        opened={askKey}
        onClose={() => {
          setAskKey(false);
          newKey.reset();
        }}
        title={newKey.data ? 'Your new recovery key' : 'Make a new recovery key?'}
        size="lg"
      >
        {newKey.data ? (
          <Stack>
            <KeysPanel keys={[{ label: 'Recovery key', value: newKey.data.recovery_key }]} account={claims?.email} />
            <Button onClick={() => { setAskKey(false); newKey.reset(); }}>Done</Button>
          </Stack>
        ) : (
          <Stack>
            <Text size="sm">Your current recovery key will stop working. The new one is shown only once.</Text>
            <FormError error={keyError} />
            <Group justify="flex-end">
              <Button variant="default" onClick={() => setAskKey(false)}>
                Cancel
              </Button>
              <Button onClick={() => newKey.mutate()} loading={newKey.isPending}>
                Make new key
              </Button>
            </Group>
          </Stack>
        )}
      </Modal>
    </Stack>
  );
}
