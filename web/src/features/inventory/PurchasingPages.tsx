// Purchase orders: the list (status, supplier, location, search, the linked
// bill), a new order with its totals as typed (prefilled from replenishment
// when it comes from there), an order's page with approval, and the receipt of
// goods: every open line prefilled with what is still to come, so a delivery
// is received with Tab through the lines and Enter.

import { Anchor, Badge, Button, Card, Group, NativeSelect, SimpleGrid, Stack, Table, Text, TextInput, Textarea } from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconPlus, IconTrash, IconTruckDelivery } from '@tabler/icons-react';
import { memo, useState } from 'react';
import { Link, useLocation, useNavigate, useParams } from 'react-router';
import { messageOf } from '../../api/client';
import { FilterCard, LeanMoney, LeanStatus, ListFrame, Money, PrevNext, SectionTabs, StatusBadge, statusLabel } from '../../components/common';
import { ConfirmModal } from '../../components/ConfirmModal';
import { DateField } from '../../components/DateField';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { LeanGroup, LeanLink, LeanTd, LeanText, LeanTr } from '../../components/LeanRows';
import { ListTable } from '../../components/QueryState';
import { useReturnFocus } from '../../components/returnFocus';
import { instantText } from '../../lib/stay';
import { accounting } from '../accounting/api';
import { useHotelZone } from '../settings/hotelZone';
import { PO_STATUSES, RECEIPT_PAYMENT_TYPES, inventory, type Location, type PurchaseOrder } from './api';
import { cost, fromPackages, hotelDayOf, lineTotal, orderTotal, qty, roundTo, type OrderPrefill } from './logic';
import { BILL_COLORS, DecimalField, Fig, ItemSelect, PO_COLORS, R, STORES_TABS, locationLabel, locationOptions, num, useLocations, useStoresCan, useSuppliers } from './shared';
import { ORDERS_PAGE, ordersQuery, type OrdersFilter } from './lists';


export function PurchaseOrdersPage() {
  const can = useStoresCan();
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader
        title="Stores"
        subtitle="Purchase orders, newest first."
        action={
          can.purchasing && (
            <Button component={Link} to="/dashboard/inventory/purchase-orders/new" leftSection={<IconPlus size={18} />}>
              New purchase order
            </Button>
          )
        }
      />
      <SectionTabs tabs={STORES_TABS} />
      <OrderList />
    </Stack>
  );
}

/** The order list; fixed to one destination on a department's page. */
export function OrderList({ locationId }: { locationId?: string }) {
  const [status, setStatus] = useState('');
  const [supplier, setSupplier] = useState('');
  const [location, setLocation] = useState('');
  const [search, setSearch] = useState('');
  const [q] = useDebouncedValue(search.trim(), 250);
  const [page, setPage] = useState(1);
  const suppliers = useSuppliers(true);
  const locations = useLocations(true);
  const loc = locationId ?? location;
  const reset = () => setPage(1);
  return (
    <FilterCard
      filters={
        <>
          <TextInput label="Search" placeholder="Order, GRN or supplier" value={search} onChange={(e) => (setSearch(e.currentTarget.value), reset())} w={220} />
          <NativeSelect
            label="Status"
            value={status}
            onChange={(e) => (setStatus(e.currentTarget.value), reset())}
            data={[{ value: '', label: 'Every status' }, ...PO_STATUSES.map((s) => ({ value: s, label: statusLabel(s) }))]}
            w={180}
          />
          <NativeSelect
            label="Supplier"
            value={supplier}
            onChange={(e) => (setSupplier(e.currentTarget.value), reset())}
            data={[{ value: '', label: 'Every supplier' }, ...(suppliers.data?.suppliers ?? []).map((s) => ({ value: s.id, label: s.name }))]}
            w={200}
          />
          {!locationId && (
            <NativeSelect
              label="Destination"
              value={location}
              onChange={(e) => (setLocation(e.currentTarget.value), reset())}
              data={[{ value: '', label: 'Every location' }, ...locationOptions(locations.data?.locations)]}
              w={200}
            />
          )}
        </>
      }
    >
      <OrderTable status={status} supplier={supplier} loc={loc} q={q} page={page} setPage={setPage} locations={locations.data?.locations} />
    </FilterCard>
  );
}

/**
 * The order table, apart from its filters: its page arriving redraws the table
 * alone. Destinations show by code once the location list is in.
 */
