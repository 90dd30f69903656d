// The POS terminal: the screen a cashier or waiter uses all shift, mostly by
// touch. Dishes on the left (search, category tabs, large tiles), the order on
// the right (who it is for, the lines, the charges and totals, and Pay).
// Keys: "/" searches, Enter adds the first match, F2 pays, Esc goes back.

import {
  ActionIcon,
  Alert,
  Badge,
  Button,
  Card,
  Checkbox,
  Group,
  Modal,
  SegmentedControl,
  Select,
  SimpleGrid,
  Stack,
  Switch,
  Text,
  TextInput,
  Textarea,
  UnstyledButton,
} from '@mantine/core';
import { useDisclosure } from '@mantine/hooks';
import { IconArrowBackUp, IconMinus, IconNote, IconPlus, IconSearch, IconTrash, IconX } from '@tabler/icons-react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useReducer, useRef, useState, type KeyboardEvent } from 'react';
import { ApiError, messageOf } from '../../api/client';
import { useSession } from '../../auth/session';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormError } from '../../components/FormError';
import { ListState } from '../../components/QueryState';
import { useReturnFocus } from '../../components/returnFocus';
import { useDocumentTitle } from '../../components/PageHeader';
import { lkr, money, parseAmount } from '../../lib/stay';
import { reservations, type Reservation } from '../reservations/api';
import type { ChargeConfig } from '../settings/api';
import { useBusinessSettings, useCharges } from '../settings/queries';
import { pos, type CreateOrderBody, type MenuItem, type POSOrder } from './api';
import { EMPTY_CART, cartReducer, matchItems, type CartLine } from './cart';
import { PosTabs } from './PosTabs';
import { changeFor, priceOrder, quickTenders, splitQuantities, toCents, type OrderPrice } from './pricing';
import { METHOD_LABELS, printAfterSale } from './receipt';

/** How long the screen waits for the receipt request's answer before it moves on to the next order. */
const RECEIPT_HEAD_START_MS = 250;

const METHODS = ['CASH', 'CARD', 'BANK_TRANSFER', 'CHEQUE', 'OTHER'] as const;
type Method = (typeof METHODS)[number] | 'COMP';

export function useMenu() {
  const categories = useQuery({ queryKey: ['menu-categories'], queryFn: pos.categories });
  const items = useQuery({ queryKey: ['menu-items', 'active'], queryFn: () => pos.items(false) });
  return { categories, items };
}

/** The words a cashier needs for a refused order; the cart is always kept. */
export function orderErrorText(e: unknown): string {
  const msg = messageOf(e);
  if (e instanceof ApiError && e.kind === 'http') {
    if (e.status === 409) return `${msg}: another till took the same order number at the same moment. Press the button again to send it.`;
    if (e.status === 500 && msg === 'failed to create POS order')
      return `${msg}. The order was not placed, most likely because a dish is short of stock in the kitchen store. Nothing was charged; the order is still here.`;
  }
  return msg;
}

function stayLabel(r: Reservation): string {
  const rooms = (r.rooms ?? []).map((x) => x.room?.room_number).filter(Boolean).join(', ');
  return `${rooms ? `Room ${rooms}` : 'No room'} · ${r.guest?.name ?? 'Guest'} · ${r.booking_type}`;
}

