// Housekeeping: the task list with its filters, a new task for a room (with
// whom it is for and when it is due), and moving a task on: start, complete,
// reopen, cancel.

import { Button, Group, Modal, NativeSelect, Stack, Table, Text, TextInput, Textarea } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { IconPlus } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { messageOf } from '../../api/client';
import { USER_ADMIN_CODES, holdsAny } from '../../auth/access';
import { useSession } from '../../auth/session';
import { FilterCard, ListFrame, SectionTabs, StatusBadge, statusLabel } from '../../components/common';
import { DateField } from '../../components/DateField';
import { useReturnFocus } from '../../components/returnFocus';
import { FormError } from '../../components/FormError';
import { PageHeader } from '../../components/PageHeader';
import { ListTable } from '../../components/QueryState';
import { instantText } from '../../lib/stay';
import { useUsers } from '../identity/queries';
import { useHotelZone } from '../settings/hotelZone';
import { TASK_PRIORITIES, TASK_STATUSES, rooms, type HousekeepingTask } from './api';
import { useAllRooms, useTasks } from './queries';
import { PRIORITY_COLORS, ROOM_TABS, TASK_STATUS_COLORS } from './sections';

function useRoomNumbers(): Record<string, string> {
  const list = useAllRooms();
  return useMemo(() => Object.fromEntries((list.data?.rooms ?? []).map((r) => [r.id, r.room_number])), [list.data]);
}

/** Staff names for the assignee, when the caller may read the user list; numbers otherwise. */
function useStaffNames(): { names: Record<number, string>; options: Array<{ value: string; label: string }> } {
  const { permissions } = useSession();
  const users = useUsers(holdsAny(permissions, USER_ADMIN_CODES));
  return useMemo(() => {
    const list = users.data?.users ?? [];
    return {
      names: Object.fromEntries(list.map((u) => [u.id, u.name])),
      options: list.map((u) => ({ value: String(u.id), label: u.name })),
    };
  }, [users.data]);
}

function useTaskRefresh() {
  const qc = useQueryClient();
  return () => void qc.invalidateQueries({ queryKey: ['housekeeping'] });
}

/** The next steps a task offers, as buttons named with its room and title. */
const NEXT: Record<string, Array<{ to: string; label: string }>> = {
  OPEN: [
    { to: 'IN_PROGRESS', label: 'Start' },
    { to: 'COMPLETED', label: 'Complete' },
    { to: 'CANCELLED', label: 'Cancel' },
  ],
  IN_PROGRESS: [
    { to: 'COMPLETED', label: 'Complete' },
    { to: 'CANCELLED', label: 'Cancel' },
  ],
  COMPLETED: [{ to: 'OPEN', label: 'Reopen' }],
  CANCELLED: [{ to: 'OPEN', label: 'Reopen' }],
};

function TaskActions({ task, roomNumber }: { task: HousekeepingTask; roomNumber: string }) {
  const refresh = useTaskRefresh();
  const move = useMutation({
    mutationFn: (to: string) => rooms.setTaskStatus(task.id, { status: to, notes: task.notes }),
    onSuccess: (t) => {
      notifications.show({ color: 'teal', message: `${t.title}: ${statusLabel(t.status).toLowerCase()}.` });
      refresh();
    },
    onError: (err) => notifications.show({ color: 'red', message: messageOf(err) }),
  });
  return (
    <Group gap={4} wrap="nowrap" justify="flex-end">
      {(NEXT[task.status] ?? []).map((n) => (
        <Button
          key={n.to}
          size="xs"
          variant={n.to === 'COMPLETED' ? 'filled' : 'default'}
          loading={move.isPending && move.variables === n.to}
          onClick={() => move.mutate(n.to)}
          aria-label={`${n.label} ${task.title} in room ${roomNumber}`}
        >
          {n.label}
        </Button>
      ))}
    </Group>
  );
}

