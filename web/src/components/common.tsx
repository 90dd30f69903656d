// Small pieces the screens share: status badges, money cells,
// paging, the list frame that keeps showing what it had while the
// connection is lost, and the sub-navigation of each section.

import { Alert, Badge, Button, Card, Group, Pagination, Tabs, Text } from '@mantine/core';
import { IconAlertCircle } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { messageOf } from '../api/client';
import { mayCall } from '../auth/access';
import { useSession } from '../auth/session';
import { lkr, money } from '../lib/stay';
import { FIGURES, LeanBadge, LeanText } from './LeanRows';
import { ListState } from './QueryState';

/** "OUT_OF_SERVICE" → "Out of service". */
export function statusLabel(s: string): string {
  const t = s.replace(/_/g, ' ').toLowerCase();
  return t.charAt(0).toUpperCase() + t.slice(1);
}

/** A status as a badge; asIs keeps a label the server wrote for people ("Partial Paid"). */
export function StatusBadge({ status, colors, testId, asIs }: { status: string; colors: Record<string, string>; testId?: string; asIs?: boolean }) {
  return (
    <Badge color={colors[status] ?? 'gray'} variant="light" tt="none" data-testid={testId} style={{ flexShrink: 0, overflow: 'visible' }}>
      {asIs ? status : statusLabel(status)}
    </Badge>
  );
}

/** StatusBadge in the lean markup of long lists' rows. */
export function LeanStatus({ status, colors }: { status: string; colors: Record<string, string> }) {
  return (
    <LeanBadge color={colors[status] ?? 'gray'} style={LEAN_STATUS_STYLE}>
      {statusLabel(status)}
    </LeanBadge>
  );
}

const LEAN_STATUS_STYLE = { flexShrink: 0, overflow: 'visible', textTransform: 'none' } as const;

export function Money({ value, currency = false, fw, c }: { value: number | null | undefined; currency?: boolean; fw?: number; c?: string }) {
  return (
    <Text span fw={fw} c={c} style={FIGURES}>
      {currency ? lkr(value) : money(value)}
    </Text>
  );
}

/** Money in the lean markup of long lists' rows. */
export function LeanMoney({ value }: { value: number | null | undefined }) {
  return (
    <LeanText span style={FIGURES}>
      {money(value)}
    </LeanText>
  );
}

/**
 * The loading, failure and empty states of a list. A list that has loaded once
 * keeps showing its rows when a reload fails (the connection banner says why)
 * and is reloaded when the connection returns.
 */
export function ListFrame({
  query,
  empty,
  emptyText,
  children,
}: {
  query: { isPending: boolean; error: unknown; data?: unknown; refetch: () => unknown };
  empty: boolean;
  emptyText: ReactNode;
  children: ReactNode;
}) {
  const stale = query.data !== undefined && query.error;
  return (
    <>
      {stale ? (
        <Alert color="orange" variant="light" icon={<IconAlertCircle size={16} />} py={6} mb="xs">
          <Text size="sm">Showing the last list loaded: {messageOf(query.error)}</Text>
        </Alert>
      ) : null}
      <ListState query={{ ...query, error: query.data !== undefined ? null : query.error }} empty={empty} emptyText={emptyText}>
        {children}
      </ListState>
    </>
  );
}

export function Pager({ total, page, pageSize, onChange }: { total: number; page: number; pageSize: number; onChange: (p: number) => void }) {
  const pages = Math.max(1, Math.ceil(total / pageSize));
  if (pages <= 1) return null;
  return (
    <Group justify="space-between" p="sm">
      <Text size="sm" c="dimmed">
        {total} in all
      </Text>
      <Pagination total={pages} value={page} onChange={onChange} size="sm" />
    </Group>
  );
}

export interface SectionTab {
  path: string;
  label: string;
  /** Any of these permissions shows the tab; none given shows it always. */
  anyOf?: readonly string[];
  /** Starts the screen's code and data when the pointer or focus reaches the tab. */
  preload?: () => void;
}

/** Tabs across the top of a section, one per screen, following the address. */
export function SectionTabs({ tabs }: { tabs: SectionTab[] }) {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const { permissions } = useSession();
  const visible = tabs.filter((t) => !t.anyOf || t.anyOf.some((c) => permissions.has(c)));
  const active = visible.find((t) => pathname === t.path || pathname.startsWith(`${t.path}/`))?.path ?? null;
  return (
    <Tabs value={active} onChange={(v) => v && navigate(v)} keepMounted={false}>
      <Tabs.List style={{ flexWrap: 'nowrap', overflowX: 'auto' }}>
        {visible.map((t) => (
          <Tabs.Tab key={t.path} value={t.path} onPointerEnter={t.preload} onPointerDown={t.preload} onFocus={t.preload}>
            {t.label}
          </Tabs.Tab>
        ))}
      </Tabs.List>
    </Tabs>
  );
}

export function useCan() {
  const { permissions } = useSession();
  return {
    manageRooms: mayCall(permissions, 'rooms.manage'),
    manageReservations: mayCall(permissions, 'reservations.manage'),
    approve: mayCall(permissions, 'reservations.approve'),
    viewBilling: mayCall(permissions, 'billing.read'),
    manageBilling: mayCall(permissions, 'billing.manage'),
    manageSettings: mayCall(permissions, 'settings.manage'),
  };
}

/** Previous/next paging for lists whose total the server does not give (one row more than a page is asked for). */
export function PrevNext({ page, more, onChange }: { page: number; more: boolean; onChange: (p: number) => void }) {
  if (page === 1 && !more) return null;
  return (
    <Group justify="flex-end" p="sm" gap="xs">
      <Button size="xs" variant="default" disabled={page === 1} onClick={() => onChange(page - 1)}>
        Previous
      </Button>
      <Text size="sm">Page {page}</Text>
      <Button size="xs" variant="default" disabled={!more} onClick={() => onChange(page + 1)}>
        Next
      </Button>
    </Group>
  );
}

/** Cancel and submit at the foot of a dialog form. */
export function FormActions({ onCancel, label, loading, cancelLabel = 'Cancel' }: { onCancel: () => void; label: string; loading?: boolean; cancelLabel?: string }) {
  return (
    <Group justify="flex-end">
      <Button variant="default" onClick={onCancel}>
        {cancelLabel}
      </Button>
      <Button type="submit" loading={loading}>
        {label}
      </Button>
    </Group>
  );
}

/** A list in a card with its filters across the top. */
export function FilterCard({ filters, children }: { filters: ReactNode; children: ReactNode }) {
  return (
    <Card withBorder padding={0}>
      <Group p="sm" align="flex-end">
        {filters}
      </Group>
      <div style={{ padding: '0 var(--mantine-spacing-sm) var(--mantine-spacing-sm)' }}>{children}</div>
    </Card>
  );
}
