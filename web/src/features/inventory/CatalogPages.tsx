// The stores' reference lists: suppliers, item categories, and recipes with
// their cost per serving and a consumption recorded by hand.

import { Anchor, Button, Card, Group, Modal, NativeSelect, SimpleGrid, Stack, Table, Text, TextInput, Textarea } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconPlus, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { messageOf } from '../../api/client';
import { FilterCard, FormActions, ListFrame, Money, PrevNext, SectionTabs } from '../../components/common';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { useReturnFocus } from '../../components/returnFocus';
import { inventory, type Category, type Item, type Recipe, type Supplier } from './api';
import { cost, roundTo } from './logic';
import { DecimalField, Fig, ItemSelect, R, STORES_TABS, itemLabel, locationOptions, num, useCategories, useLocations, useStoresCan, useSuppliers } from './shared';

// ---------------------------------------------------------------- suppliers

export function SuppliersPage() {
  const can = useStoresCan();
  const list = useSuppliers(can.manage);
  const [editing, setEditing] = useState<Supplier | 'new' | null>(null);
  const [removing, setRemoving] = useState<Supplier | null>(null);
  const focus = useReturnFocus();
  const qc = useQueryClient();
  const remove = useMutation({
    mutationFn: (id: string) => inventory.deleteSupplier(id),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['inv-suppliers'] });
      setRemoving(null);
      focus.restore();
    },
  });
  const rows = list.data?.suppliers ?? [];
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader
        title="Stores"
        subtitle="Suppliers the hotel buys from."
        action={
          can.manage && (
            <Button leftSection={<IconPlus size={18} />} onClick={() => (focus.remember(), setEditing('new'))}>
              New supplier
            </Button>
          )
        }
      />
      <SectionTabs tabs={STORES_TABS} />
      <Card withBorder padding="sm">
        <ListFrame query={list} empty={rows.length === 0} emptyText="No suppliers yet.">
          <ListTable minWidth={760} headers={[{ label: 'Supplier' }, { label: 'Contact' }, { label: 'Phone' }, { label: 'E-mail' }, { label: '' }]}>
            {rows.map((s) => (
              <Table.Tr key={s.id} data-testid={`supplier-row-${s.name}`}>
                <Table.Td fw={600}>
                  {s.name}
                  {!s.is_active && (
                    <Text span size="xs" c="dimmed">
                      {' '}
                      · inactive
                    </Text>
                  )}
                </Table.Td>
                <Table.Td>{s.contact_name || '—'}</Table.Td>
                <Table.Td>{s.contact_phone || '—'}</Table.Td>
                <Table.Td>{s.contact_email || '—'}</Table.Td>
                <Table.Td>
                  {can.manage && (
                    <Group gap={4} wrap="nowrap" justify="flex-end">
                      <Button size="xs" variant="default" aria-label={`Edit ${s.name}`} onClick={() => (focus.remember(), setEditing(s))}>
                        Edit
                      </Button>
                      {s.is_active && (
                        <Button size="xs" variant="subtle" color="red" aria-label={`Deactivate ${s.name}`} onClick={() => (focus.remember(), setRemoving(s))}>
                          Deactivate
                        </Button>
                      )}
                    </Group>
                  )}
                </Table.Td>
              </Table.Tr>
            ))}
          </ListTable>
        </ListFrame>
      </Card>
      {editing && <SupplierModal supplier={editing === 'new' ? null : editing} onClose={() => (setEditing(null), focus.restore())} />}
      <ConfirmModal
        opened={removing !== null}
        title="Deactivate supplier"
        confirmLabel="Deactivate"
        onConfirm={() => removing && remove.mutate(removing.id)}
        onClose={() => (setRemoving(null), remove.reset(), focus.restore())}
        loading={remove.isPending}
        error={remove.error ? messageOf(remove.error) : null}
      >
        {removing?.name} is no longer offered for new orders. Its orders and bills are kept.
      </ConfirmModal>
    </Stack>
  );
}

