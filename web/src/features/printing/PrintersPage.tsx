// Printers: which printer this device uses for receipts and invoices, the
// hotel's printers with a test print, the kitchen station of each menu
// category, and the print jobs of the last day with Retry.

import { ActionIcon, Button, Card, Checkbox, Group, Modal, Select, SimpleGrid, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { IconPencil, IconTrash } from '@tabler/icons-react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { messageOf } from '../../api/client';
import { mayCall } from '../../auth/access';
import { useSession } from '../../auth/session';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormActions, ListFrame, StatusBadge } from '../../components/common';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { useReturnFocus } from '../../components/returnFocus';
import { stayText } from '../../lib/stay';
import { useHotelZone } from '../settings/hotelZone';
import { pos } from '../pos/api';
import { qzBridge } from './bridge';
import { devicePrinter, INVOICE_PRINTER_KEY, printing, RECEIPT_PRINTER_KEY, setDevicePrinter, type Printer, type PrinterBody } from './api';
import { printWithNotice } from './notify';
import { devices } from '../devices/api';
import { agentOptions } from '../devices/model';

const CONNECTIONS = [
  { value: 'network', label: 'Network (IP address)' },
  { value: 'local', label: "This computer's printer queue" },
  { value: 'agent', label: "Another computer's printer queue (agent)" },
  { value: 'agent_network', label: 'Network printer reached through an agent' },
];
const JOB_COLORS: Record<string, string> = { queued: 'yellow', sent: 'blue', done: 'teal', failed: 'red' };

/** What a new printer starts as. */
export const NEW_PRINTER: PrinterBody = {
  name: '',
  kind: 'thermal',
  connection: 'network',
  address: '',
  agent_id: null,
  paper_mm: 80,
  render_mode: 'text',
  has_cash_drawer: false,
  active: true,
};

export function PrintersPage() {
  const { permissions } = useSession();
  const manage = mayCall(permissions, 'settings.manage');
  const list = useQuery({ queryKey: ['printers'], queryFn: printing.printers });
  const printers = list.data?.printers ?? [];
  return (
    <Stack gap="lg" maw={1100}>
      <PageHeader title="Printers" subtitle="Receipts and the cash drawer, kitchen tickets by station, and invoices." />
      <ListFrame query={list} empty={false} emptyText="">
        <DeviceCard printers={printers} />
        {manage && <PrinterList printers={printers} />}
        {manage && <KitchenRoutes printers={printers} />}
      </ListFrame>
      {manage && <RecentJobs printers={printers} />}
    </Stack>
  );
}

function DeviceCard({ printers }: { printers: Printer[] }) {
  const [receipt, setReceipt] = useState(devicePrinter(RECEIPT_PRINTER_KEY));
  const [invoice, setInvoice] = useState(devicePrinter(INVOICE_PRINTER_KEY));
  const option = (p: Printer) => ({ value: p.id, label: `${p.name}${p.active ? '' : ' (disabled)'}` });
  // The print bridge is offered only when the hotel has set it up on the server.
  const bridge = useQuery({ queryKey: ['qz-available'], queryFn: () => qzBridge.available(), enabled: !receipt, staleTime: Infinity, retry: false });
  return (
    <Card withBorder>
      <Title order={2} size="h4" mb={4}>
        This device
      </Title>
      <Text size="sm" c="dark.6" mb="sm">
        Kept in this browser only: each till chooses its own printers.
      </Text>
      <SimpleGrid cols={{ base: 1, sm: 2 }}>
        <Select
          label="Receipt printer and cash drawer"
          placeholder="None chosen"
          clearable
          value={receipt}
          data={printers.filter((p) => p.kind === 'thermal').map(option)}
          onChange={(v) => {
            setReceipt(v);
            setDevicePrinter(RECEIPT_PRINTER_KEY, v);
          }}
        />
        <Select
          label="Invoice printer (A4)"
          placeholder="None chosen"
          clearable
          value={invoice}
          data={printers.filter((p) => p.kind === 'a4').map(option)}
          onChange={(v) => {
            setInvoice(v);
            setDevicePrinter(INVOICE_PRINTER_KEY, v);
          }}
        />
      </SimpleGrid>
      {!receipt && bridge.data && (
        <Text size="sm" mt="sm" data-testid="qz-note">
          With no receipt printer chosen, this computer prints receipts on its default printer through QZ Tray, and opens the cash drawer through it. QZ Tray must be
          running.
        </Text>
      )}
    </Card>
  );
}

