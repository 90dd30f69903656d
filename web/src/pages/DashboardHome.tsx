import { Card, SimpleGrid, Stack, Text, Title } from '@mantine/core';
import { Link } from 'react-router';
import { visibleNav } from '../auth/access';
import { useSession } from '../auth/session';
import { useDocumentTitle } from '../components/PageHeader';
import { useMe } from '../features/identity/queries';
import { useHotelZone } from '../features/settings/hotelZone';
import { hotelNow } from '../lib/stay';

function greeting(now: Date, zone: string): string {
  const h = Number(hotelNow(zone, now).time.slice(0, 2));
  if (h < 12) return 'Good morning';
  if (h < 18) return 'Good afternoon';
  return 'Good evening';
}

export function DashboardHome() {
  const { permissions } = useSession();
  const me = useMe();
  const zone = useHotelZone();
  useDocumentTitle('Dashboard');
  const now = new Date();
  const sections = visibleNav(permissions).filter((n) => n.path !== '/dashboard/home');
  return (
    <Stack gap="lg" maw={1100}>
      <div>
        <Title order={1} size="h2">
          {greeting(now, zone)}
          {me.data ? `, ${me.data.name.split(/\s+/)[0]}` : ''}
        </Title>
        <Text c="dimmed">
          {now.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric', timeZone: zone })}
        </Text>
      </div>
      {sections.length > 0 && (
        <SimpleGrid cols={{ base: 1, sm: 2, lg: 3 }}>
          {sections.map((s) => (
            <Card key={s.path} component={Link} to={s.path} withBorder padding="lg">
              <Text fw={600}>{s.label}</Text>
              <Text size="sm" c="dimmed">
                Open {s.label.toLowerCase()}
              </Text>
            </Card>
          ))}
        </SimpleGrid>
      )}
    </Stack>
  );
}
