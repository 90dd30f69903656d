import { Alert, Button, Group, Skeleton, Stack, Table, Text } from '@mantine/core';
import { IconAlertCircle } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { messageOf } from '../api/client';
import { LIST_TABLE_PROPS } from './LeanRows';

/** Loading, failure and empty states of a list, so each screen shows them alike. */
export function ListState({
  query,
  empty,
  emptyText,
  children,
}: {
  query: { isPending: boolean; error: unknown; refetch: () => unknown };
  empty: boolean;
  emptyText: ReactNode;
  children: ReactNode;
}) {
  const { error } = query;
  if (query.isPending) {
    return (
      <Stack gap="xs" data-testid="list-loading">
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} h={40} />
        ))}
      </Stack>
    );
  }
  if (error) {
    return (
      <Alert color="red" icon={<IconAlertCircle size={18} />} title="Could not load">
        <Group justify="space-between">
          <Text size="sm">{messageOf(error)}</Text>
          <Button size="xs" variant="white" color="red" onClick={() => void query.refetch()}>
            Try again
          </Button>
        </Group>
      </Alert>
    );
  }
  if (empty) {
    return (
      <Text c="dimmed" ta="center" py="xl" data-testid="list-empty">
        {emptyText}
      </Text>
    );
  }
  return <>{children}</>;
}

/** A table of records that scrolls sideways on narrow screens instead of squeezing its columns. */
/**
 * A list as a table that scrolls sideways on narrow screens. A last column
 * without a heading holds the row's actions and stays pinned on screen, so a
 * tablet never hides them behind the scroll.
 */
export function ListTable({ headers, minWidth, children }: { headers: Array<{ label: string; w?: number; align?: 'right' }>; minWidth: number; children: ReactNode }) {
  const pinned = headers.length > 1 && headers[headers.length - 1]!.label === '';
  return (
    <Table.ScrollContainer minWidth={minWidth}>
      <Table {...LIST_TABLE_PROPS} className={pinned ? 'pinned-actions' : undefined}>
        <Table.Thead>
          <Table.Tr>
            {headers.map((h, i) => (
              <Table.Th key={i} w={h.w} ta={h.align}>
                {h.label}
              </Table.Th>
            ))}
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>{children}</Table.Tbody>
      </Table>
    </Table.ScrollContainer>
  );
}
