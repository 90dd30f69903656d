// Restaurant orders: the list with its filters, and one order with its lines
// and charges, where an open pay-later order is completed or cancelled and
// the kitchen ticket or the receipt printed again.

import { Anchor, Button, Card, Group, Select, SimpleGrid, Stack, Table, Text } from '@mantine/core';
import { useDisclosure } from '@mantine/hooks';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';
import { Link, useParams } from 'react-router';
import { messageOf } from '../../api/client';
import { mayCall } from '../../auth/access';
import { useSession } from '../../auth/session';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FilterCard, ListFrame, Money, PrevNext, StatusBadge, statusLabel } from '../../components/common';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { useReturnFocus } from '../../components/returnFocus';
import { stayText } from '../../lib/stay';
import { useBusinessSettings } from '../settings/queries';
import { useHotelZone } from '../settings/hotelZone';
import { devicePrinter, RECEIPT_PRINTER_KEY } from '../printing/api';
import { printWithNotice } from '../printing/notify';
import { ORDER_STATUSES, pos } from './api';
import { PosTabs } from './PosTabs';
import { buildReceipt, methodLabel, printOnThisComputer } from './receipt';
import { qzBridge } from '../printing/bridge';

const PAGE = 25;
export const ORDER_STATUS_COLORS: Record<string, string> = { OPEN: 'orange', COMPLETED: 'teal', CANCELLED: 'gray' };
const TYPE_LABELS: Record<string, string> = { WALK_IN: 'Walk-in', GUEST: 'Room charge' };

/** The table a walk-in order was served at, from its name ("Table 5 · Nimal" → "5"). */
export function tableOf(guestName: string): string {
  const m = /^Table (.+?)(?: · .*)?$/.exec(guestName ?? '');
  return m ? m[1]! : '';
}

export function OrdersPage() {
  const zone = useHotelZone();
  const [status, setStatus] = useState<string | null>(null);
  const [type, setType] = useState<string | null>(null);
  const [page, setPage] = useState(1);
  const list = useQuery({
    queryKey: ['pos-orders', status, type, page],
    queryFn: () => pos.orders({ status: status ?? undefined, order_type: type ?? undefined, limit: PAGE + 1, offset: (page - 1) * PAGE }),
    placeholderData: (prev) => prev,
  });
  const rows = (list.data?.orders ?? []).slice(0, PAGE);
  const more = (list.data?.orders?.length ?? 0) > PAGE;
  return (
    <Stack gap="md">
      <PosTabs />
      <PageHeader title="Restaurant orders" subtitle="Newest first. Open orders are waiting to be paid." />
      <FilterCard
        filters={
          <>
            <Select
              label="Status"
              placeholder="Any status"
              clearable
              value={status}
              onChange={(v) => {
                setStatus(v);
                setPage(1);
              }}
              data={ORDER_STATUSES.map((s) => ({ value: s, label: statusLabel(s) }))}
              w={180}
            />
            <Select
              label="Type"
              placeholder="Any type"
              clearable
              value={type}
              onChange={(v) => {
                setType(v);
                setPage(1);
              }}
              data={Object.entries(TYPE_LABELS).map(([value, label]) => ({ value, label }))}
              w={180}
            />
          </>
        }
      >
        <ListFrame query={list} empty={rows.length === 0} emptyText="No orders.">
          <ListTable
            minWidth={760}
            headers={[{ label: 'Order' }, { label: 'Time' }, { label: 'For' }, { label: 'Type' }, { label: 'Payment' }, { label: 'Total', align: 'right' }, { label: 'Status' }, { label: '' }]}
          >
            {rows.map((o) => (
              <Table.Tr key={o.id} data-testid={`order-row-${o.order_number}`}>
                <Table.Td>
                  <Anchor component={Link} to={`/dashboard/pos/orders/${o.id}`} fw={600}>
                    {o.order_number}
                  </Anchor>
                </Table.Td>
                <Table.Td style={{ whiteSpace: 'nowrap' }}>{stayText(o.created_at, zone)}</Table.Td>
                <Table.Td>{o.guest_name || '—'}</Table.Td>
                <Table.Td>{TYPE_LABELS[o.order_type] ?? o.order_type}</Table.Td>
                <Table.Td>{o.pay_later && o.order_type === 'WALK_IN' ? 'Pay later' : methodLabel(o.payment_method)}</Table.Td>
                <Table.Td ta="right">
                  <Money value={o.grand_total} />
                </Table.Td>
                <Table.Td>
                  <StatusBadge status={o.status} colors={ORDER_STATUS_COLORS} testId="order-status" />
                </Table.Td>
                <Table.Td>
                  <Button component={Link} to={`/dashboard/pos/orders/${o.id}`} size="xs" variant="default" aria-label={`Open ${o.order_number}`}>
                    Open
                  </Button>
                </Table.Td>
              </Table.Tr>
            ))}
          </ListTable>
          <PrevNext page={page} more={more} onChange={setPage} />
        </ListFrame>
      </FilterCard>
    </Stack>
  );
}

