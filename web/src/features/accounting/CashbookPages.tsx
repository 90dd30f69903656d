// The cashbook: entries (type, account, category and dates; automatic entries
// and transfer legs marked), the range's summary with each account's balance,
// a new entry, a transfer between accounts, the categories, and the daily
// postings run now or again for a day.

import { Badge, Button, Card, Group, Modal, NativeSelect, SimpleGrid, Stack, Table, Text, TextInput, Textarea } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconArrowsExchange, IconPlus, IconRefresh } from '@tabler/icons-react';
import { useState } from 'react';
import { messageOf } from '../../api/client';
import { FilterCard, FormActions, ListFrame, Money, Pager, SectionTabs, statusLabel, type SectionTab } from '../../components/common';
import { DateField } from '../../components/DateField';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { useReturnFocus } from '../../components/returnFocus';
import { addDays, dayText, hotelToday, roundMoney } from '../../lib/stay';
import { dateOnly, readNumber } from '../inventory/logic';
import { G } from '../inventory/shared';
import { useHotelZone } from '../settings/hotelZone';
import { ACCOUNTS, ACCOUNT_LABELS, ENTRY_TYPES, accounting, type Summary } from './api';

export const ACCOUNTING_TABS: SectionTab[] = [
  { path: '/dashboard/accounting/cashbook', label: 'Cashbook', anyOf: G.cashbook },
  { path: '/dashboard/accounting/categories', label: 'Categories', anyOf: G.cashbook },
  { path: '/dashboard/accounting/supplier-bills', label: 'Supplier bills', anyOf: G.purchasing },
];

const PAGE = 50;

/** Every account's balance over all time: what is there before money leaves it. */
export function useBalances(enabled = true) {
  return useQuery({ queryKey: ['cb-summary', '', ''], queryFn: () => accounting.summary({}), enabled });
}

export function balanceOf(s: Summary | undefined, account: string): number | undefined {
  if (!s) return undefined;
  return account === 'BANK' ? s.bank_balance : account === 'PETTY_CASH' ? s.petty_cash_balance : s.cash_balance;
}

