import { Code, Text } from '@mantine/core';

export function RecoveryReminder() {
  return (
    <div>
      <Text size="sm" c="dimmed">
        No recovery key? On the main computer, the password can be reset from the command line:
      </Text>
      <Code block mt={4}>
        tovrel-desktop --reset-admin &lt;email&gt;
      </Code>
    </div>
  );
}