export function TerminalPage() {
  useDocumentTitle('Point of sale');
  const { permissions } = useSession();
  const mayComp = permissions.has('pos:comp');
  const qc = useQueryClient();
  const { categories, items } = useMenu();
  const settings = useBusinessSettings();
  const charges = useCharges();

  const [cart, dispatch] = useReducer(cartReducer, EMPTY_CART);
  const [category, setCategory] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const deferredSearch = useDeferredValue(search);
  const searchRef = useRef<HTMLInputElement>(null);

  // Who the order is for.
  const [orderType, setOrderType] = useState<'WALK_IN' | 'GUEST'>('WALK_IN');
  const [stayId, setStayId] = useState<string | null>(null);
  const [table, setTable] = useState('');
  const [customer, setCustomer] = useState('');
  const [payLater, setPayLater] = useState(false);
  const [promoOn, setPromoOn] = useState(true);
  const [ticked, setTicked] = useState<string[]>([]);
  // Further bills of a split, paid one after the other.
  const [splitQueue, setSplitQueue] = useState<CartLine[][]>([]);
  const [splitTotal, setSplitTotal] = useState(0);

  const stays = useQuery({ queryKey: ['in-house'], queryFn: reservations.checkedIn, enabled: orderType === 'GUEST' });
  const stay = stays.data?.reservations?.find((r) => r.id === stayId) ?? null;

  const [payOpen, pay] = useDisclosure(false);
  const [clearOpen, clearDlg] = useDisclosure(false);
  const [splitOpen, splitDlg] = useDisclosure(false);
  const payFocus = useReturnFocus();
  const [lastSale, setLastSale] = useState<POSOrder | null>(null);

  useEffect(() => searchRef.current?.focus(), []);

  const allItems = useMemo(() => items.data?.menu_items ?? [], [items.data]);
  const shown = useMemo(() => matchItems(allItems, category, deferredSearch), [allItems, category, deferredSearch]);
  const activeCharges = useMemo(() => (charges.data?.charges ?? []).filter((c) => c.is_active), [charges.data]);
  const tickedCharges = activeCharges.filter((c) => ticked.includes(c.id));
  const s = settings.data;
  const priceOf = (lines: CartLine[]): OrderPrice | null =>
    s ? priceOrder({ lines: lines.map((l) => ({ price: l.item.price, quantity: l.quantity, isPackage: l.isPackage })), settings: s, promoOn, ticked: tickedCharges }) : null;
  const price = priceOf(cart.lines);

  const add = useCallback((item: MenuItem) => dispatch({ type: 'add', item }), []);

  const openPay = () => {
    if (!cart.lines.length) return;
    payFocus.remember();
    pay.open();
  };
  const closePay = () => {
    pay.close();
    payFocus.restore();
  };

  // F2 pays from anywhere on the screen; "/" goes to the search.
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'F2') {
        e.preventDefault();
        if (!payOpen) openPay();
      } else if (e.key === '/' && !payOpen) {
        const t = e.target as HTMLElement | null;
        const typing = t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable);
        if (!typing) {
          e.preventDefault();
          searchRef.current?.focus();
          searchRef.current?.select();
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      const first = matchItems(allItems, category, search)[0];
      if (first) {
        add(first);
        setSearch('');
      }
    } else if (e.key === 'Escape') {
      setSearch('');
    }
  };

  // Right after the server has taken the order: the receipt request goes out
  // at once, before the screen changes, and the other prints and the list
  // reloads follow its answer. The screen moves on when the receipt request
  // has been answered, or after a moment at most, so that redrawing it does
  // not hold the receipt up.
  const startPrints = (order: POSOrder): Promise<void> => {
    const reload = () => {
      void qc.invalidateQueries({ queryKey: ['pos-orders'] });
      void qc.invalidateQueries({ queryKey: ['menu-items'] });
      if (order.bill_id) void qc.invalidateQueries({ queryKey: ['bill'] });
    };
    if (!s) {
      reload();
      return Promise.resolve();
    }
    try {
      const { posted } = printAfterSale(order, s, table.trim(), reload);
      return Promise.race([posted, new Promise<void>((r) => setTimeout(r, RECEIPT_HEAD_START_MS))]);
    } catch (e) {
      // The order is placed whatever became of its prints.
      console.error('printing after the sale', e);
      reload();
      return Promise.resolve();
    }
  };

  const afterOrder = (order: POSOrder) => {
    setLastSale(order);
    if (splitQueue.length) {
      dispatch({ type: 'load', lines: splitQueue[0]! });
      setSplitQueue(splitQueue.slice(1));
    } else {
      dispatch({ type: 'load', lines: [] });
      setSplitTotal(0);
      setTicked([]);
      setPromoOn(true);
      setPayLater(false);
      setTable('');
      setCustomer('');
    }
    pay.close();
    requestAnimationFrame(() => searchRef.current?.focus());
  };

  const walkInName = () => {
    const t = table.trim();
    const n = customer.trim();
    if (t) return n ? `Table ${t} · ${n}` : `Table ${t}`;
    return n;
  };

  const splitPart = splitTotal ? splitTotal - splitQueue.length : 0;

  return (
    <Stack gap="sm" className="pos-screen">
      <PosTabs />
      <div className="pos-terminal">
        <Stack gap="sm" className="pos-menu" aria-label="Menu">
          <TextInput
            ref={searchRef}
            value={search}
            onChange={(e) => setSearch(e.currentTarget.value)}
            onKeyDown={onSearchKey}
            label="Search dishes"
            placeholder="Name or code — press / to search, Enter to add"
            leftSection={<IconSearch size={18} />}
            size="md"
            data-testid="pos-search"
          />
          <Group gap={6} role="tablist" aria-label="Menu categories" wrap="nowrap" className="pos-cats">
            <CategoryTab label="All" active={category === null} onClick={() => setCategory(null)} />
            {(categories.data?.categories ?? []).map((c) => (
              <CategoryTab key={c.id} label={c.name} active={category?.toLowerCase() === c.name.toLowerCase()} onClick={() => setCategory(c.name)} />
            ))}
          </Group>
          <ListState query={items} empty={shown.length === 0} emptyText={allItems.length ? 'No dish matches.' : 'No dishes on the menu yet.'}>
            <ItemGrid items={shown} onAdd={add} />
          </ListState>
        </Stack>

        <Card withBorder padding="sm" className="pos-cart" component="section" aria-label="Order">
          <Stack gap="sm" className="pos-cart-body">
            {splitPart > 0 && (
              <Alert color="blue" variant="light" py={6} data-testid="split-banner">
                Split bill: bill {splitPart} of {splitTotal}
              </Alert>
            )}
            <SegmentedControl
              fullWidth
              size="md"
              value={orderType}
              onChange={(v) => {
                setOrderType(v as 'WALK_IN' | 'GUEST');
                setPayLater(false);
              }}
              data={[
                { value: 'WALK_IN', label: 'Walk-in' },
                { value: 'GUEST', label: 'Room charge' },
              ]}
              aria-label="Who the order is for"
            />
            {orderType === 'GUEST' ? (
              <Select
                label="Room or guest"
                placeholder={stays.isPending ? 'Loading guests in house…' : 'Type a room number or a name'}
                searchable
                clearable
                value={stayId}
                onChange={setStayId}
                data={(stays.data?.reservations ?? []).map((r) => ({ value: r.id, label: stayLabel(r) }))}
                nothingFoundMessage="No guest in house matches"
                error={stays.error ? messageOf(stays.error) : undefined}
                size="md"
              />
            ) : (
              <Group grow align="flex-start">
                <TextInput label="Table" value={table} onChange={(e) => setTable(e.currentTarget.value)} size="md" maxLength={20} />
                <TextInput label="Name (optional)" value={customer} onChange={(e) => setCustomer(e.currentTarget.value)} size="md" maxLength={100} />
              </Group>
            )}

            <CartLines lines={cart.lines} dispatch={dispatch} />

            <Group gap="xs" wrap="nowrap" justify="space-between">
              <Button variant="default" px="sm" leftSection={<IconArrowBackUp size={18} />} disabled={!cart.history.length} onClick={() => dispatch({ type: 'undo' })} size="md">
                Undo
              </Button>
              <Button variant="default" px="sm" disabled={cart.lines.length < 2 && !((cart.lines[0]?.quantity ?? 0) > 1)} onClick={splitDlg.open} size="md">
                Split bill
              </Button>
              <Button variant="default" px="sm" color="red" leftSection={<IconTrash size={18} />} disabled={!cart.lines.length} onClick={clearDlg.open} size="md">
                Clear
              </Button>
            </Group>

            {s && (s.discount_enabled || activeCharges.length > 0) && (
              <Stack gap={6}>
                {s.discount_enabled && (
                  <Switch
                    size="md"
                    checked={promoOn}
                    onChange={(e) => setPromoOn(e.currentTarget.checked)}
                    label={`Promo Discount ${Number(s.discount_rate)}% from ${lkr(s.discount_min_amount)}`}
                  />
                )}
                {activeCharges.map((c) => (
                  <Checkbox
                    key={c.id}
                    size="md"
                    checked={ticked.includes(c.id)}
                    onChange={(e) => {
                      const on = e.currentTarget.checked;
                      setTicked((t) => (on ? [...t, c.id] : t.filter((x) => x !== c.id)));
                    }}
                    label={chargeLabel(c)}
                  />
                ))}
              </Stack>
            )}
            {orderType === 'WALK_IN' && <Switch size="md" checked={payLater} onChange={(e) => setPayLater(e.currentTarget.checked)} label="Pay later (leave the order open)" />}

            {price && <Totals price={price} taxRate={s?.tax_enabled ? Number(s.tax_rate) : 0} />}

            <Button
              size="xl"
              fullWidth
              onClick={openPay}
              disabled={!cart.lines.length || (orderType === 'GUEST' && !stay) || !price}
              data-testid="pay-button"
            >
              {orderType === 'GUEST' ? 'Charge to room' : payLater ? 'Place order, pay later' : 'Pay'} {price ? lkr(price.total) : ''} (F2)
            </Button>
            {orderType === 'GUEST' && !stay && cart.lines.length > 0 && (
              <Text size="sm" c="dimmed">
                Choose the room to charge first.
              </Text>
            )}
            {lastSale && <LastSale order={lastSale} />}
          </Stack>
        </Card>
      </div>

      <ConfirmModal
        opened={clearOpen}
        title="Clear the order?"
        confirmLabel="Clear order"
        onClose={clearDlg.close}
        onConfirm={() => {
          dispatch({ type: 'clear' });
          clearDlg.close();
          searchRef.current?.focus();
        }}
      >
        Every line of this order is removed. Undo brings them back.
      </ConfirmModal>

      {splitOpen && (
        <SplitDialog
          lines={cart.lines}
          priceOf={priceOf}
          onClose={splitDlg.close}
          onSplit={(parts) => {
            dispatch({ type: 'load', lines: parts[0]! });
            setSplitQueue(parts.slice(1));
            setSplitTotal(parts.length);
            splitDlg.close();
          }}
        />
      )}

      {payOpen && price && s && (
        <PayDialog
          price={price}
          mayComp={mayComp}
          orderType={orderType}
          payLater={orderType === 'WALK_IN' && payLater}
          stay={stay}
          onClose={closePay}
          buildBody={(m) => {
            const comp = m.method === 'COMP';
            const guest = orderType === 'GUEST';
            const later = guest || payLater;
            const body: CreateOrderBody = {
              order_type: orderType,
              reservation_id: guest ? stay!.id : null,
              guest_name: guest ? (stay?.guest?.name ?? '') : walkInName(),
              pay_later: comp ? false : later,
              payment_method: comp ? 'COMPLIMENTARY' : guest ? 'ROOM_CHARGE' : payLater ? '' : m.method,
              discount_total: price.discountTotal,
              charge_total: price.chargeTotal,
              tax_amount: price.tax,
              tender_amount: !comp && !later && m.method === 'CASH' ? m.tender : !comp && !later ? price.total : 0,
              change_amount: !comp && !later && m.method === 'CASH' ? (changeFor(price.total, m.tender) ?? 0) : 0,
              is_complimentary: comp,
              comp_reason: comp ? m.reason : undefined,
              comp_override: comp ? m.override : undefined,
              applied_charges: comp
                ? []
                : price.charges.map((c) => ({
                    charge_config_id: c.charge.id,
                    name: c.charge.name,
                    charge_type: c.charge.charge_type,
                    amount_type: c.charge.amount_type,
                    rate: Number(c.charge.amount),
                    amount: c.amount,
                  })),
              items: cart.lines.map((l) => ({ menu_item_id: l.item.id, quantity: l.quantity, is_package: l.isPackage, notes: l.notes.trim() })),
            };
            return body;
          }}
          onAnswered={startPrints}
          onPlaced={afterOrder}
        />
      )}
    </Stack>
  );
}

