// The menu: categories, and the dishes with their price, category, recipe and
// the store their ingredients come from. Dishes are put in order by dragging
// (or with the move buttons, for keyboard and touch).

import { ActionIcon, Badge, Button, Card, Checkbox, Group, Modal, Select, SimpleGrid, Stack, Switch, Table, Text, TextInput, Textarea, Title } from '@mantine/core';
import { IconArrowDown, IconArrowUp, IconGripVertical, IconPencil, IconTrash } from '@tabler/icons-react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { api } from '../../api';
import { messageOf } from '../../api/client';
import { mayCall } from '../../auth/access';
import { useSession } from '../../auth/session';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormActions, ListFrame, Money } from '../../components/common';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { useReturnFocus } from '../../components/returnFocus';
import { parseAmount } from '../../lib/stay';
import { pos, type MenuCategory, type MenuItem, type MenuItemBody } from './api';

interface Named {
  id: string;
  name: string;
  code: string;
}

export function MenuPage() {
  const { permissions } = useSession();
  const manage = mayCall(permissions, 'pos.menu.manage');
  return (
    <Stack gap="lg" maw={1200}>
      <PageHeader title="Menu" subtitle="What the restaurant sells. Dishes follow the order set here on the POS terminal." />
      <Categories manage={manage} />
      <Items manage={manage} />
    </Stack>
  );
}

function Categories({ manage }: { manage: boolean }) {
  const qc = useQueryClient();
  const list = useQuery({ queryKey: ['menu-categories'], queryFn: pos.categories });
  const [name, setName] = useState('');
  const [editing, setEditing] = useState<MenuCategory | null>(null);
  const [deleting, setDeleting] = useState<MenuCategory | null>(null);
  const focus = useReturnFocus();
  const refresh = () => qc.invalidateQueries({ queryKey: ['menu-categories'] });
  const create = useMutation({
    mutationFn: () => pos.createCategory(name.trim()),
    onSuccess: () => {
      setName('');
      void refresh();
    },
  });
  const remove = useMutation({
    mutationFn: (c: MenuCategory) => pos.deleteCategory(c.id),
    onSuccess: () => {
      setDeleting(null);
      focus.restore();
      void refresh();
    },
  });
  const cats = list.data?.categories ?? [];
  return (
    <Card withBorder padding="sm">
      <Title order={2} size="h4" mb="xs">
        Categories
      </Title>
      {manage && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            create.mutate();
          }}
        >
          <Group align="flex-end" mb="sm">
            <TextInput label="New category" value={name} onChange={(e) => setName(e.currentTarget.value)} maxLength={30} w={260} />
            <Button type="submit" loading={create.isPending} disabled={!name.trim()}>
              Add category
            </Button>
          </Group>
          <FormError error={create.error ? messageOf(create.error) : null} />
        </form>
      )}
      <ListFrame query={list} empty={cats.length === 0} emptyText="No categories yet.">
        <Group gap="xs">
          {cats.map((c) => (
            <Group key={c.id} gap={2} className="menu-cat" data-testid={`category-${c.name}`}>
              <Text fw={600} px="xs">
                {c.name}
              </Text>
              {manage && (
                <>
                  <ActionIcon
                    size={44}
                    variant="subtle"
                    aria-label={`Rename ${c.name}`}
                    onClick={() => {
                      focus.remember();
                      setEditing(c);
                    }}
                  >
                    <IconPencil size={18} />
                  </ActionIcon>
                  <ActionIcon
                    size={44}
                    variant="subtle"
                    color="red"
                    aria-label={`Delete ${c.name}`}
                    onClick={() => {
                      focus.remember();
                      remove.reset();
                      setDeleting(c);
                    }}
                  >
                    <IconTrash size={18} />
                  </ActionIcon>
                </>
              )}
            </Group>
          ))}
        </Group>
      </ListFrame>
      {editing && (
        <RenameCategory
          category={editing}
          onClose={() => {
            setEditing(null);
            focus.restore();
          }}
        />
      )}
      <ConfirmModal
        opened={deleting !== null}
        title={`Delete ${deleting?.name ?? ''}?`}
        confirmLabel="Delete category"
        onClose={() => {
          setDeleting(null);
          focus.restore();
        }}
        onConfirm={() => deleting && remove.mutate(deleting)}
        loading={remove.isPending}
        error={remove.error ? messageOf(remove.error) : null}
      >
        A category that dishes still name cannot be deleted; move those dishes to another category first.
      </ConfirmModal>
    </Card>
  );
}

