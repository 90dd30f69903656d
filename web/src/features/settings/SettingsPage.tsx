// Business settings: the name and receipt header, the point of sale's tax and
// automatic discount, the logo, and the named charges cashiers can apply.

import {
  ActionIcon,
  Button,
  Card,
  FileButton,
  Group,
  Image,
  Modal,
  NativeSelect,
  NumberInput,
  SegmentedControl,
  SimpleGrid,
  Stack,
  Switch,
  Table,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { IconPencil, IconPhoto, IconPlus, IconTrash, IconUpload } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { Link } from 'react-router';
import { messageOf } from '../../api/client';
import { ListFrame, Money, useCan, FormActions } from '../../components/common';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { settings, type BusinessSettings, type ChargeConfig } from './api';
import { useBusinessSettings, useCharges } from './queries';

const HEADER_MODES = [
  { value: 'BOTH', label: 'Logo and name' },
  { value: 'LOGO_ONLY', label: 'Logo only' },
  { value: 'NAME_ONLY', label: 'Name only' },
];

const MAX_LOGO = 2 * 1024 * 1024;

export function SettingsPage() {
  const can = useCan();
  const current = useBusinessSettings();
  return (
    <Stack gap="lg" maw={1000}>
      <PageHeader
        title="Settings"
        subtitle="How the hotel appears on receipts, and how the point of sale prices orders."
        action={
          <Group gap="xs">
            <Button component={Link} to="/dashboard/settings/printers" variant="default">
              Printers
            </Button>
            {can.manageSettings && (
              <Button component={Link} to="/dashboard/settings/devices" variant="default">
                Devices
              </Button>
            )}
          </Group>
        }
      />
      <ListFrame query={current} empty={false} emptyText="">
        {current.data && (
          <>
            <BusinessForm value={current.data} readOnly={!can.manageSettings} />
            <LogoCard value={current.data} readOnly={!can.manageSettings} />
          </>
        )}
      </ListFrame>
      <ChargesCard readOnly={!can.manageSettings} />
    </Stack>
  );
}

function BusinessForm({ value, readOnly }: { value: BusinessSettings; readOnly: boolean }) {
  const form = useForm({
    initialValues: {
      business_name: value.business_name,
      receipt_header_mode: value.receipt_header_mode || 'BOTH',
      tax_enabled: value.tax_enabled,
      tax_rate: value.tax_rate as number | string,
      discount_enabled: value.discount_enabled,
      discount_rate: value.discount_rate as number | string,
      discount_min_amount: value.discount_min_amount as number | string,
    },
    validate: {
      business_name: (v) => (v.trim() === '' ? 'The name is required' : v.trim().length > 150 ? 'At most 150 characters' : null),
      tax_rate: (v) => (Number(v) < 0 || Number(v) > 100 ? 'Between 0 and 100' : null),
      discount_rate: (v) => (Number(v) < 0 || Number(v) > 100 ? 'Between 0 and 100' : null),
      discount_min_amount: (v) => (Number(v) < 0 ? 'Cannot be negative' : null),
    },
  });
  const qc = useQueryClient();
  const save = useMutation({
    mutationFn: (v: typeof form.values) =>
      settings.update({
        business_name: v.business_name.trim(),
        receipt_header_mode: v.receipt_header_mode,
        tax_enabled: v.tax_enabled,
        tax_rate: Number(v.tax_rate) || 0,
        discount_enabled: v.discount_enabled,
        discount_rate: Number(v.discount_rate) || 0,
        discount_min_amount: Number(v.discount_min_amount) || 0,
      }),
    onSuccess: (s) => {
      qc.setQueryData(['settings'], s);
      form.resetDirty();
      notifications.show({ color: 'teal', message: 'Settings saved.' });
    },
  });
  return (
    <Card withBorder>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))}>
        <fieldset disabled={readOnly} style={{ border: 0, padding: 0, margin: 0 }}>
          <Stack>
            <Title order={2} size="h4">
              Business
            </Title>
            <SimpleGrid cols={{ base: 1, sm: 2 }}>
              <TextInput label="Business name" description="Printed on receipts and invoices" {...form.getInputProps('business_name')} />
              <div>
                <Text size="sm" fw={500}>
                  Receipt header
                </Text>
                <SegmentedControl data={HEADER_MODES} fullWidth mt={4} disabled={readOnly} {...form.getInputProps('receipt_header_mode')} />
              </div>
              <TextInput
                label="Time zone"
                description="Every date and time is on the hotel's clocks; the zone is set where the server runs"
                value={value.time_zone ?? ''}
                readOnly
                data-testid="hotel-time-zone"
              />
            </SimpleGrid>
            <Title order={3} size="h5" mt="sm">
              Point of sale
            </Title>
            <SimpleGrid cols={{ base: 1, sm: 2 }}>
              <Stack gap="xs">
                <Switch label="Charge tax" {...form.getInputProps('tax_enabled', { type: 'checkbox' })} />
                <NumberInput label="Tax rate (%)" min={0} max={100} decimalScale={2} disabled={readOnly || !form.values.tax_enabled} {...form.getInputProps('tax_rate')} />
              </Stack>
              <Stack gap="xs">
                <Switch label="Automatic promo discount" {...form.getInputProps('discount_enabled', { type: 'checkbox' })} />
                <Group grow>
                  <NumberInput label="Discount (%)" min={0} max={100} decimalScale={2} disabled={readOnly || !form.values.discount_enabled} {...form.getInputProps('discount_rate')} />
                  <NumberInput
                    label="From a sub-total of (LKR)"
                    min={0}
                    decimalScale={2}
                    thousandSeparator=","
                    disabled={readOnly || !form.values.discount_enabled}
                    {...form.getInputProps('discount_min_amount')}
                  />
                </Group>
              </Stack>
            </SimpleGrid>
            <FormError error={save.error ? messageOf(save.error) : null} />
            {!readOnly && (
              <Group justify="flex-end">
                <Button type="submit" loading={save.isPending} disabled={!form.isDirty()}>
                  Save settings
                </Button>
              </Group>
            )}
          </Stack>
        </fieldset>
      </form>
    </Card>
  );
}