/** Tasks as rows: in a table on the housekeeping screen, as a plain list in a room's dialog. */
export function TaskRows({ tasks, compact = false }: { tasks: HousekeepingTask[]; compact?: boolean }) {
  const numbers = useRoomNumbers();
  const { names } = useStaffNames();
  const zone = useHotelZone();
  if (compact) {
    return (
      <Stack gap={6}>
        {tasks.map((t) => (
          <Group key={t.id} justify="space-between" wrap="nowrap" data-testid={`task-${t.title}`}>
            <div>
              <Text size="sm" fw={500}>
                {t.title}
              </Text>
              <Group gap={4}>
                <StatusBadge status={t.priority} colors={PRIORITY_COLORS} />
                <StatusBadge status={t.status} colors={TASK_STATUS_COLORS} />
              </Group>
            </div>
            <TaskActions task={t} roomNumber={numbers[t.room_id] ?? ''} />
          </Group>
        ))}
      </Stack>
    );
  }
  return (
    <ListTable minWidth={0} headers={[{ label: 'Room' }, { label: 'Task' }, { label: 'Priority' }, { label: 'Status' }, { label: 'For' }, { label: 'Due' }, { label: '' }]}>
      {tasks.map((t) => (
        <Table.Tr key={t.id} data-testid={`task-${t.title}`} data-status={t.status}>
          <Table.Td fw={600}>{numbers[t.room_id] ?? '—'}</Table.Td>
          <Table.Td>
            <Text size="sm" fw={500}>
              {t.title}
            </Text>
            {t.notes && (
              <Text size="xs" c="dimmed" lineClamp={2}>
                {t.notes}
              </Text>
            )}
          </Table.Td>
          <Table.Td miw={90}>
            <StatusBadge status={t.priority} colors={PRIORITY_COLORS} />
          </Table.Td>
          <Table.Td miw={110}>
            <StatusBadge status={t.status} colors={TASK_STATUS_COLORS} testId="task-status" />
            {t.completed_at && (
              <Text size="xs" c="dimmed">
                done {instantText(t.completed_at, zone)}
              </Text>
            )}
          </Table.Td>
          <Table.Td>{t.assigned_to ? (names[t.assigned_to] ?? `User ${t.assigned_to}`) : '—'}</Table.Td>
          <Table.Td style={{ whiteSpace: 'nowrap' }}>{t.due_at ? instantText(t.due_at, zone) : '—'}</Table.Td>
          <Table.Td>
            <TaskActions task={t} roomNumber={numbers[t.room_id] ?? ''} />
          </Table.Td>
        </Table.Tr>
      ))}
    </ListTable>
  );
}