function RenameCategory({ category, onClose }: { category: MenuCategory; onClose: () => void }) {
  const qc = useQueryClient();
  const [name, setName] = useState(category.name);
  const save = useMutation({
    mutationFn: () => pos.renameCategory(category.id, name.trim()),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['menu-categories'] });
      onClose();
    },
  });
  return (
    <Modal opened onClose={onClose} title={`Rename ${category.name}`} centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          save.mutate();
        }}
      >
        <Stack>
          <TextInput label="Name" value={name} onChange={(e) => setName(e.currentTarget.value)} maxLength={30} required data-autofocus />
          <Text size="sm" c="dark.6">
            Dishes keep the category name they were saved with; edit them to move them to the new name.
          </Text>
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label="Save" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function Items({ manage }: { manage: boolean }) {
  const qc = useQueryClient();
  const [showInactive, setShowInactive] = useState(false);
  const list = useQuery({ queryKey: ['menu-items', showInactive ? 'all' : 'active'], queryFn: () => pos.items(showInactive) });
  const [editing, setEditing] = useState<MenuItem | 'new' | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const focus = useReturnFocus();
  const items = list.data?.menu_items ?? [];
  const reorder = useMutation({
    mutationFn: (order: string[]) => pos.reorder(order),
    onSettled: () => qc.invalidateQueries({ queryKey: ['menu-items'] }),
  });
  const move = (from: number, to: number) => {
    if (to < 0 || to >= items.length || from === to) return;
    const ids = items.map((i) => i.id);
    const [id] = ids.splice(from, 1);
    ids.splice(to, 0, id!);
    // Shown at once in the new order while the server stores it.
    const byId = new Map(items.map((i) => [i.id, i]));
    qc.setQueryData(['menu-items', showInactive ? 'all' : 'active'], { menu_items: ids.map((x) => byId.get(x)!), count: ids.length });
    reorder.mutate(ids);
  };
  return (
    <Card withBorder padding="sm">
      <Group justify="space-between" mb="xs">
        <Title order={2} size="h4">
          Dishes
        </Title>
        <Group>
          <Switch label="Show withdrawn dishes" checked={showInactive} onChange={(e) => setShowInactive(e.currentTarget.checked)} />
          {manage && (
            <Button
              onClick={() => {
                focus.remember();
                setEditing('new');
              }}
            >
              Add dish
            </Button>
          )}
        </Group>
      </Group>
      <FormError error={reorder.error ? messageOf(reorder.error) : null} />
      <ListFrame query={list} empty={items.length === 0} emptyText="No dishes yet.">
        <ListTable
          minWidth={720}
          headers={[...(manage ? [{ label: 'Order', w: 150 }] : []), { label: 'Dish' }, { label: 'Code' }, { label: 'Category' }, { label: 'Price', align: 'right' as const }, { label: 'Stock' }, { label: '' }]}
        >
          {items.map((i, idx) => (
            <Table.Tr
              key={i.id}
              data-testid={`dish-row-${i.code}`}
              draggable={manage}
              onDragStart={() => setDragging(i.id)}
              onDragOver={(e) => manage && e.preventDefault()}
              onDrop={(e) => {
                e.preventDefault();
                const from = items.findIndex((x) => x.id === dragging);
                setDragging(null);
                if (from >= 0) move(from, idx);
              }}
              style={{ opacity: dragging === i.id ? 0.5 : 1 }}
            >
              {manage && (
                <Table.Td>
                  <Group gap={2} wrap="nowrap">
                    <IconGripVertical size={18} style={{ cursor: 'grab' }} aria-hidden />
                    <ActionIcon size={40} variant="subtle" aria-label={`Move ${i.name} up`} disabled={idx === 0} onClick={() => move(idx, idx - 1)}>
                      <IconArrowUp size={18} />
                    </ActionIcon>
                    <ActionIcon size={40} variant="subtle" aria-label={`Move ${i.name} down`} disabled={idx === items.length - 1} onClick={() => move(idx, idx + 1)}>
                      <IconArrowDown size={18} />
                    </ActionIcon>
                  </Group>
                </Table.Td>
              )}
              <Table.Td>
                <Text fw={600}>{i.name}</Text>
                {!i.is_active && (
                  <Badge color="gray" variant="light">
                    Withdrawn
                  </Badge>
                )}
              </Table.Td>
              <Table.Td>{i.code}</Table.Td>
              <Table.Td>{i.category}</Table.Td>
              <Table.Td ta="right">
                <Money value={i.price} />
              </Table.Td>
              <Table.Td>{i.is_available == null ? '—' : i.is_available ? 'In stock' : <Text c="orange.9" fw={600} span>Short</Text>}</Table.Td>
              <Table.Td>
                {manage && (
                  <Button
                    size="xs"
                    variant="default"
                    aria-label={`Edit ${i.name}`}
                    onClick={() => {
                      focus.remember();
                      setEditing(i);
                    }}
                  >
                    Edit
                  </Button>
                )}
              </Table.Td>
            </Table.Tr>
          ))}
        </ListTable>
      </ListFrame>
      {editing && (
        <DishDialog
          item={editing === 'new' ? null : editing}
          onClose={() => {
            setEditing(null);
            focus.restore();
          }}
        />
      )}
    </Card>
  );
}

