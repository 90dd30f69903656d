// Locations: the list (a department member sees only their own), the form,
// and a location's page: its stock with par and reorder levels set in the
// row, its movements, and the purchase orders, requisitions and adjustment
// tickets that concern it (the page notification links open).

import { Alert, Anchor, Badge, Button, Card, Checkbox, Group, Loader, Modal, Stack, Table, Tabs, Text, TextInput, Textarea } from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconAlertCircle, IconCheck, IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { Link, useParams, useSearchParams } from 'react-router';
import { messageOf } from '../../api/client';
import { FilterCard, FormActions, ListFrame, SectionTabs } from '../../components/common';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { useReturnFocus } from '../../components/returnFocus';
import { inventory, type Location, type LocationStock } from './api';
import { MovementTable } from './ItemsPages';
import { qty, roundTo } from './logic';
import { OrderList } from './PurchasingPages';
import { LocationAdjustButtons, RequisitionList, TicketList } from './StockControlPages';
import { DecimalField, Fig, R, STORES_TABS, num, useLocations, useStoresCan } from './shared';

export function LocationsPage() {
  const can = useStoresCan();
  const [inactive, setInactive] = useState(false);
  const list = useLocations(inactive);
  const [editing, setEditing] = useState<Location | 'new' | null>(null);
  const [removing, setRemoving] = useState<Location | null>(null);
  const focus = useReturnFocus();
  const qc = useQueryClient();
  const remove = useMutation({
    mutationFn: (id: string) => inventory.deleteLocation(id),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['inv-locations'] });
      setRemoving(null);
      focus.restore();
    },
  });
  const rows = list.data?.locations ?? [];
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader
        title="Stores"
        subtitle={can.manage ? 'Stores, kitchens, bars and departments that hold stock.' : 'The locations you look after.'}
        action={
          can.manage && (
            <Button leftSection={<IconPlus size={18} />} onClick={() => (focus.remember(), setEditing('new'))}>
              New location
            </Button>
          )
        }
      />
      <SectionTabs tabs={STORES_TABS} />
      <FilterCard filters={can.manage ? <Checkbox label="Include inactive" checked={inactive} onChange={(e) => setInactive(e.currentTarget.checked)} /> : null}>
        <ListFrame query={list} empty={rows.length === 0} emptyText={can.manage ? 'No locations yet.' : 'You are not given any location.'}>
          <ListTable minWidth={720} headers={[{ label: 'Code' }, { label: 'Name' }, { label: 'Type' }, { label: 'Description' }, { label: '' }]}>
            {rows.map((l) => (
              <Table.Tr key={l.id} data-testid={`location-row-${l.code}`}>
                <Table.Td>
                  <Anchor component={Link} to={`/dashboard/inventory/departments/${l.id}`} fw={600}>
                    {l.code}
                  </Anchor>
                  {!l.is_active && (
                    <Badge ml={6} color="gray" variant="light" size="sm">
                      Inactive
                    </Badge>
                  )}
                </Table.Td>
                <Table.Td>{l.name}</Table.Td>
                <Table.Td>{l.type}</Table.Td>
                <Table.Td>
                  <Text size="sm" lineClamp={1}>
                    {l.description || '—'}
                  </Text>
                </Table.Td>
                <Table.Td>
                  <Group gap={4} wrap="nowrap" justify="flex-end">
                    <Button size="xs" variant="light" component={Link} to={`/dashboard/inventory/departments/${l.id}`}>
                      Open
                    </Button>
                    {can.manage && (
                      <>
                        <Button size="xs" variant="default" aria-label={`Edit ${l.code}`} onClick={() => (focus.remember(), setEditing(l))}>
                          Edit
                        </Button>
                        {l.is_active && (
                          <Button size="xs" variant="subtle" color="red" aria-label={`Deactivate ${l.code}`} onClick={() => (focus.remember(), setRemoving(l))}>
                            Deactivate
                          </Button>
                        )}
                      </>
                    )}
                  </Group>
                </Table.Td>
              </Table.Tr>
            ))}
          </ListTable>
        </ListFrame>
      </FilterCard>
      {editing && <LocationModal location={editing === 'new' ? null : editing} onClose={() => (setEditing(null), focus.restore())} />}
      <ConfirmModal
        opened={removing !== null}
        title="Deactivate location"
        confirmLabel="Deactivate"
        onConfirm={() => removing && remove.mutate(removing.id)}
        onClose={() => (setRemoving(null), remove.reset(), focus.restore())}
        loading={remove.isPending}
        error={remove.error ? messageOf(remove.error) : null}
      >
        {removing?.code} leaves the lists. Its stock, batches and movements are kept.
      </ConfirmModal>
    </Stack>
  );
}