function chargeLabel(c: ChargeConfig): string {
  const v = c.amount_type === 'PERCENTAGE' ? `${Number(c.amount)}%` : lkr(c.amount);
  return `${c.name} (${c.charge_type === 'DISCOUNT' ? '−' : '+'}${v})`;
}

function CategoryTab({ label, active, onClick }: { label: string; active: boolean; onClick: () => void }) {
  return (
    <Button role="tab" aria-selected={active} variant={active ? 'filled' : 'default'} size="md" onClick={onClick} miw={64} h={44}>
      {label}
    </Button>
  );
}

/** The dish tiles; redrawn only when the list shown changes, not on every change to the order. */
const ItemGrid = memo(function ItemGrid({ items, onAdd }: { items: MenuItem[]; onAdd: (i: MenuItem) => void }) {
  return (
    <div className="pos-grid" data-testid="pos-grid">
      {items.map((i) => (
        <ItemTile key={i.id} item={i} onAdd={onAdd} />
      ))}
    </div>
  );
});

const ItemTile = memo(function ItemTile({ item, onAdd }: { item: MenuItem; onAdd: (i: MenuItem) => void }) {
  const short = item.is_available === false;
  return (
    <UnstyledButton className="pos-tile" data-unavailable={short || undefined} onClick={() => onAdd(item)} data-testid={`tile-${item.code}`}>
      <Text fw={600} lh={1.2} lineClamp={2}>
        {item.name}
      </Text>
      <Text size="sm" c="dark.6" truncate="end">
        {item.code}
      </Text>
      <Text fw={700} mt="auto" ta="right" style={{ fontVariantNumeric: 'tabular-nums' }}>
        {money(item.price)}
      </Text>
      {short && (
        <Text size="xs" fw={600} c="orange.9">
          Low stock — can still be sold
        </Text>
      )}
    </UnstyledButton>
  );
});