/** A new task; the room is fixed when opened from a room's tile. */
export function TaskModal({ roomId, onClose }: { roomId?: string; onClose: () => void }) {
  const list = useAllRooms();
  const { options } = useStaffNames();
  const zone = useHotelZone();
  const refresh = useTaskRefresh();
  const [room, setRoom] = useState(roomId ?? '');
  const [title, setTitle] = useState('');
  const [priority, setPriority] = useState('MEDIUM');
  const [assignee, setAssignee] = useState('');
  const [dueDay, setDueDay] = useState('');
  const [dueTime, setDueTime] = useState('');
  const [notes, setNotes] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const save = useMutation({
    mutationFn: async () => {
      let due: string | undefined;
      if (dueDay) {
        // The due time is the hotel's: the server reads zone-less times only for stays, so send the instant.
        due = hotelInstant(dueDay, dueTime || '12:00', zone);
      }
      return rooms.createTask({
        room_id: room,
        title: title.trim(),
        priority,
        notes: notes.trim(),
        ...(assignee ? { assigned_to: Number(assignee) } : {}),
        ...(due ? { due_at: due } : {}),
      });
    },
    onSuccess: (t) => {
      notifications.show({ color: 'teal', message: `Task “${t.title}” added.` });
      refresh();
      onClose();
    },
  });
  const submit = () => {
    setProblem(null);
    if (!room) return setProblem('Choose the room');
    if (!title.trim()) return setProblem('Say what is to be done');
    if (dueTime && !/^\d{2}:\d{2}$/.test(dueTime)) return setProblem('Write the due time as HH:MM');
    save.mutate();
  };
  const roomOptions = (list.data?.rooms ?? []).map((r) => ({ value: r.id, label: `Room ${r.room_number}` }));
  return (
    <Modal opened onClose={onClose} title="New housekeeping task" centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <Stack>
          <NativeSelect label="Room" data={[{ value: '', label: 'Choose the room' }, ...roomOptions]} value={room} onChange={(e) => setRoom(e.currentTarget.value)} disabled={roomId !== undefined} />
          <TextInput label="Task" placeholder="Change linen, fix the tap…" maxLength={120} value={title} onChange={(e) => setTitle(e.currentTarget.value)} data-autofocus />
          <NativeSelect label="Priority" data={TASK_PRIORITIES.map((p) => ({ value: p, label: statusLabel(p) }))} value={priority} onChange={(e) => setPriority(e.currentTarget.value)} />
          {options.length > 0 && (
            <NativeSelect label="Assigned to" data={[{ value: '', label: 'Nobody yet' }, ...options]} value={assignee} onChange={(e) => setAssignee(e.currentTarget.value)} />
          )}
          <Group grow align="flex-start">
            <DateField label="Due date" value={dueDay} onChange={setDueDay} />
            <TextInput label="Due time" placeholder="HH:MM" value={dueTime} onChange={(e) => setDueTime(e.currentTarget.value)} maxLength={5} />
          </Group>
          <Textarea label="Notes" autosize minRows={2} value={notes} onChange={(e) => setNotes(e.currentTarget.value)} />
          <FormError error={problem ?? (save.error ? messageOf(save.error) : null)} />
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              Back
            </Button>
            <Button type="submit" loading={save.isPending}>
              Add task
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}

/** The instant of a wall-clock time in the zone, as RFC 3339 (found by correcting the zone's offset once or twice). */
export function hotelInstant(day: string, time: string, zone: string): string {
  const wall = Date.parse(`${day}T${time}:00Z`);
  const offsetAt = (t: number) => {
    const f = new Intl.DateTimeFormat('en-GB', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
    const p: Record<string, string> = {};
    for (const x of f.formatToParts(new Date(t))) p[x.type] = x.value;
    return Date.UTC(Number(p.year), Number(p.month) - 1, Number(p.day), Number(p.hour), Number(p.minute), Number(p.second)) - t;
  };
  let t = wall - offsetAt(wall);
  t = wall - offsetAt(t);
  return new Date(t).toISOString();
}

export function HousekeepingPage() {
  const [status, setStatus] = useState('OPEN');
  const [room, setRoom] = useState('');
  const [adding, setAdding] = useState(false);
  const focus = useReturnFocus();
  const list = useAllRooms();
  const tasks = useTasks({ status: status || undefined, room_id: room || undefined });
  const rows = tasks.data?.tasks ?? [];
  return (
    <Stack gap="lg" maw={1300}>
      <PageHeader
        title="Housekeeping"
        subtitle="Cleaning and repair work per room, newest first."
        action={
          <Button
            leftSection={<IconPlus size={18} />}
            onClick={() => {
              focus.remember();
              setAdding(true);
            }}
          >
            Add task
          </Button>
        }
      />
      <SectionTabs tabs={ROOM_TABS} />
      <FilterCard
        filters={
          <>
            <NativeSelect
              label="Status"
              value={status}
              onChange={(e) => setStatus(e.currentTarget.value)}
              data={[{ value: '', label: 'Every status' }, ...TASK_STATUSES.map((s) => ({ value: s, label: statusLabel(s) }))]}
              w={180}
            />
            <NativeSelect
              label="Room"
              value={room}
              onChange={(e) => setRoom(e.currentTarget.value)}
              data={[{ value: '', label: 'Every room' }, ...(list.data?.rooms ?? []).map((r) => ({ value: r.id, label: `Room ${r.room_number}` }))]}
              w={180}
            />
          </>
        }
      >
        <ListFrame query={tasks} empty={rows.length === 0} emptyText="No tasks here.">
          <TaskRows tasks={rows} />
        </ListFrame>
      </FilterCard>
      {adding && (
        <TaskModal
          onClose={() => {
            setAdding(false);
            focus.restore();
          }}
        />
      )}
    </Stack>
  );
}
