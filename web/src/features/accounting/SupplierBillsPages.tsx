// Supplier bills: the list (status, supplier, bill dates), a bill entered by
// hand, and a bill's page with its payments, its edit, the payment (the
// balance offered, and the account's balance shown before money leaves it)
// and the void, which says why paid bills stay.

import { Alert, Anchor, Button, Card, Group, Modal, NativeSelect, SimpleGrid, Stack, Table, Text, TextInput, Textarea } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconCash, IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { messageOf } from '../../api/client';
import { FilterCard, FormActions, ListFrame, Money, Pager, SectionTabs, StatusBadge, statusLabel } from '../../components/common';
import { ConfirmModal } from '../../components/ConfirmModal';
import { DateField } from '../../components/DateField';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { useReturnFocus } from '../../components/returnFocus';
import { dayText, hotelToday, money, roundMoney } from '../../lib/stay';
import { dateOnly, readNumber } from '../inventory/logic';
import { BILL_COLORS, useStoresCan, useSuppliers } from '../inventory/shared';
import { useHotelZone } from '../settings/hotelZone';
import { ACCOUNT_LABELS, BILL_PAYMENT_TYPES, BILL_STATUSES, PAY_METHODS, accounting, type SupplierBill } from './api';
import { ACCOUNTING_TABS, balanceOf, useBalances } from './CashbookPages';

const PAGE = 50;

export function SupplierBillsPage() {
  const [status, setStatus] = useState('');
  const [supplier, setSupplier] = useState('');
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [page, setPage] = useState(1);
  const [adding, setAdding] = useState(false);
  const focus = useReturnFocus();
  const suppliers = useSuppliers(true);
  const list = useQuery({
    queryKey: ['ap-bills', status, supplier, from, to, page],
    queryFn: () => accounting.bills({ status, supplier_id: supplier, from, to, limit: PAGE, offset: (page - 1) * PAGE }),
    placeholderData: (prev) => prev,
  });
  const rows = list.data?.bills ?? [];
  const reset = () => setPage(1);
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader
        title="Accounts"
        subtitle="What the hotel owes its suppliers."
        action={
          <Button leftSection={<IconPlus size={18} />} onClick={() => (focus.remember(), setAdding(true))}>
            New bill
          </Button>
        }
      />
      <SectionTabs tabs={ACCOUNTING_TABS} />
      <FilterCard
        filters={
          <>
            <NativeSelect
              label="Status"
              value={status}
              onChange={(e) => (setStatus(e.currentTarget.value), reset())}
              data={[{ value: '', label: 'Every status' }, ...BILL_STATUSES.map((s) => ({ value: s, label: statusLabel(s) }))]}
              w={160}
            />
            <NativeSelect
              label="Supplier"
              value={supplier}
              onChange={(e) => (setSupplier(e.currentTarget.value), reset())}
              data={[{ value: '', label: 'Every supplier' }, ...(suppliers.data?.suppliers ?? []).map((s) => ({ value: s.id, label: s.name }))]}
              w={220}
            />
            <DateField label="Billed from" value={from} onChange={(d) => (setFrom(d), reset())} w={130} />
            <DateField label="Billed to" value={to} onChange={(d) => (setTo(d), reset())} w={130} />
          </>
        }
      >
        <ListFrame query={list} empty={rows.length === 0} emptyText="No supplier bills.">
          <ListTable
            minWidth={960}
            headers={[
              { label: 'Bill' },
              { label: 'Supplier' },
              { label: 'Balance', align: 'right' },
              { label: 'Status' },
              { label: 'Due' },
              { label: 'Billed' },
              { label: 'Total', align: 'right' },
              { label: 'Paid', align: 'right' },
            ]}
          >
            {rows.map((b) => (
              <Table.Tr key={b.id} data-testid={`bill-row-${b.bill_number}`}>
                <Table.Td>
                  <Anchor component={Link} to={`/dashboard/accounting/supplier-bills/${b.id}`} fw={600}>
                    {b.bill_number}
                  </Anchor>
                  <Text size="xs" c="dimmed">
                    {b.supplier_invoice || (b.purchase_order ? b.purchase_order.order_number : '')}
                  </Text>
                </Table.Td>
                <Table.Td>{b.supplier?.name}</Table.Td>
                <Table.Td ta="right">
                  <Money value={b.balance} fw={600} />
                </Table.Td>
                <Table.Td>
                  <StatusBadge status={b.status} colors={BILL_COLORS} />
                </Table.Td>
                <Table.Td style={{ whiteSpace: 'nowrap' }}>{b.due_date ? dayText(dateOnly(b.due_date)) : '—'}</Table.Td>
                <Table.Td style={{ whiteSpace: 'nowrap' }}>{dayText(dateOnly(b.bill_date))}</Table.Td>
                <Table.Td ta="right">
                  <Money value={b.total_amount} />
                </Table.Td>
                <Table.Td ta="right">
                  <Money value={b.paid_amount} />
                </Table.Td>
              </Table.Tr>
            ))}
          </ListTable>
          <Pager total={list.data?.total ?? 0} page={page} pageSize={PAGE} onChange={setPage} />
        </ListFrame>
      </FilterCard>
      {adding && <NewBillModal onClose={() => (setAdding(false), focus.restore())} />}
    </Stack>
  );
}