export function CashbookPage() {
  const zone = useHotelZone();
  const today = hotelToday(zone);
  const [type, setType] = useState('');
  const [account, setAccount] = useState('');
  const [category, setCategory] = useState('');
  const [from, setFrom] = useState(addDays(today, -30));
  const [to, setTo] = useState(today);
  const [page, setPage] = useState(1);
  const [dialog, setDialog] = useState<'entry' | 'transfer' | 'rerun' | null>(null);
  const focus = useReturnFocus();
  const qc = useQueryClient();
  const cats = useQuery({ queryKey: ['cb-categories'], queryFn: () => accounting.categories() });
  const list = useQuery({
    queryKey: ['cb-entries', type, account, category, from, to, page],
    queryFn: () => accounting.entries({ type, account_type: account, category_id: category, from, to, limit: PAGE, offset: (page - 1) * PAGE }),
    placeholderData: (prev) => prev,
  });
  const summary = useQuery({ queryKey: ['cb-summary', from, to], queryFn: () => accounting.summary({ from, to }) });
  const balances = useBalances();
  const refresh = useMutation({
    mutationFn: () => accounting.refreshNow(),
    onSuccess: (r) => {
      void qc.invalidateQueries({ queryKey: ['cb-entries'] });
      void qc.invalidateQueries({ queryKey: ['cb-summary'] });
      notifications.show({ color: 'teal', message: r.message });
    },
    onError: (e) => notifications.show({ color: 'red', message: messageOf(e) }),
  });
  const rows = list.data?.entries ?? [];
  const reset = () => setPage(1);
  const open = (d: 'entry' | 'transfer' | 'rerun') => {
    focus.remember();
    setDialog(d);
  };
  const close = () => {
    setDialog(null);
    focus.restore();
  };
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader
        title="Accounts"
        subtitle="The cashbook: money in and out of cash, bank and petty cash."
        action={
          <Group gap="xs">
            <Button variant="default" leftSection={<IconRefresh size={18} />} onClick={() => refresh.mutate()} loading={refresh.isPending}>
              Refresh now
            </Button>
            <Button variant="default" onClick={() => open('rerun')}>
              Re-run a day
            </Button>
            <Button variant="default" leftSection={<IconArrowsExchange size={18} />} onClick={() => open('transfer')}>
              Transfer
            </Button>
            <Button leftSection={<IconPlus size={18} />} onClick={() => open('entry')}>
              New entry
            </Button>
          </Group>
        }
      />
      <SectionTabs tabs={ACCOUNTING_TABS} />
      <SummaryCard summary={summary.data} balances={balances.data} from={from} to={to} />
      <FilterCard
        filters={
          <>
            <NativeSelect
              label="Type"
              value={type}
              onChange={(e) => (setType(e.currentTarget.value), reset())}
              data={[{ value: '', label: 'Every type' }, ...ENTRY_TYPES.map((t) => ({ value: t, label: statusLabel(t) }))]}
              w={170}
            />
            <NativeSelect
              label="Account"
              value={account}
              onChange={(e) => (setAccount(e.currentTarget.value), reset())}
              data={[{ value: '', label: 'Every account' }, ...ACCOUNTS.map((a) => ({ value: a, label: ACCOUNT_LABELS[a]! }))]}
              w={160}
            />
            <NativeSelect
              label="Category"
              value={category}
              onChange={(e) => (setCategory(e.currentTarget.value), reset())}
              data={[{ value: '', label: 'Every category' }, ...(cats.data?.categories ?? []).map((c) => ({ value: c.id, label: c.name }))]}
              w={240}
            />
            <DateField label="From" value={from} onChange={(d) => (setFrom(d), reset())} w={130} />
            <DateField label="To" value={to} onChange={(d) => (setTo(d), reset())} w={130} />
          </>
        }
      >
        <ListFrame query={list} empty={rows.length === 0} emptyText="No entries in this range.">
          <ListTable
            minWidth={900}
            headers={[{ label: 'Date' }, { label: 'Number' }, { label: 'Description' }, { label: 'In', align: 'right' }, { label: 'Out', align: 'right' }, { label: 'Account' }, { label: 'Category' }]}
          >
            {rows.map((e) => (
              <Table.Tr key={e.id} data-testid="cb-row" data-number={e.entry_number}>
                <Table.Td style={{ whiteSpace: 'nowrap' }}>{dayText(dateOnly(e.entry_date))}</Table.Td>
                <Table.Td style={{ whiteSpace: 'nowrap' }}>{e.entry_number}</Table.Td>
                <Table.Td>
                  <Text size="sm">{e.description}</Text>
                  <Group gap={4}>
                    {e.is_auto && (
                      <Badge size="xs" variant="light" color="grape">
                        Automatic
                      </Badge>
                    )}
                    {e.is_transfer && (
                      <Badge size="xs" variant="light" color="blue">
                        Transfer
                      </Badge>
                    )}
                    {e.reference && (
                      <Text size="xs" c="dimmed">
                        {e.reference}
                      </Text>
                    )}
                  </Group>
                </Table.Td>
                <Table.Td ta="right">{e.type === 'INCOME' ? <Money value={e.amount} c="teal.9" fw={600} /> : ''}</Table.Td>
                <Table.Td ta="right">{e.type === 'EXPENSE' ? <Money value={e.amount} c="red.8" fw={600} /> : ''}</Table.Td>
                <Table.Td>{ACCOUNT_LABELS[e.account_type ?? 'CASH'] ?? e.account_type}</Table.Td>
                <Table.Td>{e.category?.name ?? '—'}</Table.Td>
              </Table.Tr>
            ))}
          </ListTable>
          <Pager total={list.data?.total ?? 0} page={page} pageSize={PAGE} onChange={setPage} />
        </ListFrame>
      </FilterCard>
      {dialog === 'entry' && <EntryModal onClose={close} />}
      {dialog === 'transfer' && <TransferModal onClose={close} />}
      {dialog === 'rerun' && <RerunModal onClose={close} />}
    </Stack>
  );
}

