import { Button, Center, Stack, Text, ThemeIcon, Title } from '@mantine/core';
import { IconLock, IconMapPinOff } from '@tabler/icons-react';
import { Link } from 'react-router';

function Message({ icon, title, text, standalone }: { icon: React.ReactNode; title: string; text: string; standalone?: boolean }) {
  return (
    <Center mih={standalone ? '100vh' : '60vh'} px="md">
      <Stack align="center" gap="sm" maw={420} ta="center">
        <ThemeIcon size={56} radius="xl" variant="light" color="gray">
          {icon}
        </ThemeIcon>
        <Title order={2} size="h3">
          {title}
        </Title>
        <Text c="dimmed">{text}</Text>
        <Button component={Link} to="/" variant="light">
          Go to my start page
        </Button>
      </Stack>
    </Center>
  );
}

export function AccessDeniedPage() {
  return (
    <Message
      icon={<IconLock size={28} />}
      title="Access denied"
      text="Your roles do not include this page. Ask an administrator if you need it for your work."
    />
  );
}

export function NotFoundPage({ standalone }: { standalone?: boolean }) {
  return (
    <Message
      icon={<IconMapPinOff size={28} />}
      title="Page not found"
      text="This address does not lead to a page of Tovrel Hotel."
      standalone={standalone}
    />
  );
}
