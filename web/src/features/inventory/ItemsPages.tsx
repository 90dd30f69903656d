// The item list (search, category, low stock, inactive; paged on the server),
// the item form, and an item's page: its stock at each location, its costs,
// its movements and its batches with their expiry.

import { Anchor, Badge, Button, Card, Checkbox, Group, Modal, NativeSelect, SimpleGrid, Stack, Table, Text, TextInput } from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconPlus } from '@tabler/icons-react';
import { memo, useCallback, useState } from 'react';
import { Link, useParams } from 'react-router';
import { messageOf } from '../../api/client';
import { FilterCard, FormActions, ListFrame, PrevNext, SectionTabs, statusLabel } from '../../components/common';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { LeanBadge, LeanButton, LeanGroup, LeanLink, LeanTd, LeanText, LeanTr } from '../../components/LeanRows';
import { useReturnFocus } from '../../components/returnFocus';
import { hotelToday, instantText } from '../../lib/stay';
import { useHotelZone } from '../settings/hotelZone';
import { COST_METHODS, UNITS, inventory, type Item } from './api';
import { cost, expiryState, hotelDayOf, qty, signedQty } from './logic';
import { DecimalField, Fig, LeanFig, R, STORES_TABS, num, useCategories, useLocations, useStoresCan } from './shared';
import { itemsQuery, type ItemsFilter } from './lists';
import { dayText } from '../../lib/stay';

const PAGE = 50;

export function ItemsPage() {
  const can = useStoresCan();
  const [search, setSearch] = useState('');
  const [q] = useDebouncedValue(search.trim(), 250);
  const [category, setCategory] = useState('');
  const [low, setLow] = useState(false);
  const [inactive, setInactive] = useState(false);
  const [page, setPage] = useState(1);
  const [editing, setEditing] = useState<Item | 'new' | null>(null);
  const [removing, setRemoving] = useState<Item | null>(null);
  const focus = useReturnFocus();
  const { remember } = focus;
  const openEdit = useCallback((i: Item) => (remember(), setEditing(i)), [remember]);
  const openRemove = useCallback((i: Item) => (remember(), setRemoving(i)), [remember]);
  const cats = useCategories();
  const qc = useQueryClient();
  const remove = useMutation({
    mutationFn: (id: string) => inventory.deleteItem(id),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['inv-items'] });
      notifications.show({ color: 'teal', message: `${removing?.name} deactivated` });
      setRemoving(null);
      focus.restore();
    },
  });
  const reset = () => setPage(1);
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader
        title="Stores"
        subtitle="Items, their stock and costs."
        action={
          can.manage && (
            <Button
              leftSection={<IconPlus size={18} />}
              onClick={() => {
                focus.remember();
                setEditing('new');
              }}
            >
              New item
            </Button>
          )
        }
      />
      <SectionTabs tabs={STORES_TABS} />
      <FilterCard
        filters={
          <>
            <TextInput label="Search" placeholder="Name or SKU" value={search} onChange={(e) => (setSearch(e.currentTarget.value), reset())} w={220} />
            <NativeSelect
              label="Category"
              value={category}
              onChange={(e) => (setCategory(e.currentTarget.value), reset())}
              data={[{ value: '', label: 'Every category' }, ...(cats.data?.categories ?? []).map((c) => ({ value: c.id, label: c.name }))]}
              w={200}
            />
            <Checkbox label="Low stock only" checked={low} onChange={(e) => (setLow(e.currentTarget.checked), reset())} mb={8} />
            <Checkbox label="Include inactive" checked={inactive} onChange={(e) => (setInactive(e.currentTarget.checked), reset())} mb={8} />
          </>
        }
      >
        <ItemsTable q={q} category={category} low={low} inactive={inactive} page={page} setPage={setPage} manage={can.manage} onEdit={openEdit} onRemove={openRemove} />
      </FilterCard>
      {editing && (
        <ItemModal
          item={editing === 'new' ? null : editing}
          onClose={() => {
            setEditing(null);
            focus.restore();
          }}
        />
      )}
      <ConfirmModal
        opened={removing !== null}
        title="Deactivate item"
        confirmLabel="Deactivate"
        onConfirm={() => removing && remove.mutate(removing.id)}
        onClose={() => {
          setRemoving(null);
          remove.reset();
          focus.restore();
        }}
        loading={remove.isPending}
        error={remove.error ? messageOf(remove.error) : null}
      >
        {removing?.name} leaves the lists and can no longer be adjusted. Its stock, batches and movements are kept.
      </ConfirmModal>
    </Stack>
  );
}