function SummaryCard({ summary, balances, from, to }: { summary?: Summary; balances?: Summary; from: string; to: string }) {
  const range = from || to ? `${from ? dayText(from) : 'From the start'} to ${to ? dayText(to) : 'today'}` : 'All time';
  return (
    <Card withBorder padding="sm" data-testid="cb-summary">
      <Text size="xs" c="dimmed" mb={6}>
        {range}: transfers between accounts are neither income nor expense. Balances are the accounts' all-time figures.
      </Text>
      <SimpleGrid cols={{ base: 2, sm: 3, lg: 6 }}>
        <Figure label="Income" value={summary?.total_income} testId="cb-income" />
        <Figure label="Expense" value={summary?.total_expense} testId="cb-expense" />
        <Figure label="Net" value={summary?.net_balance} testId="cb-net" />
        <Figure label="Cash balance" value={balances?.cash_balance} testId="cb-cash" strong />
        <Figure label="Bank balance" value={balances?.bank_balance} testId="cb-bank" strong />
        <Figure label="Petty cash balance" value={balances?.petty_cash_balance} testId="cb-petty" strong />
      </SimpleGrid>
    </Card>
  );
}

function Figure({ label, value, testId, strong }: { label: string; value: number | undefined; testId: string; strong?: boolean }) {
  return (
    <div>
      <Text size="xs" c="dimmed">
        {label}
      </Text>
      <Text fw={strong ? 700 : 600} data-testid={testId} c={value !== undefined && value < 0 ? 'red.8' : undefined}>
        {value === undefined ? '…' : <Money value={value} fw={strong ? 700 : 600} />}
      </Text>
    </div>
  );
}