function CartLines({ lines, dispatch }: { lines: CartLine[]; dispatch: (a: Parameters<typeof cartReducer>[1]) => void }) {
  const [noteOpen, setNoteOpen] = useState<number | null>(null);
  if (!lines.length) {
    return (
      <Text c="dimmed" ta="center" py="md" data-testid="cart-empty">
        Tap a dish to add it.
      </Text>
    );
  }
  return (
    <div className="pos-lines">
      <Stack gap={6} data-testid="cart">
        {lines.map((l) => (
          <div key={l.key} className="pos-line" data-testid={`line-${l.item.code}`}>
            <Group justify="space-between" wrap="nowrap" gap={4}>
              <Text fw={600} lineClamp={2} style={{ flex: 1 }}>
                {l.item.name}
                {l.isPackage && (
                  <Badge ml={6} size="sm" variant="light" color="grape">
                    Package
                  </Badge>
                )}
              </Text>
              <Text fw={600} style={{ fontVariantNumeric: 'tabular-nums' }} data-testid="line-amount">
                {money(l.isPackage ? 0 : (toCents(l.item.price) * l.quantity) / 100)}
              </Text>
              <ActionIcon size={44} variant="subtle" color="red" aria-label={`Remove ${l.item.name}`} onClick={() => dispatch({ type: 'remove', key: l.key })}>
                <IconX size={18} />
              </ActionIcon>
            </Group>
            <Group gap={4} wrap="nowrap" mt={4}>
              <ActionIcon size={44} variant="default" aria-label={`One less ${l.item.name}`} onClick={() => dispatch({ type: 'step', key: l.key, by: -1 })}>
                <IconMinus size={18} />
              </ActionIcon>
              <QuantityInput line={l} onChange={(q) => dispatch({ type: 'quantity', key: l.key, quantity: q })} />
              <ActionIcon size={44} variant="default" aria-label={`One more ${l.item.name}`} onClick={() => dispatch({ type: 'step', key: l.key, by: 1 })}>
                <IconPlus size={18} />
              </ActionIcon>
              <ActionIcon
                size={44}
                variant={l.notes ? 'light' : 'default'}
                aria-label={`Kitchen note for ${l.item.name}`}
                aria-expanded={noteOpen === l.key}
                onClick={() => setNoteOpen(noteOpen === l.key ? null : l.key)}
              >
                <IconNote size={18} />
              </ActionIcon>
              <Button
                variant={l.isPackage ? 'light' : 'default'}
                color={l.isPackage ? 'grape' : undefined}
                aria-pressed={l.isPackage}
                aria-label={`Package: ${l.item.name}`}
                onClick={() => dispatch({ type: 'package', key: l.key, isPackage: !l.isPackage })}
                px="sm"
              >
                Package
              </Button>
            </Group>
            {(noteOpen === l.key || l.notes) && (
              <TextInput
                mt={4}
                size="md"
                placeholder="e.g. no chilli"
                aria-label={`Note for the kitchen: ${l.item.name}`}
                value={l.notes}
                maxLength={200}
                autoFocus={noteOpen === l.key}
                onChange={(e) => dispatch({ type: 'notes', key: l.key, notes: e.currentTarget.value })}
              />
            )}
          </div>
        ))}
      </Stack>
    </div>
  );
}

