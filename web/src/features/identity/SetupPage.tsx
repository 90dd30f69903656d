import {
  Alert,
  Anchor,
  Button,
  Checkbox,
  Group,
  Loader,
  PasswordInput,
  SimpleGrid,
  Stack,
  Text,
  TextInput,
  UnstyledButton,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery } from '@tanstack/react-query';
import { IconBuildingSkyscraper, IconDeviceDesktop, IconRefresh } from '@tabler/icons-react';
import { useState } from 'react';
import { Link, Navigate, useNavigate } from 'react-router';
import { messageOf } from '../../api/client';
import { decodeClaims } from '../../api/jwt';
import { homePath } from '../../auth/access';
import { FullPageLoader } from '../../auth/guards';
import { useSession } from '../../auth/session';
import { AuthLayout } from '../../components/AuthLayout';
import { FormError } from '../../components/FormError';
import { KeysPanel } from '../../components/KeysPanel';
import { hotelName, loginEmail, matches, newPassword, required } from '../../lib/validate';
import { identity, type SetupResult } from './api';
import { setupStatusQuery, useMainComputers } from './queries';

type Mode = 'choose' | 'hold' | 'client';

function Choice({ icon, title, text, onClick, disabled }: { icon: React.ReactNode; title: string; text: string; onClick: () => void; disabled?: boolean }) {
  return (
    <UnstyledButton
      onClick={onClick}
      disabled={disabled}
      p="md"
      style={{
        border: '1px solid var(--mantine-color-gray-3)',
        borderRadius: 'var(--mantine-radius-md)',
        opacity: disabled ? 0.5 : 1,
        cursor: disabled ? 'not-allowed' : 'pointer',
      }}
    >
      <Stack gap={6}>
        {icon}
        <Text fw={600}>{title}</Text>
        <Text size="sm" c="dimmed">
          {text}
        </Text>
      </Stack>
    </UnstyledButton>
  );
}

export function SetupPage() {
  const [mode, setMode] = useState<Mode>('choose');
  const [result, setResult] = useState<{ res: SetupResult; email: string } | null>(null);
  const status = useQuery({ ...setupStatusQuery, staleTime: Infinity });

  if (result) return <SetupDone result={result.res} email={result.email} />;
  if (status.isPending) return <FullPageLoader />;
  if (status.error) {
    return (
      <AuthLayout title="Setup is not available here">
        <Alert color="orange">{messageOf(status.error)}</Alert>
        <Anchor component={Link} to="/login">
          Go to sign in
        </Anchor>
      </AuthLayout>
    );
  }
  if (status.data.setup_complete) return <Navigate to="/login" replace />;

  if (mode === 'hold') return <HoldHotel onBack={() => setMode('choose')} onDone={(res, email) => setResult({ res, email })} />;
  if (mode === 'client') return <ClientMode onBack={() => setMode('choose')} />;

  return (
    <AuthLayout title="Welcome to Tovrel Hotel" subtitle="How will this computer be used?" width={620}>
      <SimpleGrid cols={{ base: 1, sm: 2 }}>
        <Choice
          icon={<IconBuildingSkyscraper size={28} color="var(--mantine-color-teal-7)" />}
          title="Hold the hotel here"
          text="This is the main computer. It keeps the hotel's data and serves the other computers and devices."
          onClick={() => setMode('hold')}
        />
        <Choice
          icon={<IconDeviceDesktop size={28} color="var(--mantine-color-blue-7)" />}
          title="Use another computer's hotel"
          text={
            status.data.client_mode_available
              ? 'The hotel already runs on a main computer on this network. This one connects to it.'
              : 'Not available on this installation.'
          }
          onClick={() => setMode('client')}
          disabled={!status.data.client_mode_available}
        />
      </SimpleGrid>
    </AuthLayout>
  );
}

