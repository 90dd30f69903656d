import { Button, PasswordInput, Stack } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation } from '@tanstack/react-query';
import { identity } from '../features/identity/api';
import { ApiError, messageOf } from '../api/client';
import { useSession } from '../auth/session';
import { matches, newPassword, required } from '../lib/validate';
import { FormError } from './FormError';

export function ChangePasswordForm({ onDone, submitLabel = 'Change password' }: { onDone: () => void; submitLabel?: string }) {
  const { signIn } = useSession();
  const form = useForm({
    initialValues: { current: '', password: '', confirm: '' },
    validate: {
      current: required('Current password'),
      password: (v, values) => newPassword(v) ?? (v === values.current ? 'Choose a password different from the current one' : null),
      confirm: (v, values) => matches(() => values.password)(v),
    },
  });
  const change = useMutation({
    mutationFn: (v: typeof form.values) => identity.changePassword(v.current, v.password, v.confirm),
    onSuccess: (res) => {
      signIn(res);
      form.reset();
      onDone();
    },
    onError: (err) => {
      // The wrong current password belongs next to its field.
      if (err instanceof ApiError && err.status === 401) form.setFieldError('current', messageOf(err));
    },
  });
  const serverError = change.error && !(change.error instanceof ApiError && change.error.status === 401);
  return (
    <form onSubmit={form.onSubmit((v) => change.mutate(v))} noValidate>
      <Stack gap="sm">
        <PasswordInput label="Current password" autoComplete="current-password" {...form.getInputProps('current')} />
        <PasswordInput label="New password" description="At least 8 characters" autoComplete="new-password" {...form.getInputProps('password')} />
        <PasswordInput label="Repeat new password" autoComplete="new-password" {...form.getInputProps('confirm')} />
        <FormError error={serverError ? messageOf(change.error) : null} />
        <Button type="submit" loading={change.isPending} style={{ alignSelf: 'flex-start' }}>
          {submitLabel}
        </Button>
      </Stack>
    </form>
  );
}