function SupplierModal({ supplier, onClose }: { supplier: Supplier | null; onClose: () => void }) {
  const [f, setF] = useState({
    name: supplier?.name ?? '',
    contact_name: supplier?.contact_name ?? '',
    contact_phone: supplier?.contact_phone ?? '',
    contact_email: supplier?.contact_email ?? '',
    address: supplier?.address ?? '',
  });
  const [tried, setTried] = useState(false);
  const qc = useQueryClient();
  const save = useMutation({
    mutationFn: () => {
      const body = Object.fromEntries(Object.entries(f).map(([k, v]) => [k, v.trim()])) as typeof f;
      return supplier ? inventory.updateSupplier(supplier.id, body) : inventory.createSupplier(body);
    },
    onSuccess: (s) => {
      void qc.invalidateQueries({ queryKey: ['inv-suppliers'] });
      notifications.show({ color: 'teal', message: `${s.name} saved` });
      onClose();
    },
  });
  const field = (k: keyof typeof f) => ({ value: f[k], onChange: (e: React.ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => setF({ ...f, [k]: e.currentTarget.value }) });
  return (
    <Modal opened onClose={onClose} title={supplier ? `Edit ${supplier.name}` : 'New supplier'} centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (f.name.trim() === '') return;
          save.mutate();
        }}
      >
        <Stack>
          <TextInput label="Name" {...field('name')} maxLength={120} error={tried && f.name.trim() === '' ? 'Name is required' : null} data-autofocus />
          <SimpleGrid cols={2}>
            <TextInput label="Contact person" {...field('contact_name')} maxLength={100} />
            <TextInput label="Phone" {...field('contact_phone')} maxLength={40} />
          </SimpleGrid>
          <TextInput label="E-mail" {...field('contact_email')} maxLength={100} />
          <Textarea label="Address" {...field('address')} autosize minRows={2} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label={supplier ? 'Save' : 'Create supplier'} loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

// ---------------------------------------------------------------- categories

export function CategoriesPage() {
  const can = useStoresCan();
  const list = useCategories();
  const [editing, setEditing] = useState<Category | 'new' | null>(null);
  const [removing, setRemoving] = useState<Category | null>(null);
  const focus = useReturnFocus();
  const qc = useQueryClient();
  const remove = useMutation({
    mutationFn: (id: string) => inventory.deleteCategory(id),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['inv-categories'] });
      setRemoving(null);
      focus.restore();
    },
  });
  const rows = list.data?.categories ?? [];
  return (
    <Stack gap="lg" maw={1100}>
      <PageHeader
        title="Stores"
        subtitle="Item categories, in their sort order."
        action={
          can.manage && (
            <Button leftSection={<IconPlus size={18} />} onClick={() => (focus.remember(), setEditing('new'))}>
              New category
            </Button>
          )
        }
      />
      <SectionTabs tabs={STORES_TABS} />
      <Card withBorder padding="sm">
        <ListFrame query={list} empty={rows.length === 0} emptyText="No categories yet.">
          <ListTable minWidth={560} headers={[{ label: 'Name' }, { label: 'Description' }, { label: 'Order', align: 'right' }, { label: '' }]}>
            {rows.map((c) => (
              <Table.Tr key={c.id}>
                <Table.Td fw={600}>{c.name}</Table.Td>
                <Table.Td>{c.description || '—'}</Table.Td>
                <Table.Td {...R}>{c.sort_order}</Table.Td>
                <Table.Td>
                  {can.manage && (
                    <Group gap={4} wrap="nowrap" justify="flex-end">
                      <Button size="xs" variant="default" aria-label={`Edit ${c.name}`} onClick={() => (focus.remember(), setEditing(c))}>
                        Edit
                      </Button>
                      <Button size="xs" variant="subtle" color="red" aria-label={`Deactivate ${c.name}`} onClick={() => (focus.remember(), setRemoving(c))}>
                        Deactivate
                      </Button>
                    </Group>
                  )}
                </Table.Td>
              </Table.Tr>
            ))}
          </ListTable>
        </ListFrame>
      </Card>
      {editing && <CategoryModal category={editing === 'new' ? null : editing} onClose={() => (setEditing(null), focus.restore())} />}
      <ConfirmModal
        opened={removing !== null}
        title="Deactivate category"
        confirmLabel="Deactivate"
        onConfirm={() => removing && remove.mutate(removing.id)}
        onClose={() => (setRemoving(null), remove.reset(), focus.restore())}
        loading={remove.isPending}
        error={remove.error ? messageOf(remove.error) : null}
      >
        {removing?.name} leaves the lists for good and its name stays taken. Its items keep it.
      </ConfirmModal>
    </Stack>
  );
}

