// The stores' controls: requisitions between locations (raise, approve,
// fulfil with the requested amounts prefilled), stock adjustments (the direct
// one and tickets with their review), and replenishment suggestions that turn
// into a purchase order.

import { Alert, Anchor, Button, Card, Checkbox, Group, Modal, NativeSelect, SimpleGrid, Stack, Table, Text, Textarea } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconAlertCircle, IconPlus, IconShoppingCart, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { ApiError, messageOf } from '../../api/client';
import { FilterCard, FormActions, ListFrame, PrevNext, SectionTabs, StatusBadge, statusLabel } from '../../components/common';
import { ConfirmModal } from '../../components/ConfirmModal';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { useReturnFocus } from '../../components/returnFocus';
import { instantText } from '../../lib/stay';
import { useHotelZone } from '../settings/hotelZone';
import { MOVEMENT_TYPES, REASONS, REQ_STATUSES, TICKET_STATUSES, inventory, type Ticket } from './api';
import { prefillFromSuggestions, qty, roundTo, signedQty } from './logic';
import { DecimalField, Fig, ItemSelect, R, REQ_COLORS, STORES_TABS, TICKET_COLORS, locationOptions, num, useLocations, useStoresCan } from './shared';

const PAGE = 25;

// ---------------------------------------------------------------- requisitions

export function RequisitionsPage() {
  const can = useStoresCan();
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader
        title="Stores"
        subtitle="Requisitions: stock asked for from one location to another."
        action={
          can.requisitions && (
            <Button component={Link} to="/dashboard/inventory/requisitions/new" leftSection={<IconPlus size={18} />}>
              New requisition
            </Button>
          )
        }
      />
      <SectionTabs tabs={STORES_TABS} />
      <RequisitionList />
    </Stack>
  );
}

export function RequisitionList({ locationId }: { locationId?: string }) {
  const zone = useHotelZone();
  const [status, setStatus] = useState('');
  const [location, setLocation] = useState('');
  const [page, setPage] = useState(1);
  const locations = useLocations(true);
  const loc = locationId ?? location;
  const list = useQuery({
    queryKey: ['inv-reqs', status, loc, page],
    queryFn: () => inventory.requisitions({ status, location_id: loc, limit: PAGE + 1, offset: (page - 1) * PAGE }),
    placeholderData: (prev) => prev,
  });
  const rows = (list.data?.requisitions ?? []).slice(0, PAGE);
  return (
    <FilterCard
      filters={
        <>
          <NativeSelect
            label="Status"
            value={status}
            onChange={(e) => (setStatus(e.currentTarget.value), setPage(1))}
            data={[{ value: '', label: 'Every status' }, ...REQ_STATUSES.map((s) => ({ value: s, label: statusLabel(s) }))]}
            w={180}
          />
          {!locationId && (
            <NativeSelect
              label="Location"
              value={location}
              onChange={(e) => (setLocation(e.currentTarget.value), setPage(1))}
              data={[{ value: '', label: 'Every location' }, ...locationOptions(locations.data?.locations)]}
              w={200}
            />
          )}
        </>
      }
    >
      <ListFrame query={list} empty={rows.length === 0} emptyText="No requisitions.">
        <ListTable minWidth={760} headers={[{ label: 'Requisition' }, { label: 'From' }, { label: 'To' }, { label: 'Lines', align: 'right' }, { label: 'Raised' }, { label: 'Status' }]}>
          {rows.map((r) => (
            <Table.Tr key={r.id} data-testid={`req-row-${r.requisition_no}`}>
              <Table.Td>
                <Anchor component={Link} to={`/dashboard/inventory/requisitions/${r.id}`} fw={600}>
                  {r.requisition_no}
                </Anchor>
              </Table.Td>
              <Table.Td>{r.from_location?.code ?? '—'}</Table.Td>
              <Table.Td>{r.to_location?.code ?? '—'}</Table.Td>
              <Table.Td {...R}>{r.lines.length}</Table.Td>
              <Table.Td style={{ whiteSpace: 'nowrap' }}>{instantText(r.created_at, zone)}</Table.Td>
              <Table.Td>
                <StatusBadge status={r.status} colors={REQ_COLORS} />
              </Table.Td>
            </Table.Tr>
          ))}
        </ListTable>
        <PrevNext page={page} more={(list.data?.requisitions.length ?? 0) > PAGE} onChange={setPage} />
      </ListFrame>
    </FilterCard>
  );
}

