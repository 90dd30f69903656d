import { Anchor, Button, Group, PasswordInput, Stack, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery } from '@tanstack/react-query';
import { Link, Navigate, useLocation, useNavigate } from 'react-router';
import { messageOf } from '../../api/client';
import { decodeClaims } from '../../api/jwt';
import { homePath } from '../../auth/access';
import { useSession } from '../../auth/session';
import { AuthLayout } from '../../components/AuthLayout';
import { FormError } from '../../components/FormError';
import { loginEmail, required } from '../../lib/validate';
import { identity } from './api';
import { setupStatusQuery } from './queries';

/** Where to go once signed in with these tokens. */
export function afterSignIn(access: string, from?: string): string {
  const claims = decodeClaims(access);
  if (claims?.password_change_required) return '/change-password';
  if (from && from.startsWith('/dashboard/') && from !== '/dashboard/access-denied') return from;
  return homePath(new Set(claims?.permissions ?? []));
}

export function LoginPage() {
  const { claims, signIn } = useSession();
  const navigate = useNavigate();
  const location = useLocation();
  const from = (location.state as { from?: string } | null)?.from;
  const notice = (location.state as { notice?: string } | null)?.notice;
  const status = useQuery(setupStatusQuery);
  const form = useForm({
    initialValues: { email: '', password: '' },
    validate: { email: loginEmail, password: required('Password') },
  });
  const login = useMutation({
    mutationFn: (v: typeof form.values) => identity.login(v.email.trim(), v.password),
    onSuccess: (res) => {
      signIn(res);
      navigate(afterSignIn(res.access_token, from), { replace: true });
    },
  });

  if (claims && !login.isPending) return <Navigate to="/" replace />;
  if (status.data && !status.data.setup_complete) return <Navigate to="/setup" replace />;

  return (
    <AuthLayout title="Sign in" subtitle="Use the e-mail and password your administrator gave you.">
      <form onSubmit={form.onSubmit((v) => login.mutate(v))} noValidate>
        <Stack gap="sm">
          {notice && (
            <div role="status" data-testid="login-notice" style={{ color: 'var(--mantine-color-teal-8)' }}>
              {notice}
            </div>
          )}
          <TextInput
            label="E-mail"
            type="email"
            autoComplete="username"
            data-autofocus
            autoFocus
            {...form.getInputProps('email')}
          />
          <PasswordInput label="Password" autoComplete="current-password" {...form.getInputProps('password')} />
          <FormError error={login.error ? messageOf(login.error) : null} />
          <Button type="submit" loading={login.isPending} fullWidth>
            Sign in
          </Button>
          <Group justify="space-between">
            <Anchor component={Link} to="/forgot-password" size="sm">
              Forgot password?
            </Anchor>
            <Anchor component={Link} to="/recover" size="sm">
              Use a recovery key
            </Anchor>
          </Group>
        </Stack>
      </form>
    </AuthLayout>
  );
}