function PrinterList({ printers }: { printers: Printer[] }) {
  const qc = useQueryClient();
  const [editing, setEditing] = useState<Printer | 'new' | null>(null);
  const [deleting, setDeleting] = useState<Printer | null>(null);
  const focus = useReturnFocus();
  const remove = useMutation({
    mutationFn: (p: Printer) => printing.deletePrinter(p.id),
    onSuccess: () => {
      setDeleting(null);
      focus.restore();
      void qc.invalidateQueries({ queryKey: ['printers'] });
      void qc.invalidateQueries({ queryKey: ['print-routes'] });
    },
  });
  const test = async (p: Printer) => {
    if (await printWithNotice('Test print', { kind: 'test', printer_id: p.id })) {
      notifications.show({ color: 'teal', title: 'Test page printed', message: p.name, autoClose: 5000 });
    }
  };
  return (
    <Card withBorder>
      <Group justify="space-between" mb="sm">
        <Title order={2} size="h4">
          The hotel's printers
        </Title>
        <Button
          onClick={() => {
            focus.remember();
            setEditing('new');
          }}
        >
          Add printer
        </Button>
      </Group>
      {printers.length === 0 ? (
        <Text c="dimmed">No printers yet.</Text>
      ) : (
        <ListTable minWidth={760} headers={[{ label: 'Name' }, { label: 'Kind' }, { label: 'Connection' }, { label: 'Address' }, { label: 'Paper' }, { label: 'State' }, { label: '' }]}>
          {printers.map((p) => (
            <Table.Tr key={p.id} data-testid={`printer-row-${p.name}`}>
              <Table.Td fw={600}>{p.name}</Table.Td>
              <Table.Td>{p.kind === 'a4' ? 'A4' : `Thermal${p.has_cash_drawer ? ' + drawer' : ''}`}</Table.Td>
              <Table.Td>{CONNECTIONS.find((c) => c.value === p.connection)?.label ?? p.connection}</Table.Td>
              <Table.Td>{p.address}</Table.Td>
              <Table.Td>{p.kind === 'a4' ? '—' : `${p.paper_mm} mm · ${p.render_mode}`}</Table.Td>
              <Table.Td>{p.active ? 'Active' : 'Disabled'}</Table.Td>
              <Table.Td>
                <Group gap={4} wrap="nowrap">
                  <Button size="xs" variant="default" onClick={() => void test(p)} aria-label={`Test print on ${p.name}`}>
                    Test print
                  </Button>
                  <ActionIcon
                    size={36}
                    variant="subtle"
                    aria-label={`Edit ${p.name}`}
                    onClick={() => {
                      focus.remember();
                      setEditing(p);
                    }}
                  >
                    <IconPencil size={18} />
                  </ActionIcon>
                  <ActionIcon
                    size={36}
                    variant="subtle"
                    color="red"
                    aria-label={`Delete ${p.name}`}
                    onClick={() => {
                      focus.remember();
                      remove.reset();
                      setDeleting(p);
                    }}
                  >
                    <IconTrash size={18} />
                  </ActionIcon>
                </Group>
              </Table.Td>
            </Table.Tr>
          ))}
        </ListTable>
      )}
      {editing && (
        <PrinterDialog
          printer={editing === 'new' ? null : editing}
          onClose={() => {
            setEditing(null);
            focus.restore();
          }}
        />
      )}
      <ConfirmModal
        opened={deleting !== null}
        title={`Delete ${deleting?.name ?? ''}?`}
        confirmLabel="Delete printer"
        onClose={() => {
          setDeleting(null);
          focus.restore();
        }}
        onConfirm={() => deleting && remove.mutate(deleting)}
        loading={remove.isPending}
        error={remove.error ? messageOf(remove.error) : null}
      >
        Its kitchen routes go with it; the categories they served stop printing tickets until routed again.
      </ConfirmModal>
    </Card>
  );
}