function DishDialog({ item, onClose }: { item: MenuItem | null; onClose: () => void }) {
  const qc = useQueryClient();
  const { permissions } = useSession();
  const mayReadStock = mayCall(permissions, 'inventory.manage');
  const mayReadLocations = mayCall(permissions, 'inventory.locations.read');
  const cats = useQuery({ queryKey: ['menu-categories'], queryFn: pos.categories });
  const recipes = useQuery({
    queryKey: ['inventory', 'recipes'],
    queryFn: () => api.get<{ recipes: Named[] | null }>('/inventory/recipes'),
    enabled: mayReadStock,
  });
  const locations = useQuery({
    queryKey: ['inventory', 'locations'],
    queryFn: () => api.get<{ locations: Named[] | null }>('/inventory/locations'),
    enabled: mayReadLocations,
  });
  const [name, setName] = useState(item?.name ?? '');
  const [code, setCode] = useState(item?.code ?? '');
  const [category, setCategory] = useState<string | null>(item?.category ?? null);
  const [price, setPrice] = useState(item ? String(item.price) : '');
  const [description, setDescription] = useState(item?.description ?? '');
  const [recipe, setRecipe] = useState<string | null>(item?.recipe_id ?? null);
  const [location, setLocation] = useState<string | null>(item?.inventory_location_id ?? null);
  const [active, setActive] = useState(item?.is_active ?? true);
  const [problem, setProblem] = useState<string | null>(null);
  const save = useMutation({
    mutationFn: (body: MenuItemBody) => (item ? pos.updateItem(item.id, body) : pos.createItem(body)),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['menu-items'] });
      onClose();
    },
  });
  const submit = () => {
    setProblem(null);
    const p = parseAmount(price);
    if (!name.trim()) return setProblem('Name is required.');
    if (!code.trim()) return setProblem('Code is required.');
    if (!category) return setProblem('Choose a category.');
    if (!Number.isFinite(p) || p < 0 || (!item && p === 0)) return setProblem('Price must be a number above 0.');
    const body: MenuItemBody = { name: name.trim(), code: code.trim(), category, price: p, description: description.trim() };
    if (recipe) body.recipe_id = recipe;
    else if (item?.recipe_id) body.clear_recipe_id = true;
    if (location) body.inventory_location_id = location;
    if (item) body.is_active = active;
    save.mutate(body);
  };
  const option = (x: Named) => ({ value: x.id, label: `${x.name} (${x.code})` });
  const recipeData = (recipes.data?.recipes ?? []).map(option);
  if (recipe && !recipeData.some((o) => o.value === recipe)) recipeData.push({ value: recipe, label: 'The recipe saved with this dish' });
  const locationData = (locations.data?.locations ?? []).map(option);
  if (location && !locationData.some((o) => o.value === location)) locationData.push({ value: location, label: 'The store saved with this dish' });
  return (
    <Modal opened onClose={onClose} title={item ? `Edit ${item.name}` : 'Add dish'} centered size="lg">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <Stack>
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <TextInput label="Name" value={name} onChange={(e) => setName(e.currentTarget.value)} maxLength={120} required data-autofocus />
            <TextInput label="Code" value={code} onChange={(e) => setCode(e.currentTarget.value)} maxLength={40} required description="Kept in capitals" />
            <Select label="Category" value={category} onChange={setCategory} data={(cats.data?.categories ?? []).map((c) => c.name)} required searchable />
            <TextInput label="Price (LKR)" value={price} onChange={(e) => setPrice(e.currentTarget.value)} inputMode="decimal" required />
            <Select
              label="Recipe"
              value={recipe}
              onChange={setRecipe}
              data={recipeData}
              clearable
              searchable
              disabled={!mayReadStock}
              description={mayReadStock ? 'Selling the dish uses its ingredients. Clear to stop.' : 'Recipes are chosen by inventory staff.'}
            />
            <Select
              label="Ingredients from"
              value={location}
              onChange={setLocation}
              data={locationData}
              searchable
              disabled={!mayReadLocations}
              description="The store the kitchen draws from"
            />
          </SimpleGrid>
          <Textarea label="Description" value={description} onChange={(e) => setDescription(e.currentTarget.value)} autosize minRows={2} />
          {item && <Checkbox label="On sale (untick to withdraw the dish)" checked={active} onChange={(e) => setActive(e.currentTarget.checked)} />}
          <FormError error={problem ?? (save.error ? messageOf(save.error) : null)} />
          <FormActions onCancel={onClose} label="Save" loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}
