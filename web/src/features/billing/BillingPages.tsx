// Billing: the unified list of bills and unbilled restaurant orders, the bill
// list, a bill with its lines and payments (add a line, take a payment,
// finalize, void), the open bill of a reservation, and a walk-in bill.

import {
  Alert,
  Anchor,
  Button,
  Card,
  Divider,
  Group,
  Modal,
  NativeSelect,
  NumberInput,
  SegmentedControl,
  SimpleGrid,
  Stack,
  Table,
  Text,
  TextInput,
  Textarea,
  Title,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { IconCash, IconCheck, IconPlus, IconPrinter, IconReceipt } from '@tabler/icons-react';
import { useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { ApiError, messageOf } from '../../api/client';
import { ListFrame, Money, Pager, SectionTabs, StatusBadge, statusLabel, useCan, type SectionTab, FilterCard, FormActions, PrevNext } from '../../components/common';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { DateField } from '../../components/DateField';
import { ListTable } from '../../components/QueryState';
import { dayText, instantText, lineAmount, lkr, parseAmount, wallClock } from '../../lib/stay';
import { useReservation } from '../reservations/queries';
import { useHotelZone } from '../settings/hotelZone';
import { ITEM_TYPES, PAYMENT_METHODS, billing, type Bill } from './api';
import { useBill, useBillPage, useReservationBill, useUnifiedPage } from './queries';
import { PrintInvoiceButton } from '../printing/invoice';

const BILL_STATUS_COLORS: Record<string, string> = {
  OPEN: 'blue',
  FINALIZED: 'teal',
  VOIDED: 'red',
  'Full Paid': 'teal',
  'Partial Paid': 'yellow',
  'Non Paid': 'orange',
  Voided: 'red',
};

const BILLING_TABS: SectionTab[] = [
  { path: '/dashboard/billing/all', label: 'All sales' },
  { path: '/dashboard/billing/bills', label: 'Bills' },
];

const PAGE = 25;

function NewBillButton() {
  const can = useCan();
  const [open, setOpen] = useState(false);
  if (!can.manageBilling) return null;
  return (
    <>
      <Button leftSection={<IconPlus size={18} />} onClick={() => setOpen(true)}>
        Walk-in bill
      </Button>
      {open && <NewBillModal onClose={() => setOpen(false)} />}
    </>
  );
}

export function UnifiedBillingPage() {
  const [paymentStatus, setPaymentStatus] = useState('');
  const [customerType, setCustomerType] = useState('');
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [page, setPage] = useState(1);
  const navigate = useNavigate();
  const zone = useHotelZone();
  const list = useUnifiedPage({ paymentStatus, customerType, from, to }, page, PAGE);
  const rows = list.data?.items ?? [];
  const reset = () => setPage(1);
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader title="Billing" subtitle="Guest and walk-in bills, and restaurant orders not put on a bill." action={<NewBillButton />} />
      <SectionTabs tabs={BILLING_TABS} />
      <FilterCard
        filters={
          <>
          <SegmentedControl
            value={paymentStatus}
            onChange={(v) => {
              setPaymentStatus(v);
              reset();
            }}
            data={[
              { value: '', label: 'All' },
              { value: 'open', label: 'Unpaid' },
              { value: 'paid', label: 'Paid' },
            ]}
            aria-label="Payment"
          />
          <NativeSelect
            label="Customer"
            value={customerType}
            onChange={(e) => {
              setCustomerType(e.currentTarget.value);
              reset();
            }}
            data={[
              { value: '', label: 'Guests and walk-ins' },
              { value: 'GUEST', label: 'Hotel guests' },
              { value: 'WALK_IN', label: 'Walk-in customers' },
            ]}
            w={200}
          />
          <DateField label="From" value={from} onChange={(d) => (setFrom(d), reset())} />
          <DateField label="To" value={to} onChange={(d) => (setTo(d), reset())} />
          </>
        }
      >
          <ListFrame query={list} empty={rows.length === 0} emptyText="Nothing to show.">
            <ListTable minWidth={900} headers={[{ label: 'Number' }, { label: 'Customer' }, { label: 'Type' }, { label: 'Date' }, { label: 'Total' }, { label: 'Paid' }, { label: 'Balance' }, { label: 'Payment' }]}>
              {rows.map((r) => (
                <Table.Tr
                  key={`${r.source}-${r.id}`}
                  style={{ cursor: r.source === 'BILL' ? 'pointer' : undefined }}
                  onClick={() => r.source === 'BILL' && navigate(`/dashboard/billing/bills/${r.id}`)}
                >
                  <Table.Td fw={600}>
                    {r.source === 'BILL' ? (
                      <Anchor component={Link} to={`/dashboard/billing/bills/${r.id}`}>
                        {r.number}
                      </Anchor>
                    ) : (
                      r.number
                    )}
                  </Table.Td>
                  <Table.Td>
                    <Text size="sm">{r.customer_name || '—'}</Text>
                    <Text size="xs" c="dimmed">
                      {r.customer_phone}
                    </Text>
                  </Table.Td>
                  <Table.Td>
                    <Text size="sm">{r.customer_type === 'GUEST' ? 'Hotel guest' : r.customer_type === 'WALK_IN' ? 'Walk-in' : statusLabel(r.customer_type)}</Text>
                    <Text size="xs" c="dimmed">
                      {r.source === 'BILL' ? 'Bill' : 'Restaurant order'}
                    </Text>
                  </Table.Td>
                  <Table.Td>
                    <Text size="sm" style={{ whiteSpace: 'nowrap' }}>
                      {instantText(r.created_at, zone)}
                    </Text>
                  </Table.Td>
                  <Table.Td>
                    <Money value={r.grand_total} />
                  </Table.Td>
                  <Table.Td>
                    <Money value={r.paid_amount} />
                  </Table.Td>
                  <Table.Td>
                    <Money value={r.balance} fw={600} />
                  </Table.Td>
                  <Table.Td>
                    <StatusBadge status={r.payment_status} colors={BILL_STATUS_COLORS} asIs />
                  </Table.Td>
                </Table.Tr>
              ))}
            </ListTable>
            <Pager total={list.data?.total ?? 0} page={page} pageSize={PAGE} onChange={setPage} />
          </ListFrame>
      </FilterCard>
    </Stack>
  );
}

export function BillListPage() {
  const [status, setStatus] = useState('');
  const [source, setSource] = useState('');
  const [page, setPage] = useState(1);
  const zone = useHotelZone();
  const list = useBillPage({ status, source }, page, PAGE);
  const rows = (list.data?.bills ?? []).slice(0, PAGE);
  const more = (list.data?.bills.length ?? 0) > PAGE;
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader title="Billing" subtitle="Every bill, newest first." action={<NewBillButton />} />
      <SectionTabs tabs={BILLING_TABS} />
      <FilterCard
        filters={
          <>
          <NativeSelect
            aria-label="Bill status"
            value={status}
            onChange={(e) => (setStatus(e.currentTarget.value), setPage(1))}
            data={[{ value: '', label: 'Every status' }, 'OPEN', 'FINALIZED', 'VOIDED'].map((s) => (typeof s === 'string' ? { value: s, label: statusLabel(s) } : s))}
            w={180}
          />
          <NativeSelect
            aria-label="Bill source"
            value={source}
            onChange={(e) => (setSource(e.currentTarget.value), setPage(1))}
            data={[
              { value: '', label: 'Guest and walk-in' },
              { value: 'reservation', label: 'Guest bills' },
              { value: 'direct', label: 'Walk-in bills' },
            ]}
            w={200}
          />
          </>
        }
      >
          <ListFrame query={list} empty={rows.length === 0} emptyText="No bills.">
            <ListTable minWidth={820} headers={[{ label: 'Bill' }, { label: 'Guest' }, { label: 'Opened' }, { label: 'Total' }, { label: 'Paid' }, { label: 'Balance' }, { label: 'Status' }]}>
              {rows.map((b) => (
                <Table.Tr key={b.id}>
                  <Table.Td fw={600}>
                    <Anchor component={Link} to={`/dashboard/billing/bills/${b.id}`}>
                      {b.bill_number}
                    </Anchor>
                    <Text size="xs" c="dimmed">
                      {b.bill_type === 'GUEST' ? 'Guest' : 'Walk-in'}
                    </Text>
                  </Table.Td>
                  <Table.Td>
                    <Text size="sm">{b.guest_name || '—'}</Text>
                    <Text size="xs" c="dimmed">
                      {b.guest_mobile}
                    </Text>
                  </Table.Td>
                  <Table.Td>
                    <Text size="sm" style={{ whiteSpace: 'nowrap' }}>
                      {instantText(b.created_at, zone)}
                    </Text>
                  </Table.Td>
                  <Table.Td>
                    <Money value={b.grand_total} />
                  </Table.Td>
                  <Table.Td>
                    <Money value={b.paid_amount} />
                  </Table.Td>
                  <Table.Td>
                    <Money value={b.balance} fw={600} />
                  </Table.Td>
                  <Table.Td>
                    <StatusBadge status={b.status} colors={BILL_STATUS_COLORS} />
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

function NewBillModal({ onClose }: { onClose: () => void }) {
  const [name, setName] = useState('');
  const [mobile, setMobile] = useState('');
  const [notes, setNotes] = useState('');
  const navigate = useNavigate();
  const qc = useQueryClient();
  const create = useMutation({
    mutationFn: () => billing.create({ guest_name: name.trim(), guest_mobile: mobile.trim(), notes: notes.trim(), bill_type: 'WALK_IN' }),
    onSuccess: (b) => {
      void qc.invalidateQueries({ queryKey: ['bills'] });
      void qc.invalidateQueries({ queryKey: ['unified'] });
      navigate(`/dashboard/billing/bills/${b.id}`);
    },
  });
  return (
    <Modal opened onClose={onClose} title="Walk-in bill" centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          create.mutate();
        }}
      >
        <Stack>
          <TextInput label="Customer name" value={name} onChange={(e) => setName(e.currentTarget.value)} data-autofocus maxLength={150} />
          <TextInput label="Mobile" value={mobile} onChange={(e) => setMobile(e.currentTarget.value)} maxLength={20} />
          <Textarea label="Notes" value={notes} onChange={(e) => setNotes(e.currentTarget.value)} autosize minRows={2} />
          <FormError error={create.error ? messageOf(create.error) : null} />
          <FormActions onCancel={onClose} label="Open bill" loading={create.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export function BillPage() {
  const { id } = useParams();
  const bill = useBill(id!);
  return <BillScreen query={bill} />;
}

export function ReservationBillPage() {
  const { reservationId } = useParams();
  const bill = useReservationBill(reservationId!);
  if (bill.error instanceof ApiError && bill.error.status === 404) {
    return (
      <Stack maw={900} gap="lg">
        <PageHeader title="Bill" />
        <Alert color="blue" icon={<IconReceipt size={18} />}>
          This reservation has no open bill. A guest's bill opens at check-in; a settled bill is in the <Link to="/dashboard/billing/bills?source=reservation">bill list</Link>.
        </Alert>
      </Stack>
    );
  }
  return <BillScreen query={bill} />;
}

/** The stay a guest bill belongs to: its rooms and dates, and the way to the reservation. */
function BillStay({ reservationId }: { reservationId: string }) {
  const zone = useHotelZone();
  const can = useCan();
  const stay = useReservation(reservationId);
  const r = stay.data;
  if (!r) return null;
  const roomsText = (r.rooms ?? []).map((x) => x.room?.room_number ?? '?').join(', ');
  return (
    <Card withBorder padding="sm" data-testid="bill-stay">
      <Group gap="lg" wrap="wrap">
        <Text size="sm">
          <Text span c="dimmed">
            {(r.rooms ?? []).length === 1 ? 'Room ' : 'Rooms '}
          </Text>
          <Text span fw={600}>
            {roomsText || '—'}
          </Text>
        </Text>
        <Text size="sm">
          <Text span c="dimmed">
            Stay{' '}
          </Text>
          {dayText(wallClock(r.check_in, zone).date)} → {dayText(wallClock(r.check_out, zone).date)}
        </Text>
        {r.guest && (
          <Anchor component={Link} to={`/dashboard/reservations/guests/${r.guest.id}`} size="sm" className="no-print">
            Guest profile
          </Anchor>
        )}
        {can.manageReservations && (
          <Anchor component={Link} to={`/dashboard/reservations/${r.id}/edit`} size="sm" className="no-print">
            Open the reservation
          </Anchor>
        )}
      </Group>
    </Card>
  );
}

function Totals({ b }: { b: Bill }) {
  const row = (label: string, v: number, strong = false, testId?: string) => (
    <Group justify="space-between" key={label}>
      <Text size="sm" fw={strong ? 700 : undefined}>
        {label}
      </Text>
      <span data-testid={testId}>
        <Money value={v} fw={strong ? 700 : undefined} />
      </span>
    </Group>
  );
  return (
    <Stack gap={4}>
      {row('Sub-total', b.sub_total)}
      {b.discount_total !== 0 && row('Discounts', -b.discount_total)}
      {b.tax_amount !== 0 && row('Tax', b.tax_amount)}
      {row('Total', b.grand_total, true, 'bill-total')}
      {row('Paid', b.paid_amount, false, 'bill-paid')}
      <Divider />
      {row(b.balance < 0 ? 'Overpaid (balance)' : 'Balance due', b.balance, true, 'bill-balance')}
    </Stack>
  );
}

function BillScreen({ query }: { query: { isPending: boolean; error: unknown; data?: Bill; refetch: () => unknown } }) {
  const can = useCan();
  const zone = useHotelZone();
  const b = query.data;
  const [dialog, setDialog] = useState<'item' | 'payment' | 'finalize' | 'void' | null>(null);
  const qc = useQueryClient();
  const changed = (nb: Bill) => {
    qc.setQueryData(['bill', nb.id], nb);
    if (nb.reservation_id) qc.setQueryData(['bill', 'reservation', nb.reservation_id], nb);
    for (const key of ['bills', 'unified']) void qc.invalidateQueries({ queryKey: [key] });
    setDialog(null);
  };
  const finalize = useMutation({ mutationFn: () => billing.finalize(b!.id), onSuccess: changed });
  const voidIt = useMutation({ mutationFn: () => billing.void(b!.id), onSuccess: changed });

  return (
    <Stack gap="lg" maw={1100}>
      <ListFrame query={query} empty={false} emptyText="">
        {b && (
          <>
            <PageHeader
              title={`Bill ${b.bill_number}`}
              subtitle={
                <>
                  {b.guest_name || 'No name'}
                  {b.guest_mobile ? ` · ${b.guest_mobile}` : ''} · {b.bill_type === 'GUEST' ? 'Guest bill' : 'Walk-in bill'} · opened {instantText(b.created_at, zone)}
                  {b.created_by_name ? ` by ${b.created_by_name}` : ''}
                </>
              }
              action={
                <Group gap="xs">
                  <StatusBadge status={b.status} colors={BILL_STATUS_COLORS} testId="bill-status" />
                  <Button variant="default" size="xs" leftSection={<IconPrinter size={16} />} onClick={() => window.print()} className="no-print">
                    Print bill
                  </Button>
                  <PrintInvoiceButton bill={b} />
                </Group>
              }
            />
            {b.reservation_id && <BillStay reservationId={b.reservation_id} />}
            {can.manageBilling && b.status !== 'VOIDED' && (
              <Group gap="xs" className="no-print">
                {b.status === 'OPEN' && (
                  <Button leftSection={<IconPlus size={16} />} variant="default" onClick={() => setDialog('item')}>
                    Add charge
                  </Button>
                )}
                <Button leftSection={<IconCash size={16} />} onClick={() => setDialog('payment')}>
                  Record payment
                </Button>
                {b.status === 'OPEN' && (
                  <Button leftSection={<IconCheck size={16} />} variant="light" onClick={() => (finalize.reset(), setDialog('finalize'))}>
                    Finalize
                  </Button>
                )}
                <Button color="red" variant="subtle" onClick={() => (voidIt.reset(), setDialog('void'))}>
                  Void
                </Button>
              </Group>
            )}
            <SimpleGrid cols={{ base: 1, md: 3 }} spacing="lg">
              <Card withBorder style={{ gridColumn: 'span 2' }} padding="sm">
                <Title order={2} size="h5" mb="xs">
                  Charges
                </Title>
                <ListTable minWidth={560} headers={[{ label: 'Description' }, { label: 'Type' }, { label: 'Qty', align: 'right' }, { label: 'Price', align: 'right' }, { label: 'Amount', align: 'right' }]}>
                  {(b.items ?? []).map((it) => (
                    <Table.Tr key={it.id}>
                      <Table.Td>
                        <Text size="sm">{it.description}</Text>
                        {it.notes && (
                          <Text size="xs" c="dimmed">
                            {it.notes}
                          </Text>
                        )}
                      </Table.Td>
                      <Table.Td>{statusLabel(it.item_type)}</Table.Td>
                      <Table.Td ta="right">{Number.isInteger(it.quantity) ? it.quantity : it.quantity.toFixed(2)}</Table.Td>
                      <Table.Td ta="right">
                        <Money value={it.unit_price} />
                      </Table.Td>
                      <Table.Td ta="right">
                        <Money value={it.item_type === 'DISCOUNT' ? -it.amount : it.amount} />
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </ListTable>
                {(b.items ?? []).length === 0 && (
                  <Text c="dimmed" size="sm" ta="center" py="md">
                    No charges yet.
                  </Text>
                )}
                <Title order={2} size="h5" mt="lg" mb="xs">
                  Payments
                </Title>
                <ListTable minWidth={560} headers={[{ label: 'When' }, { label: 'Method' }, { label: 'Reference' }, { label: 'Received by' }, { label: 'Amount', align: 'right' }]}>
                  {(b.payments ?? []).map((p) => (
                    <Table.Tr key={p.id} data-testid="payment-row">
                      <Table.Td>
                        <Text size="sm" style={{ whiteSpace: 'nowrap' }}>
                          {instantText(p.created_at, zone)}
                        </Text>
                      </Table.Td>
                      <Table.Td>{statusLabel(p.payment_method)}</Table.Td>
                      <Table.Td>{p.reference || p.notes || '—'}</Table.Td>
                      <Table.Td>{p.received_by_name}</Table.Td>
                      <Table.Td ta="right">
                        <Money value={p.amount} />
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </ListTable>
                {(b.payments ?? []).length === 0 && (
                  <Text c="dimmed" size="sm" ta="center" py="md">
                    No payments yet.
                  </Text>
                )}
              </Card>
              <Card withBorder padding="md" h="fit-content">
                <Totals b={b} />
                <Text size="xs" c="dimmed" mt="sm">
                  Amounts in LKR.
                </Text>
              </Card>
            </SimpleGrid>
            {dialog === 'item' && <AddItemModal bill={b} onClose={() => setDialog(null)} onSaved={changed} />}
            {dialog === 'payment' && <PaymentModal bill={b} onClose={() => setDialog(null)} onSaved={changed} />}
            <ConfirmModal
              opened={dialog === 'finalize'}
              title="Finalize bill"
              confirmLabel="Finalize"
              onClose={() => setDialog(null)}
              onConfirm={() => finalize.mutate()}
              loading={finalize.isPending}
              error={finalize.error ? messageOf(finalize.error) : null}
            >
              {`No more charges can be added to ${b.bill_number} once it is final. `}
              {b.balance > 0 ? `${lkr(b.balance)} is still due; payments can still be recorded.` : 'It is fully paid.'}
            </ConfirmModal>
            <ConfirmModal
              opened={dialog === 'void'}
              title="Void bill"
              confirmLabel="Void bill"
              onClose={() => setDialog(null)}
              onConfirm={() => voidIt.mutate()}
              loading={voidIt.isPending}
              error={voidIt.error ? messageOf(voidIt.error) : null}
            >
              {`${b.bill_number} will be void: it no longer counts as a sale and takes no payments. Its lines and payments are kept for the record.`}
            </ConfirmModal>
          </>
        )}
      </ListFrame>
    </Stack>
  );
}

function AddItemModal({ bill, onClose, onSaved }: { bill: Bill; onClose: () => void; onSaved: (b: Bill) => void }) {
  const [type, setType] = useState('SERVICE');
  const [description, setDescription] = useState('');
  const [quantity, setQuantity] = useState<number | string>(1);
  const [price, setPrice] = useState<number | string>('');
  const [problem, setProblem] = useState<string | null>(null);
  const add = useMutation({
    mutationFn: () => billing.addItem(bill.id, { item_type: type, description: description.trim(), quantity: Number(quantity) || 1, unit_price: parseAmount(String(price)) }),
    onSuccess: onSaved,
  });
  const amount = lineAmount(Number(quantity) || 1, parseAmount(String(price)) || 0);
  return (
    <Modal opened onClose={onClose} title="Add charge" centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          const p = parseAmount(String(price));
          if (description.trim() === '') return setProblem('Enter a description');
          if (!(p > 0)) return setProblem('Enter a price above 0');
          setProblem(null);
          add.mutate();
        }}
      >
        <Stack>
          <NativeSelect label="Type" data={ITEM_TYPES.map((t) => ({ value: t, label: statusLabel(t) }))} value={type} onChange={(e) => setType(e.currentTarget.value)} data-autofocus />
          <TextInput label="Description" maxLength={200} value={description} onChange={(e) => setDescription(e.currentTarget.value)} />
          <SimpleGrid cols={2}>
            <NumberInput label="Quantity" min={0} decimalScale={3} value={quantity} onChange={setQuantity} />
            <NumberInput label="Unit price (LKR)" min={0} decimalScale={2} thousandSeparator="," hideControls value={price} onChange={setPrice} />
          </SimpleGrid>
          <Text size="sm">
            {type === 'DISCOUNT' ? 'Takes off ' : 'Adds '}
            <Money value={amount} currency fw={600} />
          </Text>
          <FormError error={problem ?? (add.error ? messageOf(add.error) : null)} />
          <FormActions onCancel={onClose} label="Add" loading={add.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function PaymentModal({ bill, onClose, onSaved }: { bill: Bill; onClose: () => void; onSaved: (b: Bill) => void }) {
  const [amount, setAmount] = useState<number | string>(bill.balance > 0 ? bill.balance : '');
  const [method, setMethod] = useState('CASH');
  const [reference, setReference] = useState('');
  const [notes, setNotes] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const pay = useMutation({
    mutationFn: () => billing.addPayment(bill.id, { amount: parseAmount(String(amount)), payment_method: method, reference: reference.trim(), notes: notes.trim() }),
    onSuccess: (b) => {
      notifications.show({ color: 'teal', message: `Payment recorded on ${b.bill_number}.` });
      onSaved(b);
    },
  });
  return (
    <Modal opened onClose={onClose} title={`Payment on ${bill.bill_number}`} centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!(parseAmount(String(amount)) > 0)) return setProblem('Enter an amount above 0');
          setProblem(null);
          pay.mutate();
        }}
      >
        <Stack>
          <Text size="sm">
            Balance due <Money value={bill.balance} currency fw={600} />
          </Text>
          <NumberInput label="Amount (LKR)" min={0} decimalScale={2} thousandSeparator="," hideControls value={amount} onChange={setAmount} data-autofocus />
          <NativeSelect label="Method" data={PAYMENT_METHODS.map((m) => ({ value: m, label: statusLabel(m) }))} value={method} onChange={(e) => setMethod(e.currentTarget.value)} />
          <TextInput label="Reference" description="Card slip, cheque or transfer number" maxLength={100} value={reference} onChange={(e) => setReference(e.currentTarget.value)} />
          <Textarea label="Notes" autosize minRows={1} value={notes} onChange={(e) => setNotes(e.currentTarget.value)} />
          {parseAmount(String(amount)) > bill.balance && bill.balance >= 0 && (
            <Text size="xs" c="orange">
              More than the balance: the bill will show the excess as overpaid.
            </Text>
          )}
          <FormError error={problem ?? (pay.error ? messageOf(pay.error) : null)} />
          <FormActions onCancel={onClose} label="Record payment" loading={pay.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}