function PrinterDialog({ printer, onClose }: { printer: Printer | null; onClose: () => void }) {
  const qc = useQueryClient();
  const [v, setV] = useState<PrinterBody>(printer ? { ...printer } : NEW_PRINTER);
  const agents = useQuery({ queryKey: ['printers', 'discovered'], queryFn: printing.discovered, enabled: v.connection.startsWith('agent') });
  const set = <K extends keyof PrinterBody>(k: K, x: PrinterBody[K]) => setV((o) => ({ ...o, [k]: x }));
  const save = useMutation({
    mutationFn: () => {
      const body = { ...v, agent_id: v.connection.startsWith('agent') ? v.agent_id : null };
      return printer ? printing.savePrinter(printer.id, body) : printing.createPrinter(body);
    },
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['printers'] });
      onClose();
    },
  });
  const paired = useQuery({ queryKey: ['devices'], queryFn: devices.list, enabled: v.connection.startsWith('agent') });
  const agentChoices = agentOptions(paired.data?.devices ?? [], Object.keys(agents.data?.agents ?? {}), v.agent_id);
  return (
    <Modal opened onClose={onClose} title={printer ? `Edit ${printer.name}` : 'Add printer'} centered size="lg">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          save.mutate();
        }}
      >
        <Stack>
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <TextInput label="Name" description="Upper-cased, it heads the kitchen tickets" value={v.name} onChange={(e) => set('name', e.currentTarget.value)} maxLength={120} data-autofocus />
            <Select
              label="Kind"
              value={v.kind}
              onChange={(x) => x && set('kind', x as Printer['kind'])}
              data={[
                { value: 'thermal', label: 'Thermal (receipts, tickets)' },
                { value: 'a4', label: 'A4 (invoices)' },
              ]}
              allowDeselect={false}
            />
            <Select label="Connection" value={v.connection} onChange={(x) => x && set('connection', x as Printer['connection'])} data={CONNECTIONS} allowDeselect={false} />
            <TextInput
              label={v.connection === 'network' || v.connection === 'agent_network' ? 'Address (host or host:port)' : 'Printer queue name'}
              value={v.address}
              onChange={(e) => set('address', e.currentTarget.value)}
              maxLength={255}
            />
            {v.connection.startsWith('agent') && (
              <Select
                label="Agent computer"
                placeholder={agentChoices.length ? 'Choose the computer' : 'Pair the computer under Settings → Devices first'}
                value={v.agent_id}
                onChange={(x) => set('agent_id', x)}
                data={agentChoices}
              />
            )}
            {v.kind === 'thermal' && (
              <>
                <Select
                  label="Paper"
                  value={String(v.paper_mm)}
                  onChange={(x) => set('paper_mm', Number(x))}
                  data={[
                    { value: '80', label: '80 mm' },
                    { value: '58', label: '58 mm' },
                  ]}
                  allowDeselect={false}
                />
                <Select
                  label="Printing"
                  value={v.render_mode}
                  onChange={(x) => x && set('render_mode', x as Printer['render_mode'])}
                  data={[
                    { value: 'text', label: 'Text (fast)' },
                    { value: 'raster', label: 'Picture (Sinhala and Tamil)' },
                  ]}
                  allowDeselect={false}
                />
              </>
            )}
          </SimpleGrid>
          {v.kind === 'thermal' && <Checkbox label="A cash drawer hangs on this printer" checked={v.has_cash_drawer} onChange={(e) => set('has_cash_drawer', e.currentTarget.checked)} />}
          <Checkbox label="Active" checked={v.active} onChange={(e) => set('active', e.currentTarget.checked)} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label="Save" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function KitchenRoutes({ printers }: { printers: Printer[] }) {
  const qc = useQueryClient();
  const cats = useQuery({ queryKey: ['menu-categories'], queryFn: pos.categories });
  const routes = useQuery({ queryKey: ['print-routes'], queryFn: printing.routes });
  const set = useMutation({
    mutationFn: (r: { category: string; printer: string | null }) => printing.setRoute(r.category, r.printer),
    onSettled: () => qc.invalidateQueries({ queryKey: ['print-routes'] }),
  });
  const byCat = new Map((routes.data?.routes ?? []).map((r) => [r.category.toUpperCase(), r.printer_id]));
  const thermal = printers.filter((p) => p.kind === 'thermal').map((p) => ({ value: p.id, label: p.name }));
  const list = cats.data?.categories ?? [];
  return (
    <Card withBorder>
      <Title order={2} size="h4" mb={4}>
        Kitchen stations
      </Title>
      <Text size="sm" c="dark.6" mb="sm">
        Each menu category prints its kitchen tickets at one station. A category without a station prints no ticket.
      </Text>
      <FormError error={set.error ? messageOf(set.error) : null} />
      <ListFrame query={cats} empty={list.length === 0} emptyText="No menu categories yet.">
        <SimpleGrid cols={{ base: 1, sm: 2, md: 3 }}>
          {list.map((c) => (
            <Select
              key={c.id}
              label={c.name}
              placeholder="No ticket"
              clearable
              value={byCat.get(c.name.toUpperCase()) ?? null}
              data={thermal}
              onChange={(v) => set.mutate({ category: c.name, printer: v })}
            />
          ))}
        </SimpleGrid>
      </ListFrame>
    </Card>
  );
}