const OrderTable = memo(function OrderTable({
  setPage,
  locations,
  ...filter
}: OrdersFilter & { setPage: (p: number) => void; locations: Location[] | undefined }) {
  const list = useQuery({ ...ordersQuery(filter), placeholderData: (prev) => prev });
  const rows = (list.data?.purchase_orders ?? []).slice(0, ORDERS_PAGE);
  const more = (list.data?.purchase_orders.length ?? 0) > ORDERS_PAGE;
  const locCode = (id: string) => locations?.find((l) => l.id === id)?.code ?? '—';
  return (
    <ListFrame query={list} empty={rows.length === 0} emptyText="No purchase orders.">
      <ListTable
        minWidth={960}
        headers={[{ label: 'Order' }, { label: 'Supplier' }, { label: 'Status' }, { label: 'Total', align: 'right' }, { label: 'Destination' }, { label: 'Requested' }, { label: 'Bill' }]}
      >
        {rows.map((o) => (
          <OrderRow key={o.id} order={o} destination={locCode(o.destination_id)} />
        ))}
      </ListTable>
      <PrevNext page={filter.page} more={more} onChange={setPage} />
    </ListFrame>
  );
});

/**
 * One order of the list, in lean markup and memoised: a page shows as soon as
 * its data is in, and the filter lists arriving later redraw only the cells
 * they change.
 */
const OrderRow = memo(function OrderRow({ order: o, destination }: { order: PurchaseOrder; destination: string }) {
  const zone = useHotelZone();
  return (
    <LeanTr testId={`po-row-${o.order_number}`}>
      <LeanTd>
        <LeanLink to={`/dashboard/inventory/purchase-orders/${o.id}`}>{o.order_number}</LeanLink>
        <LeanText size="xs" c="dimmed">
          {o.grn_number ?? `${o.lines.length} line${o.lines.length === 1 ? '' : 's'}`}
        </LeanText>
      </LeanTd>
      <LeanTd>{o.supplier?.name || '—'}</LeanTd>
      <LeanTd>
        <LeanStatus status={o.status} colors={PO_COLORS} />
      </LeanTd>
      <LeanTd align="right">
        <LeanMoney value={orderTotal(o.lines)} />
      </LeanTd>
      <LeanTd>{destination}</LeanTd>
      <LeanTd>
        <LeanText size="sm">{o.requested_by_name || '—'}</LeanText>
        <LeanText size="xs" c="dimmed" style={NOWRAP}>
          {instantText(o.requested_at ?? o.created_at, zone)}
        </LeanText>
      </LeanTd>
      <LeanTd>
        {o.linked_bill_number ? (
          <LeanGroup gap={6}>
            <LeanText size="sm">{o.linked_bill_number}</LeanText>
            {o.linked_bill_status && <LeanStatus status={o.linked_bill_status} colors={BILL_COLORS} />}
          </LeanGroup>
        ) : (
          '—'
        )}
      </LeanTd>
    </LeanTr>
  );
});

const NOWRAP = { whiteSpace: 'nowrap' } as const;

interface DraftLine {
  key: number;
  item_id: string;
  item_label: string;
  qty: string;
  unit_cost: string;
  pkg_qty: string;
  pkg_size: string;
  pkg_cost: string;
  batch_no: string;
  expiry: string;
}

let lineKey = 0;
const blankLine = (): DraftLine => ({ key: ++lineKey, item_id: '', item_label: '', qty: '', unit_cost: '', pkg_qty: '', pkg_size: '', pkg_cost: '', batch_no: '', expiry: '' });