function CategoryModal({ category, onClose }: { category: Category | null; onClose: () => void }) {
  const [name, setName] = useState(category?.name ?? '');
  const [description, setDescription] = useState(category?.description ?? '');
  const [order, setOrder] = useState(String(category?.sort_order ?? 0));
  const [tried, setTried] = useState(false);
  const qc = useQueryClient();
  const save = useMutation({
    mutationFn: () => {
      const body = { name: name.trim(), description: description.trim(), sort_order: Math.trunc(num(order) || 0) };
      return category ? inventory.updateCategory(category.id, body) : inventory.createCategory(body);
    },
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['inv-categories'] });
      onClose();
    },
  });
  return (
    <Modal opened onClose={onClose} title={category ? `Edit ${category.name}` : 'New category'} centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (name.trim() === '') return;
          save.mutate();
        }}
      >
        <Stack>
          <TextInput label="Name" value={name} onChange={(e) => setName(e.currentTarget.value)} maxLength={80} error={tried && name.trim() === '' ? 'Name is required' : null} data-autofocus />
          <Textarea label="Description" value={description} onChange={(e) => setDescription(e.currentTarget.value)} autosize minRows={2} />
          <DecimalField label="Sort order" value={order} onChange={setOrder} w={120} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label={category ? 'Save' : 'Create category'} loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

// ---------------------------------------------------------------- recipes

/** The cost of one serving at the ingredients' moving averages, with waste. */
export function servingCost(lines: Array<{ quantity: number; waste_pct: number; item?: Pick<Item, 'moving_average_cost'> }>): number {
  let sum = 0;
  for (const l of lines) sum += l.quantity * (1 + (l.waste_pct || 0) / 100) * (l.item?.moving_average_cost ?? 0);
  return roundTo(sum, 4);
}

const RECIPES = 25;

export function RecipesPage() {
  const can = useStoresCan();
  const [page, setPage] = useState(1);
  const [consuming, setConsuming] = useState<Recipe | null>(null);
  const focus = useReturnFocus();
  const list = useQuery({
    queryKey: ['inv-recipes', page],
    queryFn: () => inventory.recipes({ limit: RECIPES + 1, offset: (page - 1) * RECIPES }),
    placeholderData: (prev) => prev,
  });
  const rows = (list.data?.recipes ?? []).slice(0, RECIPES);
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader
        title="Stores"
        subtitle="Recipes: what one serving takes from the stores, and what it costs."
        action={
          can.manage && (
            <Button component={Link} to="/dashboard/inventory/recipes/new" leftSection={<IconPlus size={18} />}>
              New recipe
            </Button>
          )
        }
      />
      <SectionTabs tabs={STORES_TABS} />
      <FilterCard filters={null}>
        <ListFrame query={list} empty={rows.length === 0} emptyText="No recipes yet.">
          <ListTable minWidth={720} headers={[{ label: 'Recipe' }, { label: 'Code' }, { label: 'Ingredients', align: 'right' }, { label: 'Cost a serving', align: 'right' }, { label: '' }]}>
            {rows.map((r) => (
              <Table.Tr key={r.id}>
                <Table.Td>
                  <Anchor component={Link} to={`/dashboard/inventory/recipes/${r.id}`} fw={600}>
                    {r.name}
                  </Anchor>
                </Table.Td>
                <Table.Td>{r.code}</Table.Td>
                <Table.Td {...R}>{r.lines.length}</Table.Td>
                <Table.Td {...R}>
                  <Fig>{cost(servingCost(r.lines))}</Fig>
                </Table.Td>
                <Table.Td>
                  <Group justify="flex-end">
                    <Button size="xs" variant="default" aria-label={`Record use of ${r.name}`} onClick={() => (focus.remember(), setConsuming(r))}>
                      Record use
                    </Button>
                  </Group>
                </Table.Td>
              </Table.Tr>
            ))}
          </ListTable>
          <PrevNext page={page} more={(list.data?.recipes.length ?? 0) > RECIPES} onChange={setPage} />
        </ListFrame>
      </FilterCard>
      {consuming && <ConsumeModal recipe={consuming} onClose={() => (setConsuming(null), focus.restore())} />}
    </Stack>
  );
}

