import { Anchor, Button, PasswordInput, Stack, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { messageOf } from '../../api/client';
import { useSession } from '../../auth/session';
import { AuthLayout } from '../../components/AuthLayout';
import { FormError } from '../../components/FormError';
import { KeysPanel } from '../../components/KeysPanel';
import { RecoveryReminder } from '../../components/RecoveryReminder';
import { loginEmail, matches, newPassword, recoveryKey } from '../../lib/validate';
import { identity } from './api';
import { afterSignIn } from './LoginPage';

export function RecoverPage() {
  const navigate = useNavigate();
  const { signIn } = useSession();
  const [done, setDone] = useState<{ key: string; email: string; access: string } | null>(null);
  const form = useForm({
    initialValues: { email: '', key: '', password: '', confirm: '' },
    validate: {
      email: loginEmail,
      key: recoveryKey,
      password: newPassword,
      confirm: (v, values) => matches(() => values.password)(v),
    },
  });
  const recover = useMutation({
    mutationFn: (v: typeof form.values) => identity.recover(v.email.trim(), v.key.trim(), v.password),
    onSuccess: (res) => {
      // Signed in at once, so a reload while the key is shown keeps the session.
      setDone({ key: res.recovery_key, email: res.user.email, access: res.access_token });
      signIn(res);
    },
  });

  if (done) {
    return (
      <AuthLayout title="Password changed" subtitle="Your old recovery key no longer works. Here is the new one." width={560}>
        <KeysPanel keys={[{ label: 'Recovery key', value: done.key }]} account={done.email} />
        <Button onClick={() => navigate(afterSignIn(done.access), { replace: true })}>I have kept it — continue</Button>
      </AuthLayout>
    );
  }

  return (
    <AuthLayout title="Recover your account" subtitle="Use the recovery key you saved when the account was set up.">
      <form onSubmit={form.onSubmit((v) => recover.mutate(v))} noValidate>
        <Stack gap="sm">
          <TextInput label="E-mail" type="email" autoComplete="username" autoFocus {...form.getInputProps('email')} />
          <TextInput
            label="Recovery key"
            placeholder="XXXX-XXXX-XXXX-XXXX-XXXX-XXXX"
            autoComplete="off"
            spellCheck={false}
            styles={{ input: { fontFamily: 'var(--mantine-font-family-monospace)' } }}
            {...form.getInputProps('key')}
          />
          <PasswordInput label="New password" autoComplete="new-password" {...form.getInputProps('password')} />
          <PasswordInput label="Repeat new password" autoComplete="new-password" {...form.getInputProps('confirm')} />
          <FormError error={recover.error ? messageOf(recover.error) : null} />
          <Button type="submit" loading={recover.isPending}>
            Set new password
          </Button>
          <RecoveryReminder />
          <Anchor component={Link} to="/login" size="sm">
            Back to sign in
          </Anchor>
        </Stack>
      </form>
    </AuthLayout>
  );
}