interface ReqDraft {
  key: number;
  item_id: string;
  qty: string;
}
let reqKey = 0;

export function NewRequisitionPage() {
  const navigate = useNavigate();
  const locations = useLocations();
  const qc = useQueryClient();
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [notes, setNotes] = useState('');
  const [lines, setLines] = useState<ReqDraft[]>([{ key: ++reqKey, item_id: '', qty: '' }]);
  const [tried, setTried] = useState(false);
  const errors = lines.map((l) => (!l.item_id ? 'Choose an item' : !(num(l.qty) > 0) ? 'Enter a quantity above 0' : null));
  const same = from !== '' && from === to;
  const create = useMutation({
    mutationFn: () =>
      inventory.createRequisition({ from_location_id: from, to_location_id: to, notes: notes.trim(), lines: lines.map((l) => ({ item_id: l.item_id, requested_qty: roundTo(num(l.qty), 3) })) }),
    onSuccess: (r) => {
      void qc.invalidateQueries({ queryKey: ['inv-reqs'] });
      notifications.show({ color: 'teal', message: `${r.requisition_no} raised` });
      navigate(`/dashboard/inventory/requisitions/${r.id}`);
    },
  });
  const opts = [{ value: '', label: 'Choose…' }, ...locationOptions(locations.data?.locations)];
  return (
    <Stack gap="lg" maw={900}>
      <PageHeader title="New requisition" subtitle="Ask for stock to move from one location to another." />
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (!from || !to || same || errors.some((x) => x)) return;
          create.mutate();
        }}
      >
        <Card withBorder padding="sm">
          <Stack>
            <SimpleGrid cols={{ base: 1, sm: 2 }}>
              <NativeSelect label="From (gives)" value={from} onChange={(e) => setFrom(e.currentTarget.value)} data={opts} error={tried && !from ? 'Choose the giving location' : null} />
              <NativeSelect
                label="To (receives)"
                value={to}
                onChange={(e) => setTo(e.currentTarget.value)}
                data={opts}
                error={tried && !to ? 'Choose the receiving location' : same ? 'From and to must be different' : null}
              />
            </SimpleGrid>
            {lines.map((l, i) => (
              <Group key={l.key} align="flex-start" wrap="nowrap">
                <div style={{ flex: 1 }}>
                  <ItemSelect aria-label={`Item of line ${i + 1}`} value={l.item_id} onChange={(id) => setLines((ls) => ls.map((x) => (x.key === l.key ? { ...x, item_id: id } : x)))} error={tried && !l.item_id ? 'Choose an item' : null} />
                </div>
                <DecimalField
                  aria-label={`Quantity of line ${i + 1}`}
                  placeholder="Quantity"
                  value={l.qty}
                  onChange={(v) => setLines((ls) => ls.map((x) => (x.key === l.key ? { ...x, qty: v } : x)))}
                  w={130}
                  error={tried && l.item_id && errors[i] ? errors[i] : null}
                />
                <Button variant="subtle" color="red" aria-label={`Remove line ${i + 1}`} disabled={lines.length === 1} onClick={() => setLines((ls) => ls.filter((x) => x.key !== l.key))}>
                  <IconTrash size={16} />
                </Button>
              </Group>
            ))}
            <Group>
              <Button variant="default" leftSection={<IconPlus size={16} />} onClick={() => setLines((ls) => [...ls, { key: ++reqKey, item_id: '', qty: '' }])}>
                Add line
              </Button>
            </Group>
            <Textarea label="Notes" value={notes} onChange={(e) => setNotes(e.currentTarget.value)} autosize minRows={2} />
            <FormError error={create.error ? messageOf(create.error) : null} />
            <FormActions onCancel={() => navigate(-1)} label="Raise requisition" loading={create.isPending} />
          </Stack>
        </Card>
      </form>
    </Stack>
  );
}