function LocationModal({ location, onClose }: { location: Location | null; onClose: () => void }) {
  const [code, setCode] = useState(location?.code ?? '');
  const [name, setName] = useState(location?.name ?? '');
  const [type, setType] = useState(location?.type ?? '');
  const [description, setDescription] = useState(location?.description ?? '');
  const [tried, setTried] = useState(false);
  const qc = useQueryClient();
  const save = useMutation({
    mutationFn: () =>
      location
        ? inventory.updateLocation(location.id, { name: name.trim(), type: type.trim(), description: description.trim() })
        : inventory.createLocation({ code: code.trim(), name: name.trim(), type: type.trim(), description: description.trim() }),
    onSuccess: (l) => {
      void qc.invalidateQueries({ queryKey: ['inv-locations'] });
      notifications.show({ color: 'teal', message: `${l.code} saved` });
      onClose();
    },
  });
  const missing = (v: string, what: string) => (tried && v.trim() === '' ? `${what} is required` : null);
  return (
    <Modal opened onClose={onClose} title={location ? `Edit ${location.code}` : 'New location'} centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if ((!location && code.trim() === '') || name.trim() === '' || type.trim() === '') return;
          save.mutate();
        }}
      >
        <Stack>
          <TextInput
            label="Code"
            description={location ? 'The code is fixed once the location exists.' : 'Stored in capitals; it also names the permission for this location.'}
            value={code}
            onChange={(e) => setCode(e.currentTarget.value)}
            maxLength={30}
            disabled={!!location}
            error={location ? null : missing(code, 'Code')}
            data-autofocus={!location || undefined}
          />
          <TextInput label="Name" value={name} onChange={(e) => setName(e.currentTarget.value)} maxLength={100} error={missing(name, 'Name')} data-autofocus={location ? true : undefined} />
          <TextInput label="Type" description="For example KITCHEN, BAR, STORE" value={type} onChange={(e) => setType(e.currentTarget.value)} maxLength={40} error={missing(type, 'Type')} />
          <Textarea label="Description" value={description} onChange={(e) => setDescription(e.currentTarget.value)} autosize minRows={2} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label={location ? 'Save' : 'Create location'} loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

const TABS = ['stock', 'movements', 'po', 'requisitions', 'adjustments'] as const;

