import { Anchor, Text } from '@mantine/core';
import { useNavigate } from 'react-router';
import { tokens } from '../../api';
import { decodeClaims } from '../../api/jwt';
import { homePath } from '../../auth/access';
import { useSession } from '../../auth/session';
import { AuthLayout } from '../../components/AuthLayout';
import { ChangePasswordForm } from '../../components/ChangePasswordForm';

/** Shown right after signing in with a temporary password, before anything else. */
export function ChangePasswordPage() {
  const navigate = useNavigate();
  const { claims, signOut } = useSession();
  return (
    <AuthLayout
      title="Choose your own password"
      subtitle={
        claims?.password_change_required
          ? 'You signed in with a temporary password. Choose a new one to continue.'
          : 'Change the password you sign in with.'
      }
    >
      <ChangePasswordForm
        submitLabel="Save and continue"
        onDone={() => navigate(homePath(new Set(decodeClaims(tokens.access)?.permissions ?? [])), { replace: true })}
      />
      <Text size="sm" c="dimmed">
        Signed in as {claims?.email}.{' '}
        <Anchor component="button" type="button" size="sm" onClick={() => void signOut().then(() => navigate('/login'))}>
          Log out
        </Anchor>
      </Text>
    </AuthLayout>
  );
}