export function RequisitionDetailPage() {
  const { id = '' } = useParams();
  const can = useStoresCan();
  const zone = useHotelZone();
  const qc = useQueryClient();
  const req = useQuery({ queryKey: ['inv-req', id], queryFn: () => inventory.requisition(id) });
  const r = req.data;
  const [qtys, setQtys] = useState<Record<string, string>>({});
  const [tried, setTried] = useState(false);
  const [confirm, setConfirm] = useState<'approve' | 'reject' | null>(null);
  const focus = useReturnFocus();
  const refresh = () => {
    void qc.invalidateQueries({ queryKey: ['inv-req', id] });
    void qc.invalidateQueries({ queryKey: ['inv-reqs'] });
    void qc.invalidateQueries({ queryKey: ['inv-loc-items'] });
    void qc.invalidateQueries({ queryKey: ['inv-loc-moves'] });
  };
  const decide = useMutation({
    mutationFn: (what: 'approve' | 'reject') => (what === 'approve' ? inventory.approveRequisition(id) : inventory.rejectRequisition(id)),
    onSuccess: (_, what) => {
      refresh();
      notifications.show({ color: 'teal', message: what === 'approve' ? 'Requisition approved' : 'Requisition rejected' });
      setConfirm(null);
      focus.restore();
    },
  });
  const fulfillable = r?.status === 'APPROVED' && can.requisitions;
  const valueOf = (lineId: string, requested: number) => qtys[lineId] ?? String(requested);
  const lineError = (lineId: string, requested: number) => {
    const t = valueOf(lineId, requested);
    if (t.trim() === '' || num(t) === 0) return null;
    if (!(num(t) > 0)) return 'Enter a quantity above 0';
    if (num(t) > requested + 0.0001) return `At most ${qty(requested)} was asked for`;
    return null;
  };
  const fulfil = useMutation({
    mutationFn: () =>
      inventory.fulfilRequisition(
        id,
        r!.lines.filter((l) => num(valueOf(l.id, l.requested_qty)) > 0).map((l) => ({ line_id: l.id, fulfilled_qty: roundTo(num(valueOf(l.id, l.requested_qty)), 3) })),
      ),
    onSuccess: () => {
      refresh();
      notifications.show({ color: 'teal', message: 'Stock handed over' });
    },
  });
  const shortage = fulfil.error instanceof ApiError && fulfil.error.status === 409;
  return (
    <Stack gap="lg" maw={1100}>
      <ListFrame query={req} empty={false} emptyText="">
        {r && (
          <>
            <PageHeader
              title={`Requisition ${r.requisition_no}`}
              subtitle={`${r.from_location?.code ?? '?'} → ${r.to_location?.code ?? '?'} · raised ${instantText(r.created_at, zone)}`}
              action={
                r.status === 'PENDING' &&
                can.approveRequisitions && (
                  <Group gap="xs">
                    <Button variant="default" onClick={() => (focus.remember(), setConfirm('reject'))}>
                      Reject
                    </Button>
                    <Button onClick={() => (focus.remember(), setConfirm('approve'))}>Approve</Button>
                  </Group>
                )
              }
            />
            <Group>
              <StatusBadge status={r.status} colors={REQ_COLORS} testId="req-status" />
              {r.notes && <Text size="sm">{r.notes}</Text>}
            </Group>
            <Card withBorder padding="sm">
              <form
                onSubmit={(e) => {
                  e.preventDefault();
                  setTried(true);
                  if (r.lines.some((l) => lineError(l.id, l.requested_qty))) return;
                  if (!r.lines.some((l) => num(valueOf(l.id, l.requested_qty)) > 0)) return;
                  fulfil.mutate();
                }}
              >
                <Stack>
                  <ListTable
                    minWidth={620}
                    headers={[{ label: 'Item' }, { label: 'Requested', align: 'right' }, { label: fulfillable ? 'Hand over' : 'Handed over', align: 'right' }]}
                  >
                    {r.lines.map((l) => (
                      <Table.Tr key={l.id}>
                        <Table.Td>
                          {l.item?.name ?? l.item_id}{' '}
                          <Text span size="xs" c="dimmed">
                            {l.item?.unit_type}
                          </Text>
                        </Table.Td>
                        <Table.Td {...R}>
                          <Fig>{qty(l.requested_qty)}</Fig>
                        </Table.Td>
                        <Table.Td {...R}>
                          {fulfillable ? (
                            <Group justify="flex-end">
                              <DecimalField
                                aria-label={`Hand over of ${l.item?.name ?? 'item'}`}
                                value={valueOf(l.id, l.requested_qty)}
                                onChange={(v) => setQtys((q) => ({ ...q, [l.id]: v }))}
                                w={120}
                                error={tried ? lineError(l.id, l.requested_qty) : null}
                              />
                            </Group>
                          ) : (
                            <Fig>{qty(l.fulfilled_qty)}</Fig>
                          )}
                        </Table.Td>
                      </Table.Tr>
                    ))}
                  </ListTable>
                  {shortage && (
                    <Alert color="red" icon={<IconAlertCircle size={18} />} role="alert" data-testid="req-shortage">
                      {messageOf(fulfil.error)}: the giving location does not hold these quantities. Lower the amounts or fill the stock first.
                    </Alert>
                  )}
                  <FormError error={fulfil.error && !shortage ? messageOf(fulfil.error) : null} />
                  {fulfillable && (
                    <Group justify="flex-end">
                      <Button type="submit" loading={fulfil.isPending}>
                        Fulfil requisition
                      </Button>
                    </Group>
                  )}
                </Stack>
              </form>
            </Card>
          </>
        )}
      </ListFrame>
      <ConfirmModal
        opened={confirm !== null}
        title={confirm === 'approve' ? 'Approve requisition' : 'Reject requisition'}
        confirmLabel={confirm === 'approve' ? 'Approve' : 'Reject'}
        onConfirm={() => confirm && decide.mutate(confirm)}
        onClose={() => {
          setConfirm(null);
          decide.reset();
          focus.restore();
        }}
        loading={decide.isPending}
        error={decide.error ? messageOf(decide.error) : null}
      >
        {confirm === 'approve' ? 'The stores can then hand the stock over.' : 'A rejected requisition cannot be reopened.'}
      </ConfirmModal>
    </Stack>
  );
}