export function DepartmentPage() {
  const { locationId = '' } = useParams();
  const [params, setParams] = useSearchParams();
  const can = useStoresCan();
  const locations = useLocations(true);
  const loc = locations.data?.locations.find((l) => l.id === locationId);
  const asked = params.get('tab') ?? 'stock';
  const tabs = TABS.filter((t) => t !== 'po' || can.purchasing).filter((t) => t !== 'requisitions' || can.readRequisitions).filter((t) => t !== 'adjustments' || can.adjust);
  const tab = (tabs as readonly string[]).includes(asked) ? asked : 'stock';
  return (
    <Stack gap="lg" maw={1300}>
      <ListFrame query={locations} empty={false} emptyText="">
        {!loc ? (
          <>
            <PageHeader title="Location" />
            <Alert color="red" icon={<IconAlertCircle size={18} />} data-testid="location-missing" role="alert">
              location not found
            </Alert>
            <Text size="sm">
              It may be one you are not given, or the link is wrong. <Anchor component={Link} to="/dashboard/inventory/departments">See your locations</Anchor>.
            </Text>
          </>
        ) : (
          <>
            <PageHeader title={`${loc.code} · ${loc.name}`} subtitle={`${loc.type}${loc.is_active ? '' : ' · inactive'}${loc.description ? ` · ${loc.description}` : ''}`} action={<LocationAdjustButtons locationId={loc.id} />} />
            <Tabs value={tab} onChange={(v) => v && setParams({ tab: v }, { replace: true })} keepMounted={false}>
              <Tabs.List style={{ flexWrap: 'nowrap', overflowX: 'auto' }}>
                <Tabs.Tab value="stock">Stock</Tabs.Tab>
                <Tabs.Tab value="movements">Movements</Tabs.Tab>
                {can.purchasing && <Tabs.Tab value="po">Purchase orders</Tabs.Tab>}
                {can.readRequisitions && <Tabs.Tab value="requisitions">Requisitions</Tabs.Tab>}
                {can.adjust && <Tabs.Tab value="adjustments">Adjustments</Tabs.Tab>}
              </Tabs.List>
              <Tabs.Panel value="stock" pt="md">
                <LocationStockList location={loc} />
              </Tabs.Panel>
              <Tabs.Panel value="movements" pt="md">
                <LocationMovements location={loc} />
              </Tabs.Panel>
              <Tabs.Panel value="po" pt="md">
                <OrderList locationId={loc.id} />
              </Tabs.Panel>
              <Tabs.Panel value="requisitions" pt="md">
                <RequisitionList locationId={loc.id} />
              </Tabs.Panel>
              <Tabs.Panel value="adjustments" pt="md">
                <TicketList locationId={loc.id} />
              </Tabs.Panel>
            </Tabs>
          </>
        )}
      </ListFrame>
    </Stack>
  );
}

function LocationStockList({ location }: { location: Location }) {
  const can = useStoresCan();
  const [search, setSearch] = useState('');
  const [q] = useDebouncedValue(search.trim(), 250);
  const list = useQuery({ queryKey: ['inv-loc-items', location.id, q], queryFn: () => inventory.locationItems(location.id, q), placeholderData: (prev) => prev });
  const rows = list.data?.items ?? [];
  return (
    <FilterCard filters={<TextInput label="Search" placeholder="Name or SKU" value={search} onChange={(e) => setSearch(e.currentTarget.value)} w={240} />}>
      <ListFrame query={list} empty={rows.length === 0} emptyText={q ? 'No item matches.' : 'Nothing is held here yet.'}>
        <ListTable
          minWidth={680}
          headers={[{ label: 'Item' }, { label: 'Unit' }, { label: 'In stock', align: 'right' }, { label: 'Par level', align: 'right', w: 120 }, { label: 'Reorder level', align: 'right', w: 120 }, { label: 'Status', w: 110 }]}
        >
          {rows.map((s) => (
            <StockRow key={s.item_id} stock={s} editable={can.manage} />
          ))}
        </ListTable>
      </ListFrame>
    </FilterCard>
  );
}