function HoldHotel({ onBack, onDone }: { onBack: () => void; onDone: (r: SetupResult, email: string) => void }) {
  const { signIn } = useSession();
  const form = useForm({
    initialValues: { hotel: '', name: '', email: '', phone: '', password: '', confirm: '' },
    validate: {
      hotel: hotelName,
      name: required('Your name'),
      email: loginEmail,
      password: newPassword,
      confirm: (v, values) => matches(() => values.password)(v),
    },
  });
  const setup = useMutation({
    mutationFn: (v: typeof form.values) =>
      identity.setup({
        hotel_name: v.hotel.trim(),
        admin: { name: v.name.trim(), email: v.email.trim(), password: v.password, phone: v.phone.trim() },
      }),
    onSuccess: (res, v) => {
      signIn(res);
      onDone(res, v.email.trim().toLowerCase());
    },
  });
  return (
    <AuthLayout title="Set up the hotel" subtitle="You become its first administrator." width={560}>
      <form onSubmit={form.onSubmit((v) => setup.mutate(v))} noValidate>
        <Stack gap="sm">
          <TextInput label="Hotel name" autoFocus {...form.getInputProps('hotel')} />
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <TextInput label="Your name" description="As staff will see it" autoComplete="name" {...form.getInputProps('name')} />
            <TextInput label="Mobile number" description="Optional, for SMS alerts" autoComplete="tel" {...form.getInputProps('phone')} />
          </SimpleGrid>
          <TextInput
            label="E-mail"
            description="This is your login; it need not be a real address."
            autoComplete="username"
            {...form.getInputProps('email')}
          />
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <PasswordInput label="Password" description="At least 8 characters" autoComplete="new-password" {...form.getInputProps('password')} />
            <PasswordInput label="Repeat password" description="The same again" autoComplete="new-password" {...form.getInputProps('confirm')} />
          </SimpleGrid>
          <FormError error={setup.error ? messageOf(setup.error) : null} />
          <Group justify="space-between">
            <Button variant="subtle" onClick={onBack} disabled={setup.isPending}>
              Back
            </Button>
            <Button type="submit" loading={setup.isPending}>
              Create the hotel
            </Button>
          </Group>
        </Stack>
      </form>
    </AuthLayout>
  );
}

function SetupDone({ result, email }: { result: SetupResult; email: string }) {
  const navigate = useNavigate();
  const [kept, setKept] = useState(false);
  const keys = [{ label: 'Recovery key', value: result.recovery_key }];
  if (result.backup_key) keys.push({ label: 'Backup key', value: result.backup_key });
  return (
    <AuthLayout
      title="The hotel is ready"
      subtitle="The recovery key lets you back in if you forget your password. The backup key opens this computer's backups."
      width={620}
    >
      <KeysPanel keys={keys} account={email} />
      <Checkbox label="I have saved these keys somewhere safe" checked={kept} onChange={(e) => setKept(e.currentTarget.checked)} />
      <Button
        disabled={!kept}
        onClick={() => navigate(homePath(new Set(decodeClaims(result.access_token)?.permissions ?? [])), { replace: true })}
      >
        Continue to the dashboard
      </Button>
    </AuthLayout>
  );
}

function ClientMode({ onBack }: { onBack: () => void }) {
  const found = useMainComputers();
  const form = useForm({ initialValues: { url: '' }, validate: { url: required('The address') } });
  const choose = useMutation({ mutationFn: (url: string) => identity.clientMode(url) });

  if (choose.isSuccess) {
    return (
      <AuthLayout title="Connecting…" subtitle="This computer restarts as a client of the main computer.">
        <Group>
          <Loader size="sm" />
          <Text size="sm">The window will show the hotel once the main computer answers.</Text>
        </Group>
      </AuthLayout>
    );
  }

  const list = found.data?.main_computers ?? [];
  return (
    <AuthLayout title="Connect to the main computer" subtitle="Pick the hotel's main computer found on this network." width={560}>
      <Stack gap="xs">
        <Group justify="space-between">
          <Text size="sm" fw={600}>
            Found on the network
          </Text>
          <Button
            variant="subtle"
            size="xs"
            leftSection={<IconRefresh size={14} />}
            onClick={() => void found.refetch()}
            loading={found.isFetching}
          >
            Search again
          </Button>
        </Group>
        {found.isPending && <Loader size="sm" />}
        {found.error && <Alert color="orange">{messageOf(found.error)}</Alert>}
        {found.isSuccess && list.length === 0 && (
          <Text size="sm" c="dimmed">
            No main computer answered. Check that it is switched on and shares the hotel on the network, or type its
            address below.
          </Text>
        )}
        {list.map((mc) => (
          <Group key={mc.url} justify="space-between" p="xs" style={{ border: '1px solid var(--mantine-color-gray-3)', borderRadius: 8 }}>
            <div>
              <Text fw={600}>{mc.name}</Text>
              <Text size="xs" c="dimmed">
                {mc.url}
              </Text>
            </div>
            <Button size="xs" onClick={() => choose.mutate(mc.url)} loading={choose.isPending && choose.variables === mc.url}>
              Use this one
            </Button>
          </Group>
        ))}
      </Stack>
      <form onSubmit={form.onSubmit((v) => choose.mutate(v.url.trim()))} noValidate>
        <Stack gap="sm">
          <TextInput label="Or type its address" placeholder="192.168.1.20:8080" {...form.getInputProps('url')} />
          <FormError error={choose.error ? messageOf(choose.error) : null} />
          <Group justify="space-between">
            <Button variant="subtle" onClick={onBack}>
              Back
            </Button>
            <Button type="submit" loading={choose.isPending}>
              Connect
            </Button>
          </Group>
        </Stack>
      </form>
    </AuthLayout>
  );
}