/** The quantity as typed; a value that is not a positive number is put back on leaving the field. */
function QuantityInput({ line, onChange }: { line: CartLine; onChange: (q: number) => void }) {
  const [text, setText] = useState(String(line.quantity));
  const [editing, setEditing] = useState(false);
  const shown = editing ? text : String(line.quantity);
  return (
    <TextInput
      w={56}
      size="md"
      inputMode="decimal"
      aria-label={`Quantity of ${line.item.name}`}
      value={shown}
      onFocus={() => {
        setText(String(line.quantity));
        setEditing(true);
      }}
      onChange={(e) => {
        setText(e.currentTarget.value);
        const q = parseAmount(e.currentTarget.value);
        if (Number.isFinite(q) && q > 0) onChange(q);
      }}
      onBlur={() => setEditing(false)}
      styles={{ input: { textAlign: 'center' } }}
    />
  );
}

function Totals({ price, taxRate }: { price: OrderPrice; taxRate: number }) {
  const row = (label: string, value: string, testId: string, strong = false) => (
    <Group justify="space-between" key={testId}>
      <Text fw={strong ? 700 : 400} size={strong ? 'lg' : 'sm'}>
        {label}
      </Text>
      <Text fw={strong ? 700 : 500} size={strong ? 'lg' : 'sm'} data-testid={testId} style={{ fontVariantNumeric: 'tabular-nums' }}>
        {value}
      </Text>
    </Group>
  );
  return (
    <Stack gap={2} data-testid="totals" aria-live="polite">
      {row('Subtotal', money(price.subtotal), 'total-subtotal')}
      {price.promoDiscount > 0 && row('Promo Discount', `−${money(price.promoDiscount)}`, 'total-promo')}
      {price.charges.map((c) =>
        row(c.charge.name, `${c.charge.charge_type === 'DISCOUNT' ? '−' : '+'}${money(c.amount)}`, `total-charge-${c.charge.name}`),
      )}
      {price.tax > 0 && row(`Tax (${taxRate}%)`, money(price.tax), 'total-tax')}
      {row('Total', lkr(price.total), 'total-grand', true)}
    </Stack>
  );
}