function NewBillModal({ onClose }: { onClose: () => void }) {
  const zone = useHotelZone();
  const navigate = useNavigate();
  const qc = useQueryClient();
  const suppliers = useSuppliers();
  const [supplier, setSupplier] = useState('');
  const [invoice, setInvoice] = useState('');
  const [billDate, setBillDate] = useState(hotelToday(zone));
  const [due, setDue] = useState('');
  const [total, setTotal] = useState('');
  const [payType, setPayType] = useState('CREDIT');
  const [notes, setNotes] = useState('');
  const [tried, setTried] = useState(false);
  const t = readNumber(total);
  const dueMissing = payType === 'CREDIT' && !due;
  const save = useMutation({
    mutationFn: () =>
      accounting.createBill({ supplier_id: supplier, supplier_invoice: invoice.trim(), bill_date: billDate, due_date: due || null, total_amount: roundMoney(t), payment_type: payType, notes: notes.trim() }),
    onSuccess: (b) => {
      void qc.invalidateQueries({ queryKey: ['ap-bills'] });
      void qc.invalidateQueries({ queryKey: ['cb-entries'] });
      void qc.invalidateQueries({ queryKey: ['cb-summary'] });
      navigate(`/dashboard/accounting/supplier-bills/${b.id}`);
    },
  });
  return (
    <Modal opened onClose={onClose} title="New supplier bill" centered size="lg">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (!supplier || !billDate || !(t > 0) || dueMissing) return;
          save.mutate();
        }}
      >
        <Stack>
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <NativeSelect
              label="Supplier"
              value={supplier}
              onChange={(e) => setSupplier(e.currentTarget.value)}
              data={[{ value: '', label: 'Choose…' }, ...(suppliers.data?.suppliers ?? []).map((s) => ({ value: s.id, label: s.name }))]}
              error={tried && !supplier ? 'Choose the supplier' : null}
              data-autofocus
            />
            <TextInput label="Supplier's invoice" value={invoice} onChange={(e) => setInvoice(e.currentTarget.value)} maxLength={100} />
            <TextInput label="Total" inputMode="decimal" value={total} onChange={(e) => setTotal(e.currentTarget.value)} error={tried && !(t > 0) ? 'Enter a total above 0' : null} />
            <NativeSelect
              label="Payment type"
              value={payType}
              onChange={(e) => setPayType(e.currentTarget.value)}
              data={BILL_PAYMENT_TYPES.map((p) => ({ value: p, label: p === 'CREDIT' ? 'Credit (pay later)' : `${statusLabel(p)} (paid now)` }))}
            />
            <DateField label="Bill date" value={billDate} onChange={setBillDate} error={tried && !billDate ? 'Enter the bill date' : null} />
            <DateField label="Due date" value={due} onChange={setDue} error={tried && dueMissing ? 'A credit bill needs its due date' : null} description={payType === 'CREDIT' ? 'Required for credit' : undefined} />
          </SimpleGrid>
          {payType !== 'CREDIT' && t > 0 && (
            <Alert color="blue" variant="light">
              The bill is paid in full at once: {money(t)} leaves the {payType === 'CASH' ? 'cash' : 'bank'} account on the bill date.
            </Alert>
          )}
          <Textarea label="Notes" value={notes} onChange={(e) => setNotes(e.currentTarget.value)} autosize minRows={1} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label="Create bill" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export function SupplierBillPage() {
  const { id = '' } = useParams();
  const qc = useQueryClient();
  const can = useStoresCan();
  const bill = useQuery({ queryKey: ['ap-bill', id], queryFn: () => accounting.bill(id) });
  const [dialog, setDialog] = useState<'pay' | 'edit' | 'void' | null>(null);
  const focus = useReturnFocus();
  const b = bill.data;
  const voidBill = useMutation({
    mutationFn: () => accounting.voidBill(id),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['ap-bill', id] });
      void qc.invalidateQueries({ queryKey: ['ap-bills'] });
      setDialog(null);
      focus.restore();
    },
  });
  const open = (d: 'pay' | 'edit' | 'void') => {
    focus.remember();
    setDialog(d);
  };
  const close = () => {
    setDialog(null);
    voidBill.reset();
    focus.restore();
  };
  const paidSome = b?.status === 'PAID' || b?.status === 'PARTIAL';
  return (
    <Stack gap="lg" maw={1100}>
      <ListFrame query={bill} empty={false} emptyText="">
        {b && (
          <>
            <PageHeader
              title={`Supplier bill ${b.bill_number}`}
              subtitle={b.supplier?.name}
              action={
                <Group gap="xs">
                  <Button variant="default" onClick={() => open('edit')}>
                    Edit
                  </Button>
                  {b.status !== 'VOIDED' && (
                    <Button variant="subtle" color="red" onClick={() => open('void')}>
                      Void
                    </Button>
                  )}
                  {(b.status === 'OPEN' || b.status === 'PARTIAL') && (
                    <Button leftSection={<IconCash size={18} />} onClick={() => open('pay')}>
                      Pay
                    </Button>
                  )}
                </Group>
              }
            />
            <Card withBorder padding="sm">
              <SimpleGrid cols={{ base: 2, sm: 4 }}>
                <Fact label="Status">
                  <StatusBadge status={b.status} colors={BILL_COLORS} testId="bill-status" />
                </Fact>
                <Fact label="Total">
                  <Money value={b.total_amount} fw={600} />
                </Fact>
                <Fact label="Paid">
                  <Money value={b.paid_amount} fw={600} />
                </Fact>
                <Fact label="Balance">
                  <Text data-testid="bill-balance">
                    <Money value={b.balance} fw={700} />
                  </Text>
                </Fact>
                <Fact label="Bill date">{dayText(dateOnly(b.bill_date))}</Fact>
                <Fact label="Due date">{b.due_date ? dayText(dateOnly(b.due_date)) : '—'}</Fact>
                <Fact label="Payment type">{statusLabel(b.payment_type)}</Fact>
                <Fact label="Supplier's invoice">{b.supplier_invoice || '—'}</Fact>
                <Fact label="Purchase order">
                  {b.purchase_order ? (
                    can.purchasing ? (
                      <Anchor component={Link} to={`/dashboard/inventory/purchase-orders/${b.purchase_order.id}`}>
                        {b.purchase_order.order_number}
                      </Anchor>
                    ) : (
                      b.purchase_order.order_number
                    )
                  ) : (
                    '—'
                  )}
                </Fact>
                <Fact label="GRN">{b.purchase_order?.grn_number ?? '—'}</Fact>
              </SimpleGrid>
              {b.notes && (
                <Text size="sm" mt="xs">
                  {b.notes}
                </Text>
              )}
            </Card>
            <Card withBorder padding="sm">
              <Text fw={600} mb="xs">
                Payments
              </Text>
              {(b.payments ?? []).length === 0 ? (
                <Text c="dimmed" size="sm">
                  No payment yet.
                </Text>
              ) : (
                <ListTable minWidth={620} headers={[{ label: 'Date' }, { label: 'Method' }, { label: 'Reference' }, { label: 'Notes' }, { label: 'Amount', align: 'right' }]}>
                  {(b.payments ?? []).map((p) => (
                    <Table.Tr key={p.id} data-testid="bill-payment">
                      <Table.Td>{dayText(dateOnly(p.payment_date))}</Table.Td>
                      <Table.Td>{statusLabel(p.payment_method)}</Table.Td>
                      <Table.Td>{p.reference || '—'}</Table.Td>
                      <Table.Td>{p.notes || '—'}</Table.Td>
                      <Table.Td ta="right">
                        <Money value={p.amount} fw={600} />
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </ListTable>
              )}
            </Card>
            {dialog === 'pay' && <PayModal bill={b} onClose={close} />}
            {dialog === 'edit' && <EditModal bill={b} onClose={close} />}
            {paidSome ? (
              <Modal opened={dialog === 'void'} onClose={close} title="This bill cannot be voided" centered>
                <Stack>
                  <Text size="sm" data-testid="void-refused">
                    {b.bill_number} is {b.status === 'PAID' ? 'paid' : 'partly paid'} ({money(b.paid_amount)} of {money(b.total_amount)}). A paid or partly paid bill cannot be
                    voided: its payments are in the cashbook and are never reversed here.
                  </Text>
                  <Group justify="flex-end">
                    <Button onClick={close} data-autofocus>
                      Close
                    </Button>
                  </Group>
                </Stack>
              </Modal>
            ) : (
              <ConfirmModal
                opened={dialog === 'void'}
                title="Void supplier bill"
                confirmLabel="Void bill"
                onConfirm={() => voidBill.mutate()}
                onClose={close}
                loading={voidBill.isPending}
                error={voidBill.error ? messageOf(voidBill.error) : null}
              >
                Void {b.bill_number} of {money(b.total_amount)}? The hotel then owes nothing on it. This cannot be undone.
              </ConfirmModal>
            )}
          </>
        )}
      </ListFrame>
    </Stack>
  );
}

function Fact({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div>
      <Text size="xs" c="dimmed">
        {label}
      </Text>
      <Text size="sm" component="div">
        {children}
      </Text>
    </div>
  );
}

function PayModal({ bill, onClose }: { bill: SupplierBill; onClose: () => void }) {
  const zone = useHotelZone();
  const qc = useQueryClient();
  const can = useStoresCan();
  const [amount, setAmount] = useState(bill.balance.toFixed(2));
  const [method, setMethod] = useState(bill.payment_type === 'CHEQUE' || bill.payment_type === 'BANK_TRANSFER' ? bill.payment_type : 'CASH');
  const [date, setDate] = useState(hotelToday(zone));
  const [reference, setReference] = useState('');
  const [invoice, setInvoice] = useState('');
  const [notes, setNotes] = useState('');
  const [tried, setTried] = useState(false);
  const balances = useBalances(can.cashbook);
  const a = readNumber(amount);
  const account = method === 'CASH' ? 'CASH' : 'BANK';
  const accountBalance = balanceOf(balances.data, account);
  const pay = useMutation({
    mutationFn: () =>
      accounting.payBill(bill.id, { amount: roundMoney(a), payment_method: method, payment_date: date, reference: reference.trim(), supplier_invoice: invoice.trim() || undefined, notes: notes.trim() }),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['ap-bill', bill.id] });
      void qc.invalidateQueries({ queryKey: ['ap-bills'] });
      void qc.invalidateQueries({ queryKey: ['cb-entries'] });
      void qc.invalidateQueries({ queryKey: ['cb-summary'] });
      notifications.show({ color: 'teal', message: `Payment of ${money(a)} recorded` });
      onClose();
    },
  });
  const amountError = !tried ? null : !(a > 0) ? 'Enter an amount above 0' : a > bill.balance + 0.005 ? `The balance is ${money(bill.balance)}` : null;
  return (
    <Modal opened onClose={onClose} title={`Pay ${bill.bill_number}`} centered size="lg">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (!(a > 0) || a > bill.balance + 0.005 || !date) return;
          pay.mutate();
        }}
      >
        <Stack>
          <Card withBorder padding="xs" bg="gray.0">
            <Group justify="space-between">
              <Text size="sm">
                Still owed to {bill.supplier?.name}: <Money value={bill.balance} fw={700} />
              </Text>
              {accountBalance !== undefined && (
                <Text size="sm" data-testid="pay-account-balance">
                  {ACCOUNT_LABELS[account]} balance now: <Money value={accountBalance} fw={700} c={accountBalance - (a > 0 ? a : 0) < 0 ? 'red.8' : undefined} />
                </Text>
              )}
            </Group>
          </Card>
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <TextInput label="Amount" inputMode="decimal" value={amount} onChange={(e) => setAmount(e.currentTarget.value)} error={amountError} data-autofocus />
            <NativeSelect label="Method" value={method} onChange={(e) => setMethod(e.currentTarget.value)} data={PAY_METHODS.map((m) => ({ value: m, label: statusLabel(m) }))} />
            <DateField label="Payment date" value={date} onChange={setDate} error={tried && !date ? 'Enter the date' : null} />
            <TextInput label="Reference" description="Cheque or transfer number" value={reference} onChange={(e) => setReference(e.currentTarget.value)} maxLength={100} />
            {!bill.supplier_invoice && <TextInput label="Supplier's invoice" value={invoice} onChange={(e) => setInvoice(e.currentTarget.value)} maxLength={100} />}
          </SimpleGrid>
          <Textarea label="Notes" value={notes} onChange={(e) => setNotes(e.currentTarget.value)} autosize minRows={1} />
          <FormError error={pay.error ? messageOf(pay.error) : null} />
          <FormActions onCancel={onClose} label="Record payment" loading={pay.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function EditModal({ bill, onClose }: { bill: SupplierBill; onClose: () => void }) {
  const qc = useQueryClient();
  const [invoice, setInvoice] = useState(bill.supplier_invoice ?? '');
  const [payType, setPayType] = useState(bill.payment_type);
  const [due, setDue] = useState(dateOnly(bill.due_date));
  const [notes, setNotes] = useState(bill.notes ?? '');
  const save = useMutation({
    mutationFn: () => accounting.updateBill(bill.id, { supplier_invoice: invoice.trim(), payment_type: payType, due_date: due, notes: notes.trim() }),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['ap-bill', bill.id] });
      void qc.invalidateQueries({ queryKey: ['ap-bills'] });
      onClose();
    },
  });
  return (
    <Modal opened onClose={onClose} title={`Edit ${bill.bill_number}`} centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          save.mutate();
        }}
      >
        <Stack>
          <Text size="sm" c="dimmed">
            The amounts cannot be changed.
          </Text>
          <TextInput label="Supplier's invoice" value={invoice} onChange={(e) => setInvoice(e.currentTarget.value)} maxLength={100} data-autofocus />
          <NativeSelect label="Payment type" value={payType} onChange={(e) => setPayType(e.currentTarget.value)} data={BILL_PAYMENT_TYPES.map((p) => ({ value: p, label: statusLabel(p) }))} />
          <DateField label="Due date" description="Clear it to remove the due date" value={due} onChange={setDue} />
          <Textarea label="Notes" value={notes} onChange={(e) => setNotes(e.currentTarget.value)} autosize minRows={2} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label="Save" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}