export function OrderPage() {
  const { id = '' } = useParams();
  const zone = useHotelZone();
  const qc = useQueryClient();
  const { permissions } = useSession();
  const mayManage = mayCall(permissions, 'pos.orders.manage');
  const order = useQuery({ queryKey: ['pos-orders', 'one', id], queryFn: () => pos.order(id) });
  const settings = useBusinessSettings();
  const [confirm, setConfirm] = useState<'complete' | 'cancel' | null>(null);
  const [opened, dlg] = useDisclosure(false);
  const focus = useReturnFocus();
  const act = useMutation({
    mutationFn: (what: 'complete' | 'cancel') => (what === 'complete' ? pos.complete(id) : pos.cancel(id)),
    onSuccess: (o) => {
      qc.setQueryData(['pos-orders', 'one', id], { ...order.data, ...o });
      void qc.invalidateQueries({ queryKey: ['pos-orders'] });
      dlg.close();
      focus.restore();
    },
  });
  const o = order.data;
  const ask = (what: 'complete' | 'cancel') => {
    focus.remember();
    act.reset();
    setConfirm(what);
    dlg.open();
  };
  const printer = devicePrinter(RECEIPT_PRINTER_KEY);
  // Without a receipt printer, the receipt can still print through the print bridge when the hotel set it up.
  const bridge = useQuery({ queryKey: ['qz-available'], queryFn: () => qzBridge.available(), enabled: !printer, staleTime: Infinity, retry: false });
  return (
    <Stack gap="md" maw={1000}>
      <PosTabs />
      <ListFrame query={order} empty={false} emptyText="">
        {o && (
          <>
            <PageHeader
              title={`Order ${o.order_number}`}
              subtitle={`${stayText(o.created_at, zone)} · ${TYPE_LABELS[o.order_type] ?? o.order_type}${o.guest_name ? ` · ${o.guest_name}` : ''}`}
              action={<StatusBadge status={o.status} colors={ORDER_STATUS_COLORS} testId="order-status" />}
            />
            <Card withBorder padding="sm">
              <SimpleGrid cols={{ base: 2, sm: 4 }}>
                <Detail label="Payment" value={o.pay_later && o.order_type === 'WALK_IN' ? 'Pay later' : methodLabel(o.payment_method)} />
                <Detail label="Tendered" value={o.payment_method === 'CASH' ? <Money value={o.tender_amount} /> : '—'} />
                <Detail label="Change" value={o.payment_method === 'CASH' ? <Money value={o.change_amount} /> : '—'} />
                <Detail label="Booking type" value={o.booking_type || '—'} />
                {o.is_complimentary && <Detail label="Complimentary because" value={o.comp_reason || '—'} />}
                {o.bill_id && <Detail label="Guest bill" value={<Anchor component={Link} to={`/dashboard/billing/bills/${o.bill_id}`}>Open the bill</Anchor>} />}
              </SimpleGrid>
            </Card>
            <Card withBorder padding={0}>
              <ListTable minWidth={560} headers={[{ label: 'Dish' }, { label: 'Qty', align: 'right' }, { label: 'Price', align: 'right' }, { label: 'Amount', align: 'right' }]}>
                {(o.items ?? []).map((l) => (
                  <Table.Tr key={l.id}>
                    <Table.Td>
                      {l.name}
                      {l.is_package ? ' (package)' : ''}
                      {l.notes && (
                        <Text size="sm" c="dark.6">
                          Note: {l.notes}
                        </Text>
                      )}
                    </Table.Td>
                    <Table.Td ta="right">{l.quantity}</Table.Td>
                    <Table.Td ta="right">
                      <Money value={l.unit_price} />
                    </Table.Td>
                    <Table.Td ta="right">
                      <Money value={l.amount} />
                    </Table.Td>
                  </Table.Tr>
                ))}
              </ListTable>
              <Stack gap={2} p="sm" maw={360} ml="auto">
                <Line label="Subtotal" value={o.sub_total} />
                {(o.applied_charges ?? []).map((c) => (
                  <Line key={c.charge_config_id + c.name} label={`${c.name}${c.amount_type === 'PERCENTAGE' ? ` (${Number(c.rate)}%)` : ''}`} value={c.charge_type === 'DISCOUNT' ? -c.amount : c.amount} />
                ))}
                <Line label="Discounts in all" value={-o.discount_total} />
                <Line label="Service charges in all" value={o.charge_total} />
                <Line label="Tax" value={o.tax_amount} />
                <Line label="Total" value={o.grand_total} strong testId="order-total" />
              </Stack>
            </Card>
            <Group>
              {mayManage && o.status === 'OPEN' && (
                <>
                  <Button onClick={() => ask('complete')}>Mark as paid</Button>
                  <Button color="red" variant="light" onClick={() => ask('cancel')}>
                    Cancel order
                  </Button>
                </>
              )}
              <Button variant="default" onClick={() => void printWithNotice('Kitchen ticket', { kind: 'kitchen', order_id: o.id, reprint: true })}>
                Reprint kitchen ticket
              </Button>
              {(printer || bridge.data) && settings.data && o.status === 'COMPLETED' && !o.is_complimentary && !(o.order_type === 'GUEST') && (
                <Button
                  variant="default"
                  onClick={() =>
                    void (printer
                      ? printWithNotice('Receipt', { kind: 'receipt', printer_id: printer, receipt: buildReceipt(o, settings.data!, tableOf(o.guest_name)) })
                      : printOnThisComputer(o, settings.data!, tableOf(o.guest_name), { drawer: false, receipt: true }))
                  }
                >
                  Print receipt
                </Button>
              )}
            </Group>
            <ConfirmModal
              opened={opened}
              title={confirm === 'complete' ? `Mark ${o.order_number} as paid?` : `Cancel ${o.order_number}?`}
              confirmLabel={confirm === 'complete' ? 'Mark as paid' : 'Cancel order'}
              onClose={() => {
                dlg.close();
                focus.restore();
              }}
              onConfirm={() => confirm && act.mutate(confirm)}
              loading={act.isPending}
              error={act.error ? messageOf(act.error) : null}
            >
              {confirm === 'complete'
                ? `The order is closed as paid (${methodLabel(o.payment_method) === '—' ? 'pay later' : methodLabel(o.payment_method)}, LKR ${o.grand_total.toFixed(2)}).`
                : 'The order is closed unpaid. Stock already used in the kitchen is not given back.'}
            </ConfirmModal>
          </>
        )}
      </ListFrame>
    </Stack>
  );
}

function Detail({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div>
      <Text size="xs" c="dark.6">
        {label}
      </Text>
      <Text component="div">{value}</Text>
    </div>
  );
}

function Line({ label, value, strong, testId }: { label: string; value: number; strong?: boolean; testId?: string }) {
  return (
    <Group justify="space-between">
      <Text fw={strong ? 700 : 400}>{label}</Text>
      <Text fw={strong ? 700 : 500} data-testid={testId}>
        <Money value={value} currency={strong} />
      </Text>
    </Group>
  );
}