// ---------------------------------------------------------------- adjustments

export function AdjustmentsPage() {
  const can = useStoresCan();
  const [mode, setMode] = useState<'ticket' | 'direct' | null>(null);
  const focus = useReturnFocus();
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader
        title="Stores"
        subtitle="Adjustment tickets and direct stock adjustments."
        action={
          can.adjust && (
            <Group gap="xs">
              <Button variant="default" onClick={() => (focus.remember(), setMode('direct'))}>
                Direct adjustment
              </Button>
              <Button leftSection={<IconPlus size={18} />} onClick={() => (focus.remember(), setMode('ticket'))}>
                New ticket
              </Button>
            </Group>
          )
        }
      />
      <SectionTabs tabs={STORES_TABS} />
      <TicketList />
      {mode && (
        <AdjustmentModal
          mode={mode}
          onClose={() => {
            setMode(null);
            focus.restore();
          }}
        />
      )}
    </Stack>
  );
}

export function TicketList({ locationId }: { locationId?: string }) {
  const zone = useHotelZone();
  const can = useStoresCan();
  const [status, setStatus] = useState('');
  const [location, setLocation] = useState('');
  const [page, setPage] = useState(1);
  const [reviewing, setReviewing] = useState<Ticket | null>(null);
  const focus = useReturnFocus();
  const locations = useLocations(true);
  const loc = locationId ?? location;
  const list = useQuery({
    queryKey: ['inv-tickets', status, loc, page],
    queryFn: () => inventory.tickets({ status, location_id: loc, limit: PAGE + 1, offset: (page - 1) * PAGE }),
    placeholderData: (prev) => prev,
  });
  const rows = (list.data?.tickets ?? []).slice(0, PAGE);
  const code = (lid: string | null) => (lid ? (locations.data?.locations.find((l) => l.id === lid)?.code ?? '—') : 'Not placed');
  return (
    <FilterCard
      filters={
        <>
          <NativeSelect
            label="Status"
            value={status}
            onChange={(e) => (setStatus(e.currentTarget.value), setPage(1))}
            data={[{ value: '', label: 'Every status' }, ...TICKET_STATUSES.map((s) => ({ value: s, label: statusLabel(s) }))]}
            w={180}
          />
          {!locationId && (
            <NativeSelect
              label="Location"
              value={location}
              onChange={(e) => (setLocation(e.currentTarget.value), setPage(1))}
              data={[{ value: '', label: 'Every location' }, ...locationOptions(locations.data?.locations)]}
              w={200}
            />
          )}
        </>
      }
    >
      <ListFrame query={list} empty={rows.length === 0} emptyText="No adjustment tickets.">
        <ListTable
          minWidth={locationId ? 820 : 940}
          headers={[
            { label: 'Raised' },
            { label: 'Item' },
            ...(locationId ? [] : [{ label: 'Location' }]),
            { label: 'Change', align: 'right' as const },
            { label: 'Status' },
            { label: 'Reason' },
            { label: 'By' },
            { label: '' },
          ]}
        >
          {rows.map((t) => (
            <Table.Tr key={t.id} data-testid={`ticket-row-${t.item_name}`}>
              <Table.Td style={{ whiteSpace: 'nowrap' }}>{instantText(t.created_at, zone)}</Table.Td>
              <Table.Td>
                {t.item_name}{' '}
                <Text span size="xs" c="dimmed">
                  {t.item_unit_type}
                </Text>
              </Table.Td>
              {!locationId && <Table.Td>{code(t.location_id)}</Table.Td>}
              <Table.Td {...R}>
                <Fig fw={600} c={t.quantity_change < 0 ? 'red.8' : 'teal.9'}>
                  {signedQty(t.quantity_change)}
                </Fig>
              </Table.Td>
              <Table.Td>
                <StatusBadge status={t.status} colors={TICKET_COLORS} />
              </Table.Td>
              <Table.Td>
                <Text size="sm">{statusLabel(t.reason)}</Text>
                {t.reason_note && (
                  <Text size="xs" c="dimmed">
                    {t.reason_note}
                  </Text>
                )}
              </Table.Td>
              <Table.Td>
                <Text size="sm">{t.requested_by_name}</Text>
                {t.approved_by_name && (
                  <Text size="xs" c="dimmed">
                    reviewed by {t.approved_by_name}
                    {t.approval_comment ? `: ${t.approval_comment}` : ''}
                  </Text>
                )}
              </Table.Td>
              <Table.Td>
                {can.approveTickets && t.status === 'PENDING' && (
                  <Button size="xs" variant="default" aria-label={`Review ticket for ${t.item_name}`} onClick={() => (focus.remember(), setReviewing(t))}>
                    Review
                  </Button>
                )}
              </Table.Td>
            </Table.Tr>
          ))}
        </ListTable>
        <PrevNext page={page} more={(list.data?.tickets.length ?? 0) > PAGE} onChange={setPage} />
      </ListFrame>
      {reviewing && (
        <ReviewModal
          ticket={reviewing}
          onClose={() => {
            setReviewing(null);
            focus.restore();
          }}
        />
      )}
    </FilterCard>
  );
}