/** One item at the location; its par and reorder levels are saved as they are left (Tab, Enter or a click away). */
function StockRow({ stock, editable }: { stock: LocationStock; editable: boolean }) {
  const qc = useQueryClient();
  const [par, setPar] = useState(String(stock.par_level));
  const [reorder, setReorder] = useState(String(stock.reorder_level));
  const [saved, setSaved] = useState({ par: stock.par_level, reorder: stock.reorder_level });
  const save = useMutation({
    mutationFn: (b: { par_level?: number; reorder_level?: number }) => inventory.setLocationStock({ item_id: stock.item_id, location_id: stock.location_id, ...b }),
    onSuccess: (_, b) => {
      setSaved((s) => ({ par: b.par_level ?? s.par, reorder: b.reorder_level ?? s.reorder }));
      void qc.invalidateQueries({ queryKey: ['inv-suggestions'] });
    },
  });
  const commit = (which: 'par' | 'reorder') => {
    const text = which === 'par' ? par : reorder;
    const v = num(text);
    if (!(v >= 0)) return;
    const value = roundTo(v, 3);
    if (value === saved[which]) return;
    save.mutate(which === 'par' ? { par_level: value } : { reorder_level: value });
  };
  const bad = (t: string) => (!(num(t) >= 0) ? 'Enter 0 or more' : null);
  const low = stock.current_stock <= Math.max(saved.par, saved.reorder) && Math.max(saved.par, saved.reorder) > 0;
  const name = stock.item.name;
  return (
    <Table.Tr data-testid={`stock-row-${stock.item.sku ?? name}`}>
      <Table.Td>
        <Anchor component={Link} to={`/dashboard/inventory/items/${stock.item_id}`} size="sm" fw={600}>
          {name}
        </Anchor>
        <Text size="xs" c="dimmed">
          {stock.item.sku ?? ''}
        </Text>
      </Table.Td>
      <Table.Td>{stock.item.unit_type}</Table.Td>
      <Table.Td {...R}>
        <Fig fw={600} c={low ? 'red.8' : undefined}>
          {qty(stock.current_stock)}
        </Fig>
      </Table.Td>
      {editable ? (
        <>
          <Table.Td>
            <DecimalField
              aria-label={`Par level of ${name}`}
              size="xs"
              value={par}
              onChange={setPar}
              onBlur={() => commit('par')}
              onKeyDown={(e) => e.key === 'Enter' && (e.preventDefault(), commit('par'))}
              error={bad(par)}
            />
          </Table.Td>
          <Table.Td>
            <DecimalField
              aria-label={`Reorder level of ${name}`}
              size="xs"
              value={reorder}
              onChange={setReorder}
              onBlur={() => commit('reorder')}
              onKeyDown={(e) => e.key === 'Enter' && (e.preventDefault(), commit('reorder'))}
              error={bad(reorder)}
            />
          </Table.Td>
        </>
      ) : (
        <>
          <Table.Td {...R}>
            <Fig>{qty(stock.par_level)}</Fig>
          </Table.Td>
          <Table.Td {...R}>
            <Fig>{qty(stock.reorder_level)}</Fig>
          </Table.Td>
        </>
      )}
      <Table.Td>
        {save.isPending ? (
          <Loader size="xs" aria-label="Saving" />
        ) : save.error ? (
          <Text size="xs" c="red.8" role="alert">
            {messageOf(save.error)}
          </Text>
        ) : save.isSuccess ? (
          <Text size="xs" c="teal.9" data-testid="level-saved">
            <IconCheck size={12} /> Saved
          </Text>
        ) : low ? (
          <Badge color="red" variant="light" size="sm">
            Below level
          </Badge>
        ) : null}
      </Table.Td>
    </Table.Tr>
  );
}

function LocationMovements({ location }: { location: Location }) {
  const locations = useLocations(true);
  const [limit, setLimit] = useState(100);
  const moves = useQuery({ queryKey: ['inv-loc-moves', location.id, limit], queryFn: () => inventory.locationMovements(location.id, limit), placeholderData: (prev) => prev });
  const items = useQuery({ queryKey: ['inv-loc-items', location.id, ''], queryFn: () => inventory.locationItems(location.id, '') });
  const names = new Map((items.data?.items ?? []).map((s) => [s.item_id, s.item.name]));
  const rows = moves.data?.movements ?? [];
  return (
    <Card withBorder padding="sm">
      <MovementTable
        query={moves}
        rows={rows}
        locName={(id) => (id ? (locations.data?.locations.find((l) => l.id === id)?.code ?? '—') : 'Not placed')}
        itemName={(id) => names.get(id) ?? '—'}
      />
      {rows.length >= limit && (
        <Group justify="center" mt="sm">
          <Button variant="default" size="xs" onClick={() => setLimit((l) => l + 100)}>
            Show more
          </Button>
        </Group>
      )}
    </Card>
  );
}