export function NewOrderPage() {
  const navigate = useNavigate();
  const prefill = (useLocation().state as { prefill?: OrderPrefill } | null)?.prefill;
  const suppliers = useSuppliers();
  const locations = useLocations();
  const [supplier, setSupplier] = useState('');
  const [destination, setDestination] = useState(prefill?.destination_id ?? '');
  const [number, setNumber] = useState('');
  const [notes, setNotes] = useState('');
  const [lines, setLines] = useState<DraftLine[]>(() =>
    prefill ? prefill.lines.map((l) => ({ ...blankLine(), item_id: l.item_id, item_label: l.item_name, qty: String(l.ordered_qty) })) : [blankLine()],
  );
  const [tried, setTried] = useState(false);
  const qc = useQueryClient();
  const set = (key: number, patch: Partial<DraftLine>) =>
    setLines((ls) =>
      ls.map((l) => {
        if (l.key !== key) return l;
        const next = { ...l, ...patch };
        // Packages, when given, decide the units and their cost.
        if ('pkg_qty' in patch || 'pkg_size' in patch || 'pkg_cost' in patch) {
          const p = fromPackages(num(next.pkg_qty), num(next.pkg_size), num(next.pkg_cost));
          if (p) {
            next.qty = String(p.ordered_qty);
            if (p.unit_cost > 0) next.unit_cost = String(p.unit_cost);
          }
        }
        return next;
      }),
    );
  const figures = lines.map((l) => ({ ordered_qty: num(l.qty), unit_cost: num(l.unit_cost) || 0 }));
  const lineErrors = lines.map((l, i) => {
    if (!l.item_id) return 'Choose an item';
    if (!(figures[i]!.ordered_qty > 0)) return 'Enter a quantity above 0';
    if (l.unit_cost.trim() !== '' && !(num(l.unit_cost) >= 0)) return 'Enter a cost of 0 or more';
    return null;
  });
  const create = useMutation({
    mutationFn: () =>
      inventory.createOrder({
        order_number: number.trim() || undefined,
        supplier_id: supplier,
        destination_id: destination,
        notes: notes.trim(),
        lines: lines.map((l, i) => ({
          item_id: l.item_id,
          ordered_qty: roundTo(figures[i]!.ordered_qty, 3),
          unit_cost: roundTo(figures[i]!.unit_cost, 4),
          batch_no: l.batch_no.trim(),
          expiry_date: l.expiry || null,
          pkg_qty: num(l.pkg_qty) || 0,
          pkg_size: num(l.pkg_size) || 0,
          pkg_unit_cost: num(l.pkg_cost) || 0,
        })),
      }),
    onSuccess: (o) => {
      void qc.invalidateQueries({ queryKey: ['inv-orders'] });
      notifications.show({ color: 'teal', message: `${o.order_number} sent for approval` });
      navigate(`/dashboard/inventory/purchase-orders/${o.id}`);
    },
  });
  const headError = tried && (!supplier ? 'Choose the supplier' : !destination ? 'Choose where the goods go' : null);
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader title="New purchase order" subtitle="Goes to the approvers; goods are received against it once approved." />
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (!supplier || !destination || lineErrors.some((x) => x)) return;
          create.mutate();
        }}
      >
        <Stack>
          <Card withBorder padding="sm">
            <SimpleGrid cols={{ base: 1, sm: 2, md: 4 }}>
              <NativeSelect
                label="Supplier"
                value={supplier}
                onChange={(e) => setSupplier(e.currentTarget.value)}
                data={[{ value: '', label: 'Choose…' }, ...(suppliers.data?.suppliers ?? []).map((s) => ({ value: s.id, label: s.name }))]}
                error={tried && !supplier ? 'Choose the supplier' : null}
                required
              />
              <NativeSelect
                label="Destination"
                value={destination}
                onChange={(e) => setDestination(e.currentTarget.value)}
                data={[{ value: '', label: 'Choose…' }, ...locationOptions(locations.data?.locations)]}
                error={tried && !destination ? 'Choose where the goods go' : null}
                required
              />
              <TextInput label="Order number" description="Left blank, one is given." value={number} onChange={(e) => setNumber(e.currentTarget.value)} maxLength={40} />
              <Textarea label="Notes" value={notes} onChange={(e) => setNotes(e.currentTarget.value)} autosize minRows={1} />
            </SimpleGrid>
          </Card>
          <Card withBorder padding="sm">
            <Text fw={600} mb="xs">
              Lines
            </Text>
            <Table.ScrollContainer minWidth={1180}>
              <Table verticalSpacing="xs" data-testid="po-lines">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th w={260}>Item</Table.Th>
                    <Table.Th ta="right">Quantity</Table.Th>
                    <Table.Th ta="right">Unit cost</Table.Th>
                    <Table.Th ta="right">Line total</Table.Th>
                    <Table.Th />
                    <Table.Th ta="right">Packages</Table.Th>
                    <Table.Th ta="right">Units each</Table.Th>
                    <Table.Th ta="right">Package cost</Table.Th>
                    <Table.Th>Batch</Table.Th>
                    <Table.Th>Expiry</Table.Th>
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {lines.map((l, i) => (
                    <Table.Tr key={l.key} style={{ verticalAlign: 'top' }}>
                      <Table.Td>
                        <ItemSelect
                          aria-label={`Item of line ${i + 1}`}
                          value={l.item_id}
                          initialLabel={l.item_label}
                          onChange={(id) => set(l.key, { item_id: id })}
                          error={tried && !l.item_id ? 'Choose an item' : null}
                        />
                      </Table.Td>
                      <Table.Td>
                        <DecimalField
                          aria-label={`Quantity of line ${i + 1}`}
                          value={l.qty}
                          onChange={(v) => set(l.key, { qty: v })}
                          w={100}
                          error={tried && lineErrors[i] && lineErrors[i] !== 'Choose an item' ? lineErrors[i] : null}
                        />
                      </Table.Td>
                      <Table.Td>
                        <DecimalField aria-label={`Unit cost of line ${i + 1}`} value={l.unit_cost} onChange={(v) => set(l.key, { unit_cost: v })} w={110} />
                      </Table.Td>
                      <Table.Td ta="right" pt={14}>
                        <Money value={lineTotal(figures[i]!)} />
                      </Table.Td>
                      <Table.Td>
                        <Button
                          variant="subtle"
                          color="red"
                          size="compact-sm"
                          mt={6}
                          aria-label={`Remove line ${i + 1}`}
                          disabled={lines.length === 1}
                          onClick={() => setLines((ls) => ls.filter((x) => x.key !== l.key))}
                        >
                          <IconTrash size={16} />
                        </Button>
                      </Table.Td>
                      <Table.Td>
                        <DecimalField aria-label={`Packages of line ${i + 1}`} value={l.pkg_qty} onChange={(v) => set(l.key, { pkg_qty: v })} w={80} />
                      </Table.Td>
                      <Table.Td>
                        <DecimalField aria-label={`Units a package of line ${i + 1}`} value={l.pkg_size} onChange={(v) => set(l.key, { pkg_size: v })} w={80} />
                      </Table.Td>
                      <Table.Td>
                        <DecimalField aria-label={`Package cost of line ${i + 1}`} value={l.pkg_cost} onChange={(v) => set(l.key, { pkg_cost: v })} w={100} />
                      </Table.Td>
                      <Table.Td>
                        <TextInput aria-label={`Batch of line ${i + 1}`} value={l.batch_no} onChange={(e) => set(l.key, { batch_no: e.currentTarget.value })} w={110} maxLength={80} />
                      </Table.Td>
                      <Table.Td>
                        <DateField aria-label={`Expiry of line ${i + 1}`} value={l.expiry} onChange={(d) => set(l.key, { expiry: d })} w={120} />
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </Table.Tbody>
              </Table>
            </Table.ScrollContainer>
            <Group justify="space-between" mt="sm">
              <Button variant="default" leftSection={<IconPlus size={16} />} onClick={() => setLines((ls) => [...ls, blankLine()])}>
                Add line
              </Button>
              <Text fw={700} data-testid="po-total">
                Total <Money value={orderTotal(figures)} fw={700} />
              </Text>
            </Group>
          </Card>
          {headError && <FormError error={headError} />}
          <FormError error={create.error ? messageOf(create.error) : null} />
          <Group justify="flex-end">
            <Button variant="default" onClick={() => navigate(-1)}>
              Cancel
            </Button>
            <Button type="submit" loading={create.isPending}>
              Send for approval
            </Button>
          </Group>
        </Stack>
      </form>
    </Stack>
  );
}

export function OrderDetailPage() {
  const { id = '' } = useParams();
  const can = useStoresCan();
  const zone = useHotelZone();
  const qc = useQueryClient();
  const order = useQuery({ queryKey: ['inv-order', id], queryFn: () => inventory.order(id) });
  const locations = useLocations(true);
  const o = order.data;
  // The bill of this order: its supplier's bills carry the order they came from.
  const bill = useQuery({
    queryKey: ['ap-bill-of-order', id, o?.grn_number ?? ''],
    enabled: !!o?.grn_number && can.purchasing,
    queryFn: async () => (await accounting.bills({ supplier_id: o!.supplier_id, limit: 200 })).bills.find((b) => b.purchase_order_id === id) ?? null,
  });
  const [confirm, setConfirm] = useState<'approve' | 'reject' | null>(null);
  const focus = useReturnFocus();
  const decide = useMutation({
    mutationFn: (what: 'approve' | 'reject') => (what === 'approve' ? inventory.approveOrder(id) : inventory.rejectOrder(id)),
    onSuccess: (_, what) => {
      void qc.invalidateQueries({ queryKey: ['inv-order', id] });
      void qc.invalidateQueries({ queryKey: ['inv-orders'] });
      notifications.show({ color: 'teal', message: what === 'approve' ? 'Order approved' : 'Order rejected' });
      setConfirm(null);
      focus.restore();
    },
  });
  const dest = o ? locations.data?.locations.find((l) => l.id === o.destination_id) : undefined;
  const receivable = !!o && (o.status === 'APPROVED' || o.status === 'PARTIAL_RECEIVED') && can.purchasing;
  return (
    <Stack gap="lg" maw={1300}>
      <ListFrame query={order} empty={false} emptyText="">
        {o && (
          <>
            <PageHeader
              title={`Purchase order ${o.order_number}`}
              subtitle={`${o.supplier?.name ?? ''} → ${dest ? locationLabel(dest) : '—'}`}
              action={
                o.status === 'REQUESTED' &&
                can.approveOrders && (
                  <Group gap="xs">
                    <Button
                      variant="default"
                      color="red"
                      onClick={() => {
                        focus.remember();
                        setConfirm('reject');
                      }}
                    >
                      Reject
                    </Button>
                    <Button
                      onClick={() => {
                        focus.remember();
                        setConfirm('approve');
                      }}
                    >
                      Approve
                    </Button>
                  </Group>
                )
              }
            />
            <Card withBorder padding="sm">
              <SimpleGrid cols={{ base: 2, sm: 3, md: 6 }}>
                <Fact label="Status">
                  <StatusBadge status={o.status} colors={PO_COLORS} testId="po-status" />
                </Fact>
                <Fact label="GRN">
                  <Text fw={600} data-testid="po-grn">
                    {o.grn_number ?? '—'}
                  </Text>
                </Fact>
                <Fact label="Requested">
                  <Text size="sm">{instantText(o.requested_at ?? o.created_at, zone)}</Text>
                </Fact>
                <Fact label={o.status === 'REJECTED' ? 'Rejected' : 'Approved'}>
                  <Text size="sm">{o.rejected_at ? instantText(o.rejected_at, zone) : o.approved_at ? instantText(o.approved_at, zone) : '—'}</Text>
                </Fact>
                <Fact label="Last received">
                  <Text size="sm">{o.received_at ? instantText(o.received_at, zone) : '—'}</Text>
                </Fact>
                <Fact label="Supplier bill">
                  {bill.data ? (
                    <Group gap={6} wrap="nowrap">
                      <Anchor component={Link} to={`/dashboard/accounting/supplier-bills/${bill.data.id}`} fw={600} data-testid="po-bill-link">
                        {bill.data.bill_number}
                      </Anchor>
                      <StatusBadge status={bill.data.status} colors={BILL_COLORS} />
                    </Group>
                  ) : (
                    <Text size="sm">{o.grn_number ? '…' : 'Opened at the first receipt'}</Text>
                  )}
                </Fact>
              </SimpleGrid>
              {o.notes && (
                <Text size="sm" mt="xs">
                  {o.notes}
                </Text>
              )}
            </Card>
            {receivable ? (
              <ReceiveForm key={o.lines.map((l) => l.received_qty).join()} order={o} onDone={() => void bill.refetch()} />
            ) : (
              <Card withBorder padding="sm">
                <ListTable
                  minWidth={820}
                  headers={[
                    { label: 'Item' },
                    { label: 'Ordered', align: 'right' },
                    { label: 'Received', align: 'right' },
                    { label: 'Unit cost', align: 'right' },
                    { label: 'Batch' },
                    { label: 'Expiry' },
                    { label: 'Line total', align: 'right' },
                  ]}
                >
                  {o.lines.map((l) => (
                    <Table.Tr key={l.id}>
                      <Table.Td>{l.item?.name ?? l.item_id}</Table.Td>
                      <Table.Td {...R}>
                        <Fig>{qty(l.ordered_qty)}</Fig>
                      </Table.Td>
                      <Table.Td {...R}>
                        <Fig>{qty(l.received_qty)}</Fig>
                      </Table.Td>
                      <Table.Td {...R}>
                        <Fig>{cost(l.unit_cost)}</Fig>
                      </Table.Td>
                      <Table.Td>{l.batch_no || '—'}</Table.Td>
                      <Table.Td>{l.expiry_date ? hotelDayOf(l.expiry_date, zone).split('-').reverse().join('/') : '—'}</Table.Td>
                      <Table.Td {...R}>
                        <Money value={lineTotal(l)} />
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </ListTable>
                <Group justify="flex-end" mt="xs">
                  <Text fw={700}>
                    Total <Money value={orderTotal(o.lines)} fw={700} />
                  </Text>
                </Group>
              </Card>
            )}
          </>
        )}
      </ListFrame>
      <ConfirmModal
        opened={confirm !== null}
        title={confirm === 'approve' ? 'Approve purchase order' : 'Reject purchase order'}
        confirmLabel={confirm === 'approve' ? 'Approve' : 'Reject'}
        onConfirm={() => confirm && decide.mutate(confirm)}
        onClose={() => {
          setConfirm(null);
          decide.reset();
          focus.restore();
        }}
        loading={decide.isPending}
        error={decide.error ? messageOf(decide.error) : null}
      >
        {confirm === 'approve'
          ? `Approve ${o?.order_number} for ${o ? orderTotal(o.lines).toFixed(2) : ''}? Goods can then be received against it.`
          : `Reject ${o?.order_number}? A rejected order cannot be received or reopened.`}
      </ConfirmModal>
    </Stack>
  );
}

function Fact({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div>
      <Text size="xs" c="dimmed">
        {label}
      </Text>
      {children}
    </div>
  );
}

interface ReceiptRow {
  line_id: string;
  qty: string;
  unit_cost: string;
  batch_no: string;
  expiry: string;
  made: string;
  note: string;
}

function ReceiveForm({ order, onDone }: { order: PurchaseOrder; onDone: () => void }) {
  const zone = useHotelZone();
  const qc = useQueryClient();
  const open = order.lines.filter((l) => l.ordered_qty - l.received_qty > 0.0001);
  const [rows, setRows] = useState<ReceiptRow[]>(() =>
    open.map((l) => ({
      line_id: l.id,
      qty: String(roundTo(l.ordered_qty - l.received_qty, 3)),
      unit_cost: String(l.unit_cost),
      batch_no: l.batch_no ?? '',
      expiry: l.expiry_date ? hotelDayOf(l.expiry_date, zone) : '',
      made: l.manufacture_date ? hotelDayOf(l.manufacture_date, zone) : '',
      note: '',
    })),
  );
  // The first receipt opens the bill, so it asks how the goods are paid.
  const first = !order.grn_number;
  const [payment, setPayment] = useState('CREDIT');
  const [tried, setTried] = useState(false);
  const set = (i: number, patch: Partial<ReceiptRow>) => setRows((rs) => rs.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const errors = rows.map((r, i) => {
    const q = num(r.qty);
    const left = open[i]!.ordered_qty - open[i]!.received_qty;
    if (r.qty.trim() === '' || q === 0) return null; // not received this time
    if (!(q > 0)) return 'Enter a quantity above 0';
    if (q > left + 0.0001) return `At most ${qty(left)} is still to come`;
    if (r.unit_cost.trim() !== '' && !(num(r.unit_cost) >= 0)) return 'Enter a cost of 0 or more';
    return null;
  });
  const chosen = rows.filter((r) => num(r.qty) > 0);
  const receiptTotal = orderTotal(chosen.map((r) => ({ ordered_qty: num(r.qty), unit_cost: num(r.unit_cost) || 0 })));
  const receive = useMutation({
    mutationFn: () =>
      inventory.receiveOrder(order.id, {
        lines: chosen.map((r) => ({
          line_id: r.line_id,
          received_qty: roundTo(num(r.qty), 3),
          unit_cost: roundTo(num(r.unit_cost) || 0, 4),
          batch_no: r.batch_no.trim(),
          expiry_date: r.expiry || null,
          manufacture_date: r.made || null,
          received_note: r.note.trim(),
        })),
        ...(first ? { payment_type: payment } : {}),
      }),
    onSuccess: (o) => {
      void qc.invalidateQueries({ queryKey: ['inv-order', order.id] });
      void qc.invalidateQueries({ queryKey: ['inv-orders'] });
      void qc.invalidateQueries({ queryKey: ['ap-bills'] });
      notifications.show({ color: 'teal', message: `Received on ${o.grn_number ?? 'GRN'}` });
      onDone();
    },
  });
  return (
    <Card withBorder padding="sm">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (errors.some((x) => x) || chosen.length === 0) return;
          receive.mutate();
        }}
        aria-label="Receive goods"
      >
        <Stack>
          <Group justify="space-between">
            <Text fw={600}>Receive goods</Text>
            <Text size="sm" c="dimmed">
              Each quantity starts at what is still to come; clear it for a line not delivered now.
            </Text>
          </Group>
          <Table.ScrollContainer minWidth={1180}>
            <Table verticalSpacing="xs" data-testid="receive-lines">
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Item</Table.Th>
                  <Table.Th ta="right">Ordered</Table.Th>
                  <Table.Th ta="right">Received</Table.Th>
                  <Table.Th ta="right">Now</Table.Th>
                  <Table.Th ta="right">Unit cost</Table.Th>
                  <Table.Th>Batch</Table.Th>
                  <Table.Th>Expiry</Table.Th>
                  <Table.Th>Made</Table.Th>
                  <Table.Th>Note</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {rows.map((r, i) => {
                  const l = open[i]!;
                  const name = l.item?.name ?? 'item';
                  return (
                    <Table.Tr key={r.line_id} style={{ verticalAlign: 'top' }}>
                      <Table.Td pt={14}>
                        <Text size="sm" fw={600}>
                          {name}
                        </Text>
                        <Text size="xs" c="dimmed">
                          {l.item?.unit_type}
                        </Text>
                      </Table.Td>
                      <Table.Td ta="right" pt={14}>
                        <Fig>{qty(l.ordered_qty)}</Fig>
                      </Table.Td>
                      <Table.Td ta="right" pt={14}>
                        <Fig>{qty(l.received_qty)}</Fig>
                      </Table.Td>
                      <Table.Td>
                        <DecimalField aria-label={`Quantity received of ${name}`} value={r.qty} onChange={(v) => set(i, { qty: v })} w={100} error={tried ? errors[i] : null} />
                      </Table.Td>
                      <Table.Td>
                        <DecimalField aria-label={`Unit cost of ${name}`} value={r.unit_cost} onChange={(v) => set(i, { unit_cost: v })} w={110} />
                      </Table.Td>
                      <Table.Td>
                        <TextInput aria-label={`Batch of ${name}`} value={r.batch_no} onChange={(e) => set(i, { batch_no: e.currentTarget.value })} w={110} maxLength={80} />
                      </Table.Td>
                      <Table.Td>
                        <DateField aria-label={`Expiry of ${name}`} value={r.expiry} onChange={(d) => set(i, { expiry: d })} w={120} />
                      </Table.Td>
                      <Table.Td>
                        <DateField aria-label={`Made on, ${name}`} value={r.made} onChange={(d) => set(i, { made: d })} w={120} />
                      </Table.Td>
                      <Table.Td>
                        <TextInput aria-label={`Note on ${name}`} value={r.note} onChange={(e) => set(i, { note: e.currentTarget.value })} w={140} />
                      </Table.Td>
                    </Table.Tr>
                  );
                })}
              </Table.Tbody>
            </Table>
          </Table.ScrollContainer>
          {tried && chosen.length === 0 && <FormError error="Enter the quantity of at least one line." />}
          <FormError error={receive.error ? messageOf(receive.error) : null} />
          <Group justify="space-between" align="flex-end">
            {first ? (
              <NativeSelect
                label="Paid by"
                description="Credit opens the supplier's bill; any other way pays it at once."
                value={payment}
                onChange={(e) => setPayment(e.currentTarget.value)}
                data={RECEIPT_PAYMENT_TYPES.map((p) => ({ value: p, label: p === 'CREDIT' ? 'Credit (pay later)' : statusLabel(p) }))}
                w={300}
              />
            ) : (
              <Badge variant="light" color="gray" tt="none">
                The bill was opened at the first receipt
              </Badge>
            )}
            <Group>
              <Text fw={700}>
                This receipt <Money value={receiptTotal} fw={700} />
              </Text>
              <Button type="submit" loading={receive.isPending} leftSection={<IconTruckDelivery size={18} />}>
                Receive goods
              </Button>
            </Group>
          </Group>
        </Stack>
      </form>
    </Card>
  );
}