function LastSale({ order }: { order: POSOrder }) {
  return (
    <Alert color="teal" variant="light" data-testid="last-sale" title={`Order ${order.order_number} placed`}>
      <Text size="sm">
        {order.is_complimentary
          ? 'Complimentary.'
          : order.order_type === 'GUEST'
            ? `${lkr(order.grand_total)} charged to the guest's bill.`
            : order.pay_later
              ? `${lkr(order.grand_total)} to be paid later.`
              : `${lkr(order.grand_total)} paid by ${METHOD_LABELS[order.payment_method] ?? order.payment_method}.`}
        {order.payment_method === 'CASH' && !order.pay_later && (
          <>
            {' '}
            Change: <strong data-testid="last-change">{lkr(order.change_amount)}</strong>
          </>
        )}
      </Text>
    </Alert>
  );
}

interface PayChoice {
  method: Method;
  tender: number;
  reason: string;
  override: boolean;
}

function PayDialog({
  price,
  mayComp,
  orderType,
  payLater,
  stay,
  onClose,
  buildBody,
  onAnswered,
  onPlaced,
}: {
  price: OrderPrice;
  mayComp: boolean;
  orderType: 'WALK_IN' | 'GUEST';
  payLater: boolean;
  stay: Reservation | null;
  onClose: () => void;
  buildBody: (m: PayChoice) => CreateOrderBody;
  /** Told as soon as the order is answered, before the screen changes; the screen waits for it. Never rejects. */
  onAnswered: (o: POSOrder) => Promise<void>;
  onPlaced: (o: POSOrder) => void;
}) {
  const guest = orderType === 'GUEST';
  const [method, setMethod] = useState<Method>(guest ? 'CARD' : 'CASH');
  const [tenderText, setTenderText] = useState('');
  const [reason, setReason] = useState('');
  const [override, setOverride] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const comp = method === 'COMP';
  const tender = tenderText.trim() === '' ? price.total : parseAmount(tenderText);
  const change = changeFor(price.total, tender);
  const mealPlan = guest && ['BB', 'HB', 'FB'].includes((stay?.booking_type ?? '').toUpperCase());
  const place = useMutation({
    mutationFn: async (body: CreateOrderBody) => {
      const order = await pos.createOrder(body);
      await onAnswered(order);
      return order;
    },
    onSuccess: onPlaced,
  });

  const submit = () => {
    setProblem(null);
    if (!comp && price.total < 0) return setProblem('The discounts are larger than the order. Untick a discount first.');
    if (comp && !reason.trim()) return setProblem('Give the reason for the complimentary order.');
    if (comp && !mealPlan && !override) return setProblem('Complimentary orders are for guests on a meal plan (BB, HB or FB). For a house or owner meal, tick the override.');
    if (!comp && !guest && !payLater && method === 'CASH' && change === null) return setProblem('The cash tendered does not cover the total.');
    place.mutate(buildBody({ method, tender: Number.isFinite(tender) ? tender : 0, reason: reason.trim(), override }));
  };

  const methods: Array<{ value: Method; label: string }> = guest || payLater ? [] : METHODS.map((m) => ({ value: m, label: METHOD_LABELS[m]! }));
  if (mayComp) methods.push({ value: 'COMP', label: 'Complimentary' });
  const title = guest ? 'Charge to room' : payLater ? 'Pay later' : 'Payment';
  const confirm = comp ? 'Place complimentary order' : guest ? 'Charge to room' : payLater ? 'Place order' : 'Confirm payment';

  return (
    <Modal opened onClose={onClose} title={title} centered size="lg" className="pos-screen" transitionProps={{ duration: 0 }} closeButtonProps={TOUCH_CLOSE}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <Stack>
          <Group justify="space-between">
            <Text size="lg">Total</Text>
            <Text size="xl" fw={700} data-testid="pay-total">
              {comp ? lkr(0) : lkr(price.total)}
            </Text>
          </Group>
          {guest && stay && (
            <Text size="sm" data-testid="pay-room">
              To the bill of {stayLabel(stay)}
            </Text>
          )}
          {(guest || payLater) && (
            <SegmentedControl
              value={comp ? 'COMP' : 'ON'}
              onChange={(v) => setMethod(v === 'COMP' ? 'COMP' : 'CARD')}
              data={[{ value: 'ON', label: guest ? 'Charge to the bill' : 'Pay later' }, ...(mayComp ? [{ value: 'COMP', label: 'Complimentary' }] : [])]}
              aria-label="How the order is settled"
              size="md"
            />
          )}
          {!guest && !payLater && (
            <div role="radiogroup" aria-label="Payment method">
              <SimpleGrid cols={{ base: 2, xs: 3 }} spacing={6}>
                {methods.map((m) => (
                  <Button
                    key={m.value}
                    role="radio"
                    aria-checked={method === m.value}
                    variant={method === m.value ? 'filled' : 'default'}
                    size="md"
                    h={48}
                    onClick={() => setMethod(m.value as Method)}
                  >
                    {m.label}
                  </Button>
                ))}
              </SimpleGrid>
            </div>
          )}
          {method === 'CASH' && !guest && !payLater && (
            <Stack gap="xs">
              <TextInput
                label="Cash tendered"
                placeholder={money(price.total)}
                value={tenderText}
                onChange={(e) => setTenderText(e.currentTarget.value)}
                inputMode="decimal"
                size="lg"
                data-autofocus
              />
              <Group gap={6}>
                {quickTenders(price.total).map((q) => (
                  <Button key={q} variant="light" size="md" onClick={() => setTenderText(String(q))}>
                    {money(q)}
                  </Button>
                ))}
              </Group>
              <Group justify="space-between">
                <Text size="lg">Change</Text>
                <Text size="xl" fw={700} data-testid="pay-change" c={change === null ? 'red.8' : undefined}>
                  {change === null ? 'Not enough' : lkr(change)}
                </Text>
              </Group>
            </Stack>
          )}
          {comp && (
            <Stack gap="xs">
              <Textarea label="Reason" withAsterisk value={reason} onChange={(e) => setReason(e.currentTarget.value)} maxLength={200} autosize minRows={2} data-autofocus />
              <Text size="sm" c="dark.6">
                {mealPlan
                  ? `This guest is on a meal plan (${stay?.booking_type}): the meal can be complimentary.`
                  : 'Complimentary orders are for guests on a meal plan (BB, HB or FB). A house or owner meal needs the override.'}
              </Text>
              {!mealPlan && <Checkbox size="md" label="House or owner meal (override the meal-plan rule)" checked={override} onChange={(e) => setOverride(e.currentTarget.checked)} />}
            </Stack>
          )}
          <FormError error={problem ?? (place.error ? orderErrorText(place.error) : null)} />
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose} size="md">
              Back
            </Button>
            <Button type="submit" size="md" loading={place.isPending} data-autofocus={method !== 'CASH' && !comp ? true : undefined}>
              {confirm}
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}

