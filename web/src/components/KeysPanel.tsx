import { Alert, Button, Code, Group, Stack, Text } from '@mantine/core';
import { IconAlertTriangle, IconCopy, IconDownload } from '@tabler/icons-react';
import { useState } from 'react';
import { copyText, keysFileText, KEYS_FILE_NAME, saveTextFile, type ShownKey } from '../lib/keys';

/** Keys the server shows only once, with ways to keep them. */
export function KeysPanel({ keys, account }: { keys: ShownKey[]; account?: string }) {
  const [copied, setCopied] = useState<boolean | null>(null);
  const text = keysFileText(keys, account);
  return (
    <Stack gap="sm" data-testid="keys-panel">
      <Alert color="orange" icon={<IconAlertTriangle size={18} />} title="Shown only once">
        Write these down or save them to a file now. They cannot be shown again; a lost recovery key can only be
        replaced from a signed-in account, and without the backup key the backups cannot be opened.
      </Alert>
      {keys.map((k) => (
        <div key={k.label}>
          <Text size="sm" fw={600}>
            {k.label}
          </Text>
          <Code block fz="lg" data-testid={`key-${k.label.toLowerCase().replace(/\s+/g, '-')}`}>
            {k.value}
          </Code>
        </div>
      ))}
      <Group>
        <Button
          variant="light"
          leftSection={<IconCopy size={16} />}
          onClick={async () => setCopied(await copyText(text))}
        >
          Copy
        </Button>
        <Button variant="light" leftSection={<IconDownload size={16} />} onClick={() => saveTextFile(KEYS_FILE_NAME, text)}>
          Save as file
        </Button>
        {copied === true && (
          <Text size="sm" c="teal">
            Copied
          </Text>
        )}
        {copied === false && (
          <Text size="sm" c="red">
            Copying is blocked here; select the key and copy it by hand.
          </Text>
        )}
      </Group>
    </Stack>
  );
}