function RecentJobs({ printers }: { printers: Printer[] }) {
  const zone = useHotelZone();
  const qc = useQueryClient();
  const jobs = useQuery({ queryKey: ['print-jobs'], queryFn: printing.recentJobs, refetchInterval: 10_000 });
  const retry = useMutation({ mutationFn: printing.retry, onSettled: () => qc.invalidateQueries({ queryKey: ['print-jobs'] }) });
  const names = new Map(printers.map((p) => [p.id, p.name]));
  const rows = jobs.data?.jobs ?? [];
  return (
    <Card withBorder>
      <Title order={2} size="h4" mb="sm">
        Print jobs of the last 24 hours
      </Title>
      <FormError error={retry.error ? messageOf(retry.error) : null} />
      <ListFrame query={jobs} empty={rows.length === 0} emptyText="Nothing printed in the last 24 hours.">
        <ListTable minWidth={760} headers={[{ label: 'Time' }, { label: 'Kind' }, { label: 'For' }, { label: 'Printer' }, { label: 'Status' }, { label: 'Problem' }, { label: '' }]}>
          {rows.map((j) => (
            <Table.Tr key={j.id}>
              <Table.Td style={{ whiteSpace: 'nowrap' }}>{stayText(j.created_at, zone)}</Table.Td>
              <Table.Td>{j.kind}</Table.Td>
              <Table.Td>{j.ref || '—'}</Table.Td>
              <Table.Td>{names.get(j.printer_id) ?? '—'}</Table.Td>
              <Table.Td>
                <StatusBadge status={j.status} colors={JOB_COLORS} />
              </Table.Td>
              <Table.Td>{j.last_error || '—'}</Table.Td>
              <Table.Td>
                {j.status !== 'done' && (
                  <Button size="xs" variant="default" loading={retry.isPending && retry.variables === j.id} onClick={() => retry.mutate(j.id)}>
                    Retry
                  </Button>
                )}
              </Table.Td>
            </Table.Tr>
          ))}
        </ListTable>
      </ListFrame>
    </Card>
  );
}