const BILLS = ['1', '2', '3', '4'];

/** A dialog's close button as large as a fingertip. */
const TOUCH_CLOSE = { size: 44, 'aria-label': 'Close dialog' } as const;

/** How a line is shared out: whole to one bill, or by quantity (bill 1 keeps what the others do not take). */
interface LineShare {
  bill: number;
  divided: boolean;
  /** The quantities typed for bills 2 to 4. */
  others: string[];
}

function sharesOf(line: CartLine, s: LineShare): number[] {
  if (!s.divided) return BILLS.map((_, b) => (b === s.bill ? line.quantity : 0));
  const others = s.others.map((t) => (t.trim() === '' ? 0 : parseAmount(t)));
  const rest = Math.round((line.quantity - others.reduce((a, b) => a + (Number.isFinite(b) ? b : 0), 0)) * 1000) / 1000;
  // Bill 1 never goes below 0: too much on the others reads as "more than ordered".
  return [Math.max(0, rest), ...others];
}

/**
 * Moves each line, or part of its quantity, to one of up to four bills; each
 * bill becomes its own order, paid on its own, priced as the terminal prices.
 */
function SplitDialog({
  lines,
  priceOf,
  onClose,
  onSplit,
}: {
  lines: CartLine[];
  priceOf: (lines: CartLine[]) => OrderPrice | null;
  onClose: () => void;
  onSplit: (parts: CartLine[][]) => void;
}) {
  const [shares, setShares] = useState<LineShare[]>(() => lines.map(() => ({ bill: 0, divided: false, others: ['', '', ''] })));
  const result = splitQuantities(
    lines,
    lines.map((l, i) => sharesOf(l, shares[i]!)),
  );
  const set = (i: number, change: Partial<LineShare>) => setShares(shares.map((x, j) => (j === i ? { ...x, ...change } : x)));
  return (
    <Modal opened onClose={onClose} title="Split the bill" centered size="lg" className="pos-screen" closeButtonProps={TOUCH_CLOSE}>
      <Stack>
        <Text size="sm">
          Choose the bill of each line, or share a line&apos;s quantity between bills. Each bill becomes an order of its own, paid by its own method, one after the
          other.
        </Text>
        {lines.map((l, i) => {
          const sh = shares[i]!;
          const problem = result.problem?.line === i ? result.problem.text : null;
          return (
            <Stack key={l.key} gap={6} className="pos-split-line" data-testid={`split-${l.item.code}`}>
              <Group justify="space-between" wrap="nowrap">
                <Text style={{ flex: 1 }}>
                  {l.quantity} × {l.item.name}
                </Text>
                {!sh.divided && (
                  <SegmentedControl
                    aria-label={`Bill for ${l.item.name}`}
                    value={String(sh.bill + 1)}
                    onChange={(v) => set(i, { bill: Number(v) - 1 })}
                    data={BILLS}
                    size="md"
                    styles={{ label: { minHeight: 44, minWidth: 44, display: 'flex', alignItems: 'center', justifyContent: 'center' } }}
                  />
                )}
                {l.quantity > 1 && (
                  <Button variant={sh.divided ? 'light' : 'default'} size="md" aria-pressed={sh.divided} onClick={() => set(i, { divided: !sh.divided, others: ['', '', ''] })}>
                    {sh.divided ? 'Whole line' : 'Share'}
                  </Button>
                )}
              </Group>
              {sh.divided && (
                <Group gap="xs" wrap="nowrap" align="flex-end">
                  <Stack gap={2} w={72}>
                    <Text size="sm" fw={700}>
                      Bill 1
                    </Text>
                    <Text fw={700} h={44} lh="44px" ta="center" data-testid="split-rest" aria-label={`Bill 1 takes of ${l.item.name}`}>
                      {sharesOf(l, sh)[0]}
                    </Text>
                  </Stack>
                  {sh.others.map((t, k) => (
                    <TextInput
                      key={k}
                      w={72}
                      size="md"
                      label={`Bill ${k + 2}`}
                      aria-label={`${l.item.name} on bill ${k + 2}`}
                      inputMode="decimal"
                      value={t}
                      onChange={(e) => {
                        const v = e.currentTarget.value;
                        set(i, { others: sh.others.map((x, j) => (j === k ? v : x)) });
                      }}
                      styles={{ input: { textAlign: 'center', minHeight: 44 } }}
                    />
                  ))}
                </Group>
              )}
              {problem && (
                <Text size="sm" c="red.9" role="alert">
                  {l.item.name}: {problem}
                </Text>
              )}
            </Stack>
          );
        })}
        {result.parts && result.parts.length > 1 && (
          <Group gap="md" data-testid="split-totals">
            {result.parts.map((p, b) => {
              const price = priceOf(p);
              return (
                <Text key={b} size="sm">
                  Bill {b + 1}: <strong>{price ? lkr(price.total) : '—'}</strong>
                </Text>
              );
            })}
          </Group>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose} size="md">
            Back
          </Button>
          <Button size="md" disabled={!result.parts || result.parts.length < 2} onClick={() => result.parts && onSplit(result.parts)}>
            Split into {result.parts?.length ?? 0} bills
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
