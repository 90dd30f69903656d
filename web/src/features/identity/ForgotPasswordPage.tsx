import { Alert, Anchor, Button, PasswordInput, Stack, Text, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { messageOf } from '../../api/client';
import { AuthLayout } from '../../components/AuthLayout';
import { FormError } from '../../components/FormError';
import { matches, newPassword, realEmail, resetCode } from '../../lib/validate';
import { identity } from './api';

export function ForgotPasswordPage() {
  const navigate = useNavigate();
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [sentText, setSentText] = useState('');

  const ask = useForm({ initialValues: { email: '' }, validate: { email: realEmail } });
  const request = useMutation({
    mutationFn: (email: string) => identity.requestReset(email),
    onSuccess: (res, email) => {
      setSentTo(email);
      setSentText(res.status);
    },
  });

  const confirm = useForm({
    initialValues: { code: '', password: '', confirm: '' },
    validate: {
      code: resetCode,
      password: newPassword,
      confirm: (v, values) => matches(() => values.password)(v),
    },
  });
  const reset = useMutation({
    mutationFn: (v: typeof confirm.values) =>
      identity.confirmReset(v.code.trim(), v.password, v.confirm, sentTo ?? undefined),
    onSuccess: () =>
      navigate('/login', { replace: true, state: { notice: 'Your password was changed. Sign in with the new one.' } }),
  });

  if (!sentTo) {
    return (
      <AuthLayout title="Forgot password" subtitle="We will e-mail you a 6-digit code to set a new password.">
        <form onSubmit={ask.onSubmit((v) => request.mutate(v.email.trim()))} noValidate>
          <Stack gap="sm">
            <TextInput label="E-mail" type="email" autoComplete="username" autoFocus {...ask.getInputProps('email')} />
            <FormError error={request.error ? messageOf(request.error) : null} />
            <Button type="submit" loading={request.isPending}>
              Send code
            </Button>
            <Text size="sm" c="dimmed">
              No e-mail at this hotel?{' '}
              <Anchor component={Link} to="/recover">
                Use your recovery key
              </Anchor>{' '}
              instead.
            </Text>
            <Anchor component={Link} to="/login" size="sm">
              Back to sign in
            </Anchor>
          </Stack>
        </form>
      </AuthLayout>
    );
  }

  return (
    <AuthLayout title="Enter the code" subtitle={`Sent to ${sentTo}. The code is valid for 30 minutes.`}>
      <form onSubmit={confirm.onSubmit((v) => reset.mutate(v))} noValidate>
        <Stack gap="sm">
          <Alert color="teal" data-testid="reset-sent">
            {sentText.charAt(0).toUpperCase() + sentText.slice(1)}.
          </Alert>
          <TextInput
            label="Code"
            inputMode="numeric"
            autoComplete="one-time-code"
            maxLength={6}
            autoFocus
            {...confirm.getInputProps('code')}
          />
          <PasswordInput label="New password" autoComplete="new-password" {...confirm.getInputProps('password')} />
          <PasswordInput label="Repeat new password" autoComplete="new-password" {...confirm.getInputProps('confirm')} />
          <FormError error={reset.error ? messageOf(reset.error) : null} />
          <Button type="submit" loading={reset.isPending}>
            Set new password
          </Button>
          <Anchor component="button" type="button" size="sm" onClick={() => setSentTo(null)}>
            Send a new code
          </Anchor>
        </Stack>
      </form>
    </AuthLayout>
  );
}