function ReviewModal({ ticket, onClose }: { ticket: Ticket; onClose: () => void }) {
  const [comment, setComment] = useState('');
  const qc = useQueryClient();
  const review = useMutation({
    mutationFn: (approve: boolean) => inventory.reviewTicket(ticket.id, { approve, approval_comment: comment.trim() }),
    onSuccess: (t) => {
      void qc.invalidateQueries({ queryKey: ['inv-tickets'] });
      void qc.invalidateQueries({ queryKey: ['inv-loc-items'] });
      void qc.invalidateQueries({ queryKey: ['inv-items'] });
      notifications.show({ color: 'teal', message: t.status === 'APPLIED' ? 'Adjustment applied' : 'Ticket rejected' });
      onClose();
    },
  });
  return (
    <Modal opened onClose={onClose} title="Review adjustment ticket" centered>
      <Stack>
        <Text size="sm">
          {ticket.item_name}: <b>{signedQty(ticket.quantity_change)}</b> {ticket.item_unit_type}, {statusLabel(ticket.reason).toLowerCase()}
          {ticket.reason_note ? ` (${ticket.reason_note})` : ''}. Raised by {ticket.requested_by_name}.
        </Text>
        <Textarea label="Comment" value={comment} onChange={(e) => setComment(e.currentTarget.value)} autosize minRows={2} data-autofocus />
        <FormError error={review.error ? messageOf(review.error) : null} />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button color="red" variant="light" onClick={() => review.mutate(false)} loading={review.isPending && review.variables === false}>
            Reject
          </Button>
          <Button onClick={() => review.mutate(true)} loading={review.isPending && review.variables === true}>
            Apply adjustment
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

function AdjustmentModal({ mode, onClose, locationId }: { mode: 'ticket' | 'direct'; onClose: () => void; locationId?: string }) {
  const locations = useLocations();
  const qc = useQueryClient();
  const [item, setItem] = useState('');
  const [location, setLocation] = useState(locationId ?? '');
  const [change, setChange] = useState('');
  const [reason, setReason] = useState(mode === 'ticket' ? 'WASTE' : 'MANUAL_COUNT');
  const [unitCost, setUnitCost] = useState('');
  const [note, setNote] = useState('');
  const [tried, setTried] = useState(false);
  const q = num(change);
  const save = useMutation({
    mutationFn: (): Promise<unknown> =>
      mode === 'ticket'
        ? inventory.createTicket({ item_id: item, location_id: location || null, quantity_change: roundTo(q, 3), reason, reason_note: note.trim() })
        : inventory.adjust({ item_id: item, location_id: location || null, quantity_change: roundTo(q, 3), movement_type: reason, unit_cost: num(unitCost) || 0, remarks: note.trim() }),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['inv-tickets'] });
      void qc.invalidateQueries({ queryKey: ['inv-items'] });
      void qc.invalidateQueries({ queryKey: ['inv-loc-items'] });
      void qc.invalidateQueries({ queryKey: ['inv-loc-moves'] });
      notifications.show({ color: 'teal', message: mode === 'ticket' ? 'Ticket raised for approval' : 'Stock adjusted' });
      onClose();
    },
  });
  const qtyError = tried && (!Number.isFinite(q) || q === 0) ? 'Enter a change other than 0: negative takes stock out' : null;
  return (
    <Modal opened onClose={onClose} title={mode === 'ticket' ? 'New adjustment ticket' : 'Direct stock adjustment'} centered size="lg">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setTried(true);
          if (!item || !Number.isFinite(q) || q === 0) return;
          save.mutate();
        }}
      >
        <Stack>
          <Text size="sm" c="dimmed">
            {mode === 'ticket' ? 'The change is applied once an approver accepts it.' : 'The change is applied at once and written to the ledger.'}
          </Text>
          <ItemSelect label="Item" value={item} onChange={(id) => setItem(id)} error={tried && !item ? 'Choose an item' : null} autoFocus />
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <NativeSelect
              label="Location"
              value={location}
              onChange={(e) => setLocation(e.currentTarget.value)}
              data={[{ value: '', label: 'No location (item total only)' }, ...locationOptions(locations.data?.locations)]}
            />
            <DecimalField label="Change" description="Signed: −2 takes two out" value={change} onChange={setChange} error={qtyError} />
            <NativeSelect
              label={mode === 'ticket' ? 'Reason' : 'Movement type'}
              value={reason}
              onChange={(e) => setReason(e.currentTarget.value)}
              data={(mode === 'ticket' ? REASONS : MOVEMENT_TYPES).map((r) => ({ value: r, label: statusLabel(r) }))}
            />
            {mode === 'direct' && <DecimalField label="Unit cost" description="Moves the average when stock comes in" value={unitCost} onChange={setUnitCost} />}
          </SimpleGrid>
          <Textarea label={mode === 'ticket' ? 'Note' : 'Remarks'} value={note} onChange={(e) => setNote(e.currentTarget.value)} autosize minRows={2} maxLength={1000} />
          <FormError error={save.error ? messageOf(save.error) : null} />
          <FormActions onCancel={onClose} label={mode === 'ticket' ? 'Raise ticket' : 'Adjust stock'} loading={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

/** The buttons that open the adjustment forms for one location (on its page). */
export function LocationAdjustButtons({ locationId }: { locationId: string }) {
  const can = useStoresCan();
  const [mode, setMode] = useState<'ticket' | 'direct' | null>(null);
  const focus = useReturnFocus();
  if (!can.adjust) return null;
  return (
    <>
      <Group gap="xs">
        <Button variant="default" size="xs" onClick={() => (focus.remember(), setMode('direct'))}>
          Direct adjustment
        </Button>
        <Button size="xs" onClick={() => (focus.remember(), setMode('ticket'))}>
          New ticket
        </Button>
      </Group>
      {mode && <AdjustmentModal mode={mode} locationId={locationId} onClose={() => (setMode(null), focus.restore())} />}
    </>
  );
}

// ---------------------------------------------------------------- replenishment

export function ReplenishmentPage() {
  const can = useStoresCan();
  const navigate = useNavigate();
  const locations = useLocations();
  const [location, setLocation] = useState('');
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [problem, setProblem] = useState<string | null>(null);
  const list = useQuery({ queryKey: ['inv-suggestions', location], queryFn: () => inventory.suggestions(location) });
  const rows = list.data?.suggestions ?? [];
  const key = (r: { item_id: string; location_id: string }) => `${r.location_id}/${r.item_id}`;
  const toggle = (k: string) =>
    setChosen((s) => {
      const n = new Set(s);
      if (n.has(k)) n.delete(k);
      else n.add(k);
      return n;
    });
  const order = () => {
    const p = prefillFromSuggestions(rows.filter((r) => chosen.has(key(r))));
    if ('error' in p) return setProblem(p.error);
    navigate('/dashboard/inventory/purchase-orders/new', { state: { prefill: p } });
  };
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader
        title="Stores"
        subtitle="Items at or below their level, and how much brings them back up."
        action={
          can.purchasing && (
            <Button leftSection={<IconShoppingCart size={18} />} onClick={order} disabled={chosen.size === 0}>
              Create purchase order
            </Button>
          )
        }
      />
      <SectionTabs tabs={STORES_TABS} />
      {problem && (
        <Alert color="orange" withCloseButton onClose={() => setProblem(null)} role="alert">
          {problem}
        </Alert>
      )}
      <FilterCard
        filters={
          <NativeSelect
            label="Location"
            value={location}
            onChange={(e) => (setLocation(e.currentTarget.value), setChosen(new Set()))}
            data={[{ value: '', label: 'Every location' }, ...locationOptions(locations.data?.locations)]}
            w={220}
          />
        }
      >
        <ListFrame query={list} empty={rows.length === 0} emptyText="Nothing is at or below its level.">
          <ListTable
            minWidth={760}
            headers={[{ label: '', w: 40 }, { label: 'Location' }, { label: 'Item' }, { label: 'In stock', align: 'right' }, { label: 'Par', align: 'right' }, { label: 'Reorder', align: 'right' }, { label: 'Suggested', align: 'right' }]}
          >
            {rows.map((r) => (
              <Table.Tr key={key(r)} data-testid={`suggestion-${r.location_code}-${r.item_name}`}>
                <Table.Td>
                  <Checkbox aria-label={`Order ${r.item_name} for ${r.location_code}`} checked={chosen.has(key(r))} onChange={() => toggle(key(r))} />
                </Table.Td>
                <Table.Td>{r.location_code}</Table.Td>
                <Table.Td>{r.item_name}</Table.Td>
                <Table.Td {...R}>
                  <Fig c="red.8">{qty(r.current_stock)}</Fig>
                </Table.Td>
                <Table.Td {...R}>
                  <Fig>{qty(r.par_level)}</Fig>
                </Table.Td>
                <Table.Td {...R}>
                  <Fig>{qty(r.reorder_level)}</Fig>
                </Table.Td>
                <Table.Td {...R}>
                  <Fig fw={700}>{qty(r.suggested_qty)}</Fig>
                </Table.Td>
              </Table.Tr>
            ))}
          </ListTable>
        </ListFrame>
      </FilterCard>
    </Stack>
  );
}