/**
 * The list itself, apart from the screen around it: its page arriving redraws
 * the table alone, not the header, tabs and filters.
 */
const ItemsTable = memo(function ItemsTable({
  setPage,
  manage,
  onEdit,
  onRemove,
  ...filter
}: ItemsFilter & { setPage: (p: number) => void; manage: boolean; onEdit: (i: Item) => void; onRemove: (i: Item) => void }) {
  const { q, category, low, page } = filter;
  const list = useQuery({ ...itemsQuery(filter), placeholderData: (prev) => prev });
  const rows = (list.data?.items ?? []).slice(0, PAGE);
  const more = (list.data?.items.length ?? 0) > PAGE;
  return (
    <ListFrame query={list} empty={rows.length === 0} emptyText={q || category || low ? 'No item matches.' : 'No items yet.'}>
      <ListTable
        minWidth={880}
        headers={[
          { label: 'Item' },
          { label: 'Category' },
          { label: 'Unit' },
          { label: 'In stock', align: 'right' },
          { label: 'Reorder at', align: 'right' },
          { label: 'Average cost', align: 'right' },
          { label: manage ? '' : 'Status' },
        ]}
      >
        {rows.map((i) => (
          <ItemRow key={i.id} item={i} manage={manage} onEdit={onEdit} onRemove={onRemove} />
        ))}
      </ListTable>
      <PrevNext page={page} more={more} onChange={setPage} />
    </ListFrame>
  );
});

/**
 * One item of the list, in lean markup and memoised: a page of fifty shows as
 * soon as its data is in, and a filter list arriving later redraws none of it.
 */
const ItemRow = memo(function ItemRow({ item: i, manage, onEdit, onRemove }: { item: Item; manage: boolean; onEdit: (i: Item) => void; onRemove: (i: Item) => void }) {
  const isLow = i.current_stock <= i.reorder_level;
  return (
    <LeanTr testId={`item-row-${i.sku ?? i.name}`}>
      <LeanTd>
        <LeanLink to={`/dashboard/inventory/items/${i.id}`}>{i.name}</LeanLink>
        <LeanText size="xs" c="dimmed">
          {i.sku ?? 'No SKU'}
          {!i.is_active && ' · inactive'}
        </LeanText>
      </LeanTd>
      <LeanTd>{i.category?.name ?? '—'}</LeanTd>
      <LeanTd>{i.unit_type}</LeanTd>
      <LeanTd align="right">
        <LeanFig fw={600} c={isLow ? 'red.8' : undefined}>
          {qty(i.current_stock)}
        </LeanFig>
        {isLow && (
          <LeanBadge color="red" ml={6} size="sm">
            Low
          </LeanBadge>
        )}
      </LeanTd>
      <LeanTd align="right">
        <LeanFig>{qty(i.reorder_level)}</LeanFig>
      </LeanTd>
      <LeanTd align="right">
        <LeanFig>{cost(i.moving_average_cost)}</LeanFig>
      </LeanTd>
      <LeanTd>
        {manage ? (
          <LeanGroup gap={4} justify="flex-end">
            <LeanButton variant="default" aria-label={`Edit ${i.name}`} onClick={() => onEdit(i)}>
              Edit
            </LeanButton>
            {i.is_active && (
              <LeanButton variant="subtle" color="red" aria-label={`Deactivate ${i.name}`} onClick={() => onRemove(i)}>
                Deactivate
              </LeanButton>
            )}
          </LeanGroup>
        ) : i.is_active ? (
          'Active'
        ) : (
          'Inactive'
        )}
      </LeanTd>
    </LeanTr>
  );
});