function EntryModal({ onClose }: { onClose: () => void }) {
  const zone = useHotelZone();
  const qc = useQueryClient();
  const [type, setType] = useState('EXPENSE');
  const [category, setCategory] = useState('');
  const [account, setAccount] = useState('CASH');
  const [amount, setAmount] = useState('');
  const [description, setDescription] = useState('');
  const [reference, setReference] = useState('');
  const [date, setDate] = useState(hotelToday(zone));
  const [notes, setNotes] = useState('');
  const [tried, setTried] = useState(false);
  const cats = useQuery({ queryKey: ['cb-categories', type], queryFn: () => accounting.categories(type) });
  const balances = useBalances();
  const a = readNumber(amount);
  const save = useMutation({
    mutationFn: () => accounting.createEntry({ type, category_id: category, account_type: account, amount: roundMoney(a), description: description.trim(), reference: reference.trim(), entry_date: date, notes: notes.trim() }),
    onSuccess: (e) => {
      void qc.invalidateQueries({ queryKey: ['cb-entries'] });
      void qc.invalidateQueries({ queryKey: ['cb-summary'] });
      notifications.show({ color: 'teal', message: `${e.entry_number} saved` });
      onClose();
    },
  });
  const balance = balanceOf(balances.data, account);
  return (
    <Modal opened onClose={onClose} title="New cashbook entry" centered size="lg">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (!category || !(a > 0) || !description.trim() || !date) return;
          save.mutate();
        }}
      >
        <Stack>
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <NativeSelect label="Type" value={type} onChange={(e) => (setType(e.currentTarget.value), setCategory(''))} data={ENTRY_TYPES.map((t) => ({ value: t, label: statusLabel(t) }))} data-autofocus />
            <NativeSelect
              label="Category"
              value={category}
              onChange={(e) => setCategory(e.currentTarget.value)}
              data={[{ value: '', label: 'Choose…' }, ...(cats.data?.categories ?? []).filter((c) => !c.is_system).map((c) => ({ value: c.id, label: c.name }))]}
              error={tried && !category ? 'Choose a category' : null}
            />
            <NativeSelect
              label="Account"
              value={account}
              onChange={(e) => setAccount(e.currentTarget.value)}
              data={ACCOUNTS.map((x) => ({ value: x, label: ACCOUNT_LABELS[x]! }))}
              description={balance !== undefined ? `Balance now: ${balance.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}` : undefined}
            />
            <TextInput label="Amount" inputMode="decimal" value={amount} onChange={(e) => setAmount(e.currentTarget.value)} error={tried && !(a > 0) ? 'Enter an amount above 0' : null} />
            <DateField label="Date" value={date} onChange={setDate} error={tried && !date ? 'Enter the date' : null} />
            <TextInput label="Reference" value={reference} onChange={(e) => setReference(e.currentTarget.value)} maxLength={100} />
          </SimpleGrid>
          <TextInput label="Description" value={description} onChange={(e) => setDescription(e.currentTarget.value)} maxLength={250} error={tried && !description.trim() ? 'Description is required' : null} />
          <Textarea label="Notes" value={notes} onChange={(e) => setNotes(e.currentTarget.value)} autosize minRows={1} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label="Save entry" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function TransferModal({ onClose }: { onClose: () => void }) {
  const zone = useHotelZone();
  const qc = useQueryClient();
  const [from, setFrom] = useState('CASH');
  const [to, setTo] = useState('BANK');
  const [amount, setAmount] = useState('');
  const [description, setDescription] = useState('');
  const [date, setDate] = useState(hotelToday(zone));
  const [notes, setNotes] = useState('');
  const [tried, setTried] = useState(false);
  const balances = useBalances();
  const a = readNumber(amount);
  const save = useMutation({
    mutationFn: () => accounting.transfer({ from_account: from, to_account: to, amount: roundMoney(a), description: description.trim(), transfer_date: date, notes: notes.trim() }),
    onSuccess: (t) => {
      void qc.invalidateQueries({ queryKey: ['cb-entries'] });
      void qc.invalidateQueries({ queryKey: ['cb-summary'] });
      notifications.show({ color: 'teal', message: `Transfer ${t.transfer_ref} saved` });
      onClose();
    },
  });
  const before = balanceOf(balances.data, from);
  const opts = ACCOUNTS.map((x) => ({ value: x, label: ACCOUNT_LABELS[x]! }));
  return (
    <Modal opened onClose={onClose} title="Transfer between accounts" centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (from === to || !(a > 0) || !description.trim() || !date) return;
          save.mutate();
        }}
      >
        <Stack>
          <SimpleGrid cols={2}>
            <NativeSelect label="From account" value={from} onChange={(e) => setFrom(e.currentTarget.value)} data={opts} data-autofocus />
            <NativeSelect label="To account" value={to} onChange={(e) => setTo(e.currentTarget.value)} data={opts} error={from === to ? 'Choose two different accounts' : null} />
          </SimpleGrid>
          <Text size="sm" data-testid="transfer-before">
            {ACCOUNT_LABELS[from]} balance now: <Money value={before} fw={700} />
            {before !== undefined && a > 0 && (
              <>
                {' '}
                · after: <Money value={roundMoney(before - a)} fw={700} c={before - a < 0 ? 'red.8' : undefined} />
              </>
            )}
          </Text>
          <SimpleGrid cols={2}>
            <TextInput label="Amount" inputMode="decimal" value={amount} onChange={(e) => setAmount(e.currentTarget.value)} error={tried && !(a > 0) ? 'Enter an amount above 0' : null} />
            <DateField label="Date" value={date} onChange={setDate} error={tried && !date ? 'Enter the date' : null} />
          </SimpleGrid>
          <TextInput label="Description" value={description} onChange={(e) => setDescription(e.currentTarget.value)} maxLength={250} error={tried && !description.trim() ? 'Description is required' : null} />
          <Textarea label="Notes" value={notes} onChange={(e) => setNotes(e.currentTarget.value)} autosize minRows={1} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label="Transfer" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function RerunModal({ onClose }: { onClose: () => void }) {
  const zone = useHotelZone();
  const qc = useQueryClient();
  const [date, setDate] = useState(addDays(hotelToday(zone), -1));
  const run = useMutation({
    mutationFn: () => accounting.rerunDay(date),
    onSuccess: (r) => {
      void qc.invalidateQueries({ queryKey: ['cb-entries'] });
      void qc.invalidateQueries({ queryKey: ['cb-summary'] });
      notifications.show({ color: 'teal', message: `${r.message} (${dayText(r.date)})` });
      onClose();
    },
  });
  return (
    <Modal opened onClose={onClose} title="Re-run a day's automatic postings" centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (date) run.mutate();
        }}
      >
        <Stack>
          <Text size="sm">The day's room, restaurant, cost-of-goods and purchase postings are worked out again from the records. Running it twice changes nothing.</Text>
          <DateField label="Day" value={date} onChange={setDate} data-autofocus />
          <FormError error={run.error ? messageOf(run.error) : null} />
          <FormActions onCancel={onClose} label="Run" loading={run.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export function CashCategoriesPage() {
  const list = useQuery({ queryKey: ['cb-categories'], queryFn: () => accounting.categories() });
  const [adding, setAdding] = useState(false);
  const focus = useReturnFocus();
  const rows = list.data?.categories ?? [];
  return (
    <Stack gap="lg" maw={1100}>
      <PageHeader
        title="Accounts"
        subtitle="Cashbook categories. System categories are kept by the automatic postings."
        action={
          <Button leftSection={<IconPlus size={18} />} onClick={() => (focus.remember(), setAdding(true))}>
            New category
          </Button>
        }
      />
      <SectionTabs tabs={ACCOUNTING_TABS} />
      <Card withBorder padding="sm">
        <ListFrame query={list} empty={rows.length === 0} emptyText="No categories.">
          <ListTable minWidth={560} headers={[{ label: 'Name' }, { label: 'Code' }, { label: 'Type' }, { label: 'Kind' }]}>
            {rows.map((c) => (
              <Table.Tr key={c.id}>
                <Table.Td fw={600}>{c.name}</Table.Td>
                <Table.Td>{c.code}</Table.Td>
                <Table.Td>{statusLabel(c.type)}</Table.Td>
                <Table.Td>{c.is_system ? <Badge variant="light" color="grape" size="sm">System</Badge> : 'Own'}</Table.Td>
              </Table.Tr>
            ))}
          </ListTable>
        </ListFrame>
      </Card>
      {adding && <CategoryModal onClose={() => (setAdding(false), focus.restore())} />}
    </Stack>
  );
}

function CategoryModal({ onClose }: { onClose: () => void }) {
  const [name, setName] = useState('');
  const [code, setCode] = useState('');
  const [type, setType] = useState('EXPENSE');
  const [tried, setTried] = useState(false);
  const qc = useQueryClient();
  const save = useMutation({
    mutationFn: () => accounting.createCategory({ name: name.trim(), code: code.trim(), type }),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['cb-categories'] });
      onClose();
    },
  });
  return (
    <Modal opened onClose={onClose} title="New cashbook category" centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (!name.trim() || !code.trim()) return;
          save.mutate();
        }}
      >
        <Stack>
          <TextInput label="Name" value={name} onChange={(e) => setName(e.currentTarget.value)} maxLength={100} error={tried && !name.trim() ? 'Name is required' : null} data-autofocus />
          <TextInput label="Code" description="A short stable code, stored in capitals" value={code} onChange={(e) => setCode(e.currentTarget.value)} maxLength={40} error={tried && !code.trim() ? 'Code is required' : null} />
          <NativeSelect label="Type" value={type} onChange={(e) => setType(e.currentTarget.value)} data={ENTRY_TYPES.map((t) => ({ value: t, label: statusLabel(t) }))} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label="Create category" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