function ConsumeModal({ recipe, onClose }: { recipe: Recipe; onClose: () => void }) {
  const locations = useLocations();
  const [location, setLocation] = useState('');
  const [servings, setServings] = useState('1');
  const [remarks, setRemarks] = useState('');
  const [tried, setTried] = useState(false);
  const qc = useQueryClient();
  const consume = useMutation({
    mutationFn: () => inventory.consume({ recipe_id: recipe.id, location_id: location, servings: roundTo(num(servings), 3), remarks: remarks.trim() }),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['inv-loc-items'] });
      void qc.invalidateQueries({ queryKey: ['inv-items'] });
      notifications.show({ color: 'teal', message: `${recipe.name}: use recorded` });
      onClose();
    },
  });
  return (
    <Modal opened onClose={onClose} title={`Record use of ${recipe.name}`} centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (!location || !(num(servings) > 0)) return;
          consume.mutate();
        }}
      >
        <Stack>
          <NativeSelect
            label="Taken from"
            value={location}
            onChange={(e) => setLocation(e.currentTarget.value)}
            data={[{ value: '', label: 'Choose…' }, ...locationOptions(locations.data?.locations)]}
            error={tried && !location ? 'Choose the location' : null}
            data-autofocus
          />
          <DecimalField label="Servings" value={servings} onChange={setServings} error={tried && !(num(servings) > 0) ? 'Enter servings above 0' : null} w={140} />
          <TextInput label="Remarks" value={remarks} onChange={(e) => setRemarks(e.currentTarget.value)} />
          <FormError error={consume.error ? messageOf(consume.error) : null} />
          <FormActions onCancel={onClose} label="Record use" loading={consume.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

interface RecipeDraft {
  key: number;
  item_id: string;
  item?: Item;
  label: string;
  quantity: string;
  waste: string;
}
let recipeKey = 0;

export function RecipeFormPage() {
  const { id } = useParams();
  const recipe = useQuery({ queryKey: ['inv-recipe', id], queryFn: () => inventory.recipe(id!), enabled: !!id });
  if (id && !recipe.data) return <ListFrame query={recipe} empty={false} emptyText="">{null}</ListFrame>;
  return <RecipeForm key={id ?? 'new'} recipe={recipe.data ?? null} />;
}

function RecipeForm({ recipe }: { recipe: Recipe | null }) {
  const can = useStoresCan();
  const navigate = useNavigate();
  const qc = useQueryClient();
  const [name, setName] = useState(recipe?.name ?? '');
  const [code, setCode] = useState(recipe?.code ?? '');
  const [description, setDescription] = useState(recipe?.description ?? '');
  const [lines, setLines] = useState<RecipeDraft[]>(() =>
    recipe
      ? recipe.lines.map((l) => ({ key: ++recipeKey, item_id: l.item_id, item: l.item, label: l.item ? itemLabel(l.item) : '', quantity: String(l.quantity), waste: String(l.waste_pct) }))
      : [{ key: ++recipeKey, item_id: '', label: '', quantity: '', waste: '0' }],
  );
  const [tried, setTried] = useState(false);
  const set = (key: number, patch: Partial<RecipeDraft>) => setLines((ls) => ls.map((l) => (l.key === key ? { ...l, ...patch } : l)));
  const errors = lines.map((l) => {
    if (!l.item_id) return 'Choose an item';
    if (!(num(l.quantity) > 0)) return 'Enter a quantity above 0';
    const w = num(l.waste || '0');
    if (!(w >= 0 && w <= 100)) return 'Waste is 0 to 100 %';
    return null;
  });
  const body = () => ({
    name: name.trim(),
    code: code.trim(),
    lines: lines.map((l) => ({ item_id: l.item_id, quantity: roundTo(num(l.quantity), 6), waste_pct: roundTo(num(l.waste || '0'), 2) })),
  });
  const save = useMutation({
    mutationFn: () => (recipe ? inventory.updateRecipe(recipe.id, body()) : inventory.createRecipe({ ...body(), description: description.trim() })),
    onSuccess: (r) => {
      void qc.invalidateQueries({ queryKey: ['inv-recipes'] });
      qc.setQueryData(['inv-recipe', r.id], r);
      notifications.show({ color: 'teal', message: `${r.name} saved` });
      navigate('/dashboard/inventory/recipes');
    },
  });
  const perServing = servingCost(lines.map((l) => ({ quantity: num(l.quantity) || 0, waste_pct: num(l.waste || '0') || 0, item: l.item })));
  return (
    <Stack gap="lg" maw={1000}>
      <PageHeader title={recipe ? `Recipe ${recipe.name}` : 'New recipe'} subtitle="Quantities are per serving, in each item's own unit." />
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (!name.trim() || !code.trim() || errors.some((x) => x)) return;
          save.mutate();
        }}
      >
        <Card withBorder padding="sm">
          <Stack>
            <SimpleGrid cols={{ base: 1, sm: 2 }}>
              <TextInput label="Name" value={name} onChange={(e) => setName(e.currentTarget.value)} maxLength={120} error={tried && !name.trim() ? 'Name is required' : null} disabled={!can.manage} />
              <TextInput label="Code" value={code} onChange={(e) => setCode(e.currentTarget.value)} maxLength={40} error={tried && !code.trim() ? 'Code is required' : null} disabled={!can.manage} />
            </SimpleGrid>
            {!recipe && <Textarea label="Description" value={description} onChange={(e) => setDescription(e.currentTarget.value)} autosize minRows={1} />}
            <Table.ScrollContainer minWidth={720}>
              <Table verticalSpacing="xs">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>Ingredient</Table.Th>
                    <Table.Th ta="right">Quantity</Table.Th>
                    <Table.Th ta="right">Waste %</Table.Th>
                    <Table.Th ta="right">Average cost</Table.Th>
                    <Table.Th ta="right">Cost</Table.Th>
                    <Table.Th />
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {lines.map((l, i) => (
                    <Table.Tr key={l.key} style={{ verticalAlign: 'top' }}>
                      <Table.Td w={320}>
                        <ItemSelect
                          aria-label={`Ingredient ${i + 1}`}
                          value={l.item_id}
                          initialLabel={l.label}
                          onChange={(itemId, it) => set(l.key, { item_id: itemId, item: it ?? undefined, label: it ? itemLabel(it) : l.label })}
                          error={tried && !l.item_id ? 'Choose an item' : null}
                        />
                      </Table.Td>
                      <Table.Td>
                        <DecimalField aria-label={`Quantity of ingredient ${i + 1}`} value={l.quantity} onChange={(v) => set(l.key, { quantity: v })} w={110} error={tried && l.item_id && errors[i] ? errors[i] : null} />
                      </Table.Td>
                      <Table.Td>
                        <DecimalField aria-label={`Waste of ingredient ${i + 1}`} value={l.waste} onChange={(v) => set(l.key, { waste: v })} w={90} />
                      </Table.Td>
                      <Table.Td ta="right" pt={14}>
                        <Fig>{l.item ? cost(l.item.moving_average_cost) : '—'}</Fig>
                      </Table.Td>
                      <Table.Td ta="right" pt={14}>
                        <Fig>{cost(servingCost([{ quantity: num(l.quantity) || 0, waste_pct: num(l.waste || '0') || 0, item: l.item }]))}</Fig>
                      </Table.Td>
                      <Table.Td>
                        <Button variant="subtle" color="red" size="compact-sm" mt={6} aria-label={`Remove ingredient ${i + 1}`} disabled={lines.length === 1} onClick={() => setLines((ls) => ls.filter((x) => x.key !== l.key))}>
                          <IconTrash size={16} />
                        </Button>
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </Table.Tbody>
              </Table>
            </Table.ScrollContainer>
            <Group justify="space-between">
              <Button variant="default" leftSection={<IconPlus size={16} />} onClick={() => setLines((ls) => [...ls, { key: ++recipeKey, item_id: '', label: '', quantity: '', waste: '0' }])}>
                Add ingredient
              </Button>
              <Text fw={700} data-testid="serving-cost">
                Cost a serving <Money value={perServing} fw={700} />
                <Text span size="xs" c="dimmed">
                  {' '}
                  ({cost(perServing)}, at moving averages)
                </Text>
              </Text>
            </Group>
            <FormError error={save.error ? messageOf(save.error) : null} />
            {can.manage && <FormActions onCancel={() => navigate(-1)} label={recipe ? 'Save recipe' : 'Create recipe'} loading={save.isPending} />}
          </Stack>
        </Card>
      </form>
    </Stack>
  );
}

