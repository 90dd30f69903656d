import { Group, Text, Title } from '@mantine/core';
import { useEffect, type ReactNode } from 'react';
import { useBusinessSettings } from '../features/settings/queries';

/** The hotel's name from the business settings (the program's name until they load). */
export function useHotelName(): string {
  return useBusinessSettings().data?.business_name?.trim() || 'Tovrel Hotel';
}

/** Names the browser tab after the screen's main heading and the hotel. */
export function useDocumentTitle(title: string) {
  const hotel = useHotelName();
  useEffect(() => {
    document.title = `${title} · ${hotel}`;
  }, [title, hotel]);
}

export function PageHeader({ title, subtitle, action }: { title: string; subtitle?: ReactNode; action?: ReactNode }) {
  useDocumentTitle(title);
  return (
    <Group justify="space-between" align="flex-end">
      <div>
        <Title order={1} size="h2">
          {title}
        </Title>
        {subtitle && (
          <Text c="dimmed" size="sm">
            {subtitle}
          </Text>
        )}
      </div>
      {action}
    </Group>
  );
}
