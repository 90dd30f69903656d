import { Anchor, Text } from '@mantine/core';
import { Link } from 'react-router';
import { AuthLayout } from '../components/AuthLayout';

/** Where the client sends a device the main computer does not (or no longer) admits. */
export function PairPage() {
  return (
    <AuthLayout title="This device is not paired" subtitle="The main computer only serves devices it has approved.">
      <Text size="sm">
        Ask a manager to approve this device on the main computer under Settings → Devices, then reload this page.
      </Text>
      <Anchor component={Link} to="/login" size="sm">
        Back to sign in
      </Anchor>
    </AuthLayout>
  );
}