function LogoCard({ value, readOnly }: { value: BusinessSettings; readOnly: boolean }) {
  const qc = useQueryClient();
  const [problem, setProblem] = useState<string | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  useEffect(() => () => void (preview && URL.revokeObjectURL(preview)), [preview]);
  const upload = useMutation({
    mutationFn: (f: File) => settings.uploadLogo(f),
    onSuccess: (r) => {
      qc.setQueryData<BusinessSettings>(['settings'], (s) => (s ? { ...s, logo_url: r.logo_url } : s));
      setPreview(null);
      notifications.show({ color: 'teal', message: 'Logo saved.' });
    },
    onError: () => setPreview(null),
  });
  const remove = useMutation({
    mutationFn: settings.deleteLogo,
    onSuccess: () => qc.setQueryData<BusinessSettings>(['settings'], (s) => (s ? { ...s, logo_url: '' } : s)),
  });
  const pick = (f: File | null) => {
    setProblem(null);
    if (!f) return;
    if (f.type !== 'image/png' && f.type !== 'image/jpeg') return setProblem('Choose a PNG or JPEG image');
    if (f.size > MAX_LOGO) return setProblem('The logo may be at most 2 MB');
    setPreview(URL.createObjectURL(f));
    upload.mutate(f);
  };
  const shown = preview ?? value.logo_url ?? '';
  return (
    <Card withBorder>
      <Title order={2} size="h4" mb="sm">
        Logo
      </Title>
      <Group align="center">
        <Card withBorder w={200} h={120} p={6} style={{ display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          {shown ? <Image src={shown} alt="Hotel logo" mah={106} fit="contain" /> : <IconPhoto size={40} color="var(--mantine-color-gray-5)" aria-label="No logo" />}
        </Card>
        {!readOnly && (
          <Stack gap="xs">
            <FileButton onChange={pick} accept="image/png,image/jpeg">
              {(props) => (
                <Button {...props} leftSection={<IconUpload size={16} />} loading={upload.isPending}>
                  {value.logo_url ? 'Replace logo' : 'Upload logo'}
                </Button>
              )}
            </FileButton>
            {value.logo_url && (
              <Button variant="subtle" color="red" leftSection={<IconTrash size={16} />} onClick={() => remove.mutate()} loading={remove.isPending}>
                Remove logo
              </Button>
            )}
            <Text size="xs" c="dimmed">
              PNG or JPEG, up to 2 MB.
            </Text>
          </Stack>
        )}
      </Group>
      <FormError error={problem ?? (upload.error ? messageOf(upload.error) : remove.error ? messageOf(remove.error) : null)} />
    </Card>
  );
}

function ChargesCard({ readOnly }: { readOnly: boolean }) {
  const list = useCharges();
  const [editing, setEditing] = useState<ChargeConfig | 'new' | null>(null);
  const [removing, setRemoving] = useState<ChargeConfig | null>(null);
  const qc = useQueryClient();
  const refresh = () => void qc.invalidateQueries({ queryKey: ['charges'] });
  const toggle = useMutation({ mutationFn: (c: ChargeConfig) => settings.updateCharge(c.id, { is_active: !c.is_active }), onSuccess: refresh });
  const remove = useMutation({
    mutationFn: (c: ChargeConfig) => settings.deleteCharge(c.id),
    onSuccess: () => {
      setRemoving(null);
      refresh();
    },
  });
  const rows = list.data?.charges ?? [];
  return (
    <Card withBorder>
      <Group justify="space-between" mb="sm">
        <div>
          <Title order={2} size="h4">
            Charges
          </Title>
          <Text size="sm" c="dimmed">
            Discounts and service charges a cashier can tick on an order.
          </Text>
        </div>
        {!readOnly && (
          <Button leftSection={<IconPlus size={16} />} variant="default" onClick={() => setEditing('new')}>
            Add charge
          </Button>
        )}
      </Group>
      <ListFrame query={list} empty={rows.length === 0} emptyText="No charges yet.">
        <ListTable minWidth={560} headers={[{ label: 'Name' }, { label: 'Kind' }, { label: 'Amount' }, { label: 'Offered' }, { label: '', w: 80 }]}>
          {rows.map((c) => (
            <Table.Tr key={c.id}>
              <Table.Td fw={500}>{c.name}</Table.Td>
              <Table.Td>{c.charge_type === 'DISCOUNT' ? 'Discount' : 'Service charge'}</Table.Td>
              <Table.Td>{c.amount_type === 'PERCENTAGE' ? `${c.amount}%` : <Money value={c.amount} currency />}</Table.Td>
              <Table.Td>
                <Switch checked={c.is_active} disabled={readOnly} onChange={() => toggle.mutate(c)} aria-label={`Offer ${c.name}`} />
              </Table.Td>
              <Table.Td>
                {!readOnly && (
                  <Group gap={2} wrap="nowrap">
                    <ActionIcon variant="subtle" color="gray" onClick={() => setEditing(c)} aria-label={`Edit ${c.name}`}>
                      <IconPencil size={16} />
                    </ActionIcon>
                    <ActionIcon variant="subtle" color="red" onClick={() => (remove.reset(), setRemoving(c))} aria-label={`Delete ${c.name}`}>
                      <IconTrash size={16} />
                    </ActionIcon>
                  </Group>
                )}
              </Table.Td>
            </Table.Tr>
          ))}
        </ListTable>
      </ListFrame>
      <FormError error={toggle.error ? messageOf(toggle.error) : null} />
      {editing && <ChargeModal charge={editing === 'new' ? null : editing} onClose={() => setEditing(null)} onSaved={refresh} />}
      <ConfirmModal
        opened={removing !== null}
        title="Delete charge"
        confirmLabel="Delete"
        onClose={() => setRemoving(null)}
        onConfirm={() => removing && remove.mutate(removing)}
        loading={remove.isPending}
        error={remove.error ? messageOf(remove.error) : null}
      >
        {`${removing?.name} will no longer be offered. Orders that already carry it keep it. To stop offering it for a while, switch it off instead.`}
      </ConfirmModal>
    </Card>
  );
}

function ChargeModal({ charge, onClose, onSaved }: { charge: ChargeConfig | null; onClose: () => void; onSaved: () => void }) {
  const form = useForm({
    initialValues: {
      name: charge?.name ?? '',
      charge_type: charge?.charge_type ?? 'SERVICE_CHARGE',
      amount_type: charge?.amount_type ?? 'PERCENTAGE',
      amount: (charge?.amount ?? '') as number | string,
    },
    validate: {
      name: (v) => (v.trim() === '' ? 'Name is required' : v.trim().length > 100 ? 'At most 100 characters' : null),
      amount: (v, all) =>
        String(v).trim() === '' || Number(v) < 0 ? 'Enter 0 or more' : all.amount_type === 'PERCENTAGE' && Number(v) > 100 ? 'At most 100%' : null,
    },
  });
  const save = useMutation({
    mutationFn: (v: typeof form.values) => {
      const body = { name: v.name.trim(), charge_type: v.charge_type, amount_type: v.amount_type, amount: Number(v.amount) };
      return charge ? settings.updateCharge(charge.id, body) : settings.createCharge(body);
    },
    onSuccess: () => {
      onSaved();
      onClose();
    },
  });
  return (
    <Modal opened onClose={onClose} title={charge ? `Edit ${charge.name}` : 'Add charge'} centered>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))}>
        <Stack>
          <TextInput label="Name" data-autofocus {...form.getInputProps('name')} />
          <NativeSelect
            label="Kind"
            data={[
              { value: 'SERVICE_CHARGE', label: 'Service charge (adds to the total)' },
              { value: 'DISCOUNT', label: 'Discount (takes off the total)' },
            ]}
            {...form.getInputProps('charge_type')}
          />
          <NativeSelect
            label="Amount is"
            data={[
              { value: 'PERCENTAGE', label: 'A percentage of the sub-total' },
              { value: 'FIXED', label: 'A fixed amount in LKR' },
            ]}
            {...form.getInputProps('amount_type')}
          />
          <NumberInput label={form.values.amount_type === 'PERCENTAGE' ? 'Percent' : 'Amount (LKR)'} min={0} decimalScale={2} thousandSeparator="," {...form.getInputProps('amount')} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label="Save" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}