function ItemModal({ item, onClose }: { item: Item | null; onClose: () => void }) {
  const [name, setName] = useState(item?.name ?? '');
  const [sku, setSku] = useState(item?.sku ?? '');
  const [unit, setUnit] = useState(item?.unit_type ?? 'pcs');
  const [method, setMethod] = useState(item?.cost_method ?? 'MOVING_AVERAGE');
  const [category, setCategory] = useState(item?.category_id ?? '');
  const [reorder, setReorder] = useState(item ? String(item.reorder_level) : '0');
  const [tried, setTried] = useState(false);
  const cats = useCategories();
  const qc = useQueryClient();
  const reorderValue = num(reorder);
  const nameError = tried && name.trim() === '' ? 'Name is required' : null;
  const reorderError = tried && (!(reorderValue >= 0) ? 'Enter a level of 0 or more' : null);
  const save = useMutation({
    mutationFn: () =>
      item
        ? inventory.updateItem(item.id, {
            name: name.trim(),
            ...(sku.trim() ? { sku: sku.trim() } : {}),
            unit_type: unit,
            cost_method: method,
            reorder_level: reorderValue,
            ...(category ? { category_id: category } : {}),
          })
        : inventory.createItem({ name: name.trim(), sku: sku.trim() || undefined, unit_type: unit, cost_method: method, reorder_level: reorderValue, category_id: category || null }),
    onSuccess: (saved) => {
      void qc.invalidateQueries({ queryKey: ['inv-items'] });
      void qc.invalidateQueries({ queryKey: ['inv-item', saved.id] });
      notifications.show({ color: 'teal', message: `${saved.name} saved` });
      onClose();
    },
  });
  const err = save.error ? messageOf(save.error) : null;
  return (
    <Modal opened onClose={onClose} title={item ? `Edit ${item.name}` : 'New item'} centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (name.trim() === '' || !(reorderValue >= 0)) return;
          save.mutate();
        }}
      >
        <Stack>
          <TextInput label="Name" value={name} onChange={(e) => setName(e.currentTarget.value)} maxLength={100} error={nameError} data-autofocus required />
          <TextInput
            label="SKU"
            description={item?.sku ? 'A SKU can be changed but not removed.' : 'Optional; stored in capitals.'}
            value={sku}
            onChange={(e) => setSku(e.currentTarget.value)}
            maxLength={50}
            error={err && /sku/i.test(err) ? err : null}
          />
          <SimpleGrid cols={2}>
            <NativeSelect label="Unit" value={unit} onChange={(e) => setUnit(e.currentTarget.value)} data={[...UNITS]} />
            <NativeSelect
              label="Cost method"
              value={method}
              onChange={(e) => setMethod(e.currentTarget.value)}
              data={COST_METHODS.map((m) => ({ value: m, label: m === 'FIFO' ? 'FIFO' : 'Moving average' }))}
            />
          </SimpleGrid>
          <NativeSelect
            label="Category"
            value={category}
            onChange={(e) => setCategory(e.currentTarget.value)}
            data={[{ value: '', label: item?.category_id ? 'Keep as it is' : 'No category' }, ...(cats.data?.categories ?? []).map((c) => ({ value: c.id, label: c.name }))]}
          />
          <DecimalField label="Reorder level" value={reorder} onChange={setReorder} error={reorderError} />
          <FormError error={err && !/sku/i.test(err) ? err : null} />
          <FormActions onCancel={onClose} label={item ? 'Save' : 'Create item'} loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export function ItemDetailPage() {
  const { id = '' } = useParams();
  const can = useStoresCan();
  const zone = useHotelZone();
  const item = useQuery({ queryKey: ['inv-item', id], queryFn: () => inventory.item(id) });
  const locations = useLocations(true);
  const [locationFilter, setLocationFilter] = useState('');
  const [page, setPage] = useState(1);
  const MOVES = 25;
  const moves = useQuery({
    queryKey: ['inv-item-moves', id, locationFilter, page],
    queryFn: () => inventory.movements(id, { location_id: locationFilter, limit: MOVES + 1, offset: (page - 1) * MOVES }),
    enabled: can.manage,
    placeholderData: (prev) => prev,
  });
  const batches = useQuery({ queryKey: ['inv-item-batches', id], queryFn: () => inventory.batches(id), enabled: can.manage });
  // The stock of this item at each location the caller can see, one small call per location.
  const stocks = useQuery({
    queryKey: ['inv-item-stock', id, (locations.data?.locations ?? []).map((l) => l.id).join()],
    enabled: !!item.data && !!locations.data,
    queryFn: async () => {
      const name = item.data!.sku ?? item.data!.name;
      const rows = await Promise.all(
        (locations.data?.locations ?? []).map(async (l) => {
          const r = await inventory.locationItems(l.id, name);
          const s = r.items.find((x) => x.item_id === id);
          return s ? { location: l, stock: s } : null;
        }),
      );
      return rows.filter((r) => r !== null);
    },
  });
  const locName = (lid: string | null) => {
    if (!lid) return 'Not placed';
    const l = locations.data?.locations.find((x) => x.id === lid);
    return l ? l.code : '—';
  };
  const i = item.data;
  const today = hotelToday(zone);
  const moveRows = (moves.data?.movements ?? []).slice(0, MOVES);
  return (
    <Stack gap="lg" maw={1300}>
      <ListFrame query={item} empty={false} emptyText="">
        {i && (
          <>
            <PageHeader title={i.name} subtitle={`${i.sku ?? 'No SKU'} · ${i.unit_type} · ${i.cost_method === 'FIFO' ? 'FIFO' : 'Moving average'}${i.is_active ? '' : ' · inactive'}`} />
            <Card withBorder padding="sm">
              <SimpleGrid cols={{ base: 2, sm: 4 }}>
                <Figure label="In stock, all locations" value={`${qty(i.current_stock)} ${i.unit_type}`} />
                <Figure label="Reorder level" value={qty(i.reorder_level)} />
                <Figure label="Moving average cost" value={cost(i.moving_average_cost)} />
                <Figure label="Last purchase cost" value={cost(i.last_purchase_cost)} />
              </SimpleGrid>
            </Card>
            <Card withBorder padding="sm">
              <Text fw={600} mb="xs">
                Stock by location
              </Text>
              <ListFrame query={stocks} empty={(stocks.data ?? []).length === 0} emptyText="Not held at any location.">
                <ListTable minWidth={560} headers={[{ label: 'Location' }, { label: 'In stock', align: 'right' }, { label: 'Par level', align: 'right' }, { label: 'Reorder level', align: 'right' }]}>
                  {(stocks.data ?? []).map((r) => (
                    <Table.Tr key={r.location.id} data-testid={`item-stock-${r.location.code}`}>
                      <Table.Td>
                        <Anchor component={Link} to={`/dashboard/inventory/departments/${r.location.id}`}>
                          {r.location.code}
                        </Anchor>{' '}
                        <Text span size="sm" c="dimmed">
                          {r.location.name}
                        </Text>
                      </Table.Td>
                      <Table.Td {...R}>
                        <Fig fw={600}>{qty(r.stock.current_stock)}</Fig>
                      </Table.Td>
                      <Table.Td {...R}>
                        <Fig>{qty(r.stock.par_level)}</Fig>
                      </Table.Td>
                      <Table.Td {...R}>
                        <Fig>{qty(r.stock.reorder_level)}</Fig>
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </ListTable>
              </ListFrame>
            </Card>
            {can.manage && (
              <>
                <Card withBorder padding="sm">
                  <Text fw={600} mb="xs">
                    Batches
                  </Text>
                  <ListFrame query={batches} empty={(batches.data?.batches ?? []).length === 0} emptyText="No batch holds any of this item.">
                    <ListTable
                      minWidth={640}
                      headers={[{ label: 'Batch' }, { label: 'Location' }, { label: 'On hand', align: 'right' }, { label: 'Unit cost', align: 'right' }, { label: 'Received' }, { label: 'Expires' }]}
                    >
                      {(batches.data?.batches ?? []).map((b) => {
                        const state = expiryState(b.expiry_date, today, zone);
                        return (
                          <Table.Tr key={b.id} data-testid={`batch-${b.batch_no}`}>
                            <Table.Td fw={600}>{b.batch_no}</Table.Td>
                            <Table.Td>{locName(b.location_id)}</Table.Td>
                            <Table.Td {...R}>
                              <Fig>{qty(b.quantity_on_hand)}</Fig>
                            </Table.Td>
                            <Table.Td {...R}>
                              <Fig>{cost(b.unit_cost)}</Fig>
                            </Table.Td>
                            <Table.Td>{b.received_at ? instantText(b.received_at, zone) : '—'}</Table.Td>
                            <Table.Td>
                              {state === 'none' ? (
                                '—'
                              ) : (
                                <Group gap={6} wrap="nowrap">
                                  <Text size="sm" fw={state === 'ok' ? undefined : 600} c={state === 'expired' ? 'red.8' : state === 'soon' ? 'orange.9' : undefined}>
                                    {dayText(hotelDayOf(b.expiry_date, zone))}
                                  </Text>
                                  {state !== 'ok' && (
                                    <Badge color={state === 'expired' ? 'red' : 'orange'} variant="light" size="sm">
                                      {state === 'expired' ? 'Expired' : 'Within 7 days'}
                                    </Badge>
                                  )}
                                </Group>
                              )}
                            </Table.Td>
                          </Table.Tr>
                        );
                      })}
                    </ListTable>
                  </ListFrame>
                </Card>
                <Card withBorder padding="sm">
                  <Group justify="space-between" mb="xs">
                    <Text fw={600}>Movements</Text>
                    <NativeSelect
                      aria-label="Movements at location"
                      value={locationFilter}
                      onChange={(e) => (setLocationFilter(e.currentTarget.value), setPage(1))}
                      data={[{ value: '', label: 'Every location' }, ...(locations.data?.locations ?? []).map((l) => ({ value: l.id, label: `${l.code} · ${l.name}` }))]}
                      w={220}
                    />
                  </Group>
                  <MovementTable query={moves} rows={moveRows} locName={locName} />
                  <PrevNext page={page} more={(moves.data?.movements.length ?? 0) > MOVES} onChange={setPage} />
                </Card>
              </>
            )}
          </>
        )}
      </ListFrame>
    </Stack>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div>
      <Text size="xs" c="dimmed">
        {label}
      </Text>
      <Text fw={600} style={{ fontVariantNumeric: 'tabular-nums' }}>
        {value}
      </Text>
    </div>
  );
}

/** Movements, newest first, with explicit signs. */
export function MovementTable({
  query,
  rows,
  locName,
  itemName,
}: {
  query: { isPending: boolean; error: unknown; data?: unknown; refetch: () => unknown };
  rows: Array<{ id: string; item_id: string; location_id: string | null; quantity_change: number; unit_cost: number; movement_type: string; reference_id: string | null; remarks: string; created_at: string }>;
  locName: (id: string | null) => string;
  itemName?: (id: string) => string;
}) {
  const zone = useHotelZone();
  return (
    <ListFrame query={query} empty={rows.length === 0} emptyText="No movements.">
      <ListTable
        minWidth={820}
        headers={[
          { label: 'When' },
          ...(itemName ? [{ label: 'Item' }] : []),
          { label: 'Location' },
          { label: 'Type' },
          { label: 'Quantity', align: 'right' as const },
          { label: 'Unit cost', align: 'right' as const },
          { label: 'Reference' },
          { label: 'Remarks' },
        ]}
      >
        {rows.map((m) => (
          <Table.Tr key={m.id} data-testid="movement-row" data-type={m.movement_type}>
            <Table.Td style={{ whiteSpace: 'nowrap' }}>{instantText(m.created_at, zone)}</Table.Td>
            {itemName && <Table.Td>{itemName(m.item_id)}</Table.Td>}
            <Table.Td>{locName(m.location_id)}</Table.Td>
            <Table.Td>{statusLabel(m.movement_type)}</Table.Td>
            <Table.Td {...R}>
              <Fig fw={600} c={m.quantity_change < 0 ? 'red.8' : 'teal.9'}>
                {signedQty(m.quantity_change)}
              </Fig>
            </Table.Td>
            <Table.Td {...R}>
              <Fig>{cost(m.unit_cost)}</Fig>
            </Table.Td>
            <Table.Td>
              <Text size="xs" ff="monospace" c="dimmed">
                {m.reference_id ? m.reference_id.slice(0, 8) : '—'}
              </Text>
            </Table.Td>
            <Table.Td>
              <Text size="sm">{m.remarks || '—'}</Text>
            </Table.Td>
          </Table.Tr>
        ))}
      </ListTable>
    </ListFrame>
  );
}
