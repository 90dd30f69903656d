import { describe, expect, it } from 'vitest';
import type { PrintJob, PrintJobBody } from './api';
import { NO_RESPONSE, WAITING_DETAIL, retryJobs, runPrint, type PrintQueue, type Timing } from './routine';

/** A queue whose jobs pass through the given statuses, one per look; the clock moves only when the routine sleeps. */
function fakeQueue(script: Record<string, Array<Partial<PrintJob>>>, opts: { refuse?: string; afterRetry?: Record<string, Array<Partial<PrintJob>>> } = {}) {
  let clock = 0;
  const looks: Record<string, number> = {};
  const calls: string[] = [];
  let plan = script;
  const at = (id: string): PrintJob => {
    const steps = plan[id]!;
    const i = Math.min(looks[id] ?? 0, steps.length - 1);
    return { id, kind: 'kitchen', ref: 'POS-00001', printer_id: 'p', status: 'queued', attempts: 0, last_error: '', created_at: '', ...steps[i] };
  };
  const queue: PrintQueue = {
    async createJob(body: PrintJobBody) {
      calls.push(`POST ${body.kind}`);
      if (opts.refuse) throw new Error(opts.refuse);
      return { jobs: Object.keys(plan).map((id) => ({ ...at(id), status: 'queued' as const })) };
    },
    async job(id) {
      calls.push(`GET ${id}`);
      const j = at(id);
      looks[id] = (looks[id] ?? 0) + 1;
      return j;
    },
    async retry(id) {
      calls.push(`RETRY ${id}`);
      plan = { ...plan, [id]: opts.afterRetry![id]! };
      looks[id] = 0;
      return { ...at(id), status: 'queued' };
    },
  };
  const timing: Timing = { intervalMs: 400, limitMs: 8000, sleep: async (ms) => void (clock += ms), now: () => clock };
  return { queue, timing, calls, clock: () => clock };
}

const KITCHEN: PrintJobBody = { kind: 'kitchen', order_id: 'o1' };

describe('runPrint', () => {
  it('tells posted once the request is answered, before the first look at a job, refused or not', async () => {
    for (const refuse of [undefined, 'printer missing']) {
      const f = fakeQueue({ a: [{ status: 'sent' }, { status: 'done' }] }, { refuse });
      const out = runPrint(f.queue, 'Receipt', KITCHEN, f.timing, () => f.calls.push('posted'));
      await out;
      expect(f.calls.slice(0, 2)).toEqual(['POST kitchen', 'posted']);
      expect(f.calls.filter((c) => c === 'posted')).toHaveLength(1);
    }
  });

  it('done: every job reaches "done"', async () => {
    const f = fakeQueue({ a: [{ status: 'sent' }, { status: 'done' }], b: [{ status: 'done' }] });
    const out = await runPrint(f.queue, 'Kitchen ticket', KITCHEN, f.timing);
    expect(out.state).toBe('done');
    expect(f.clock()).toBe(800);
  });

  it('no jobs (no kitchen route) is done at once', async () => {
    const f = fakeQueue({});
    expect((await runPrint(f.queue, 'Kitchen ticket', KITCHEN, f.timing)).state).toBe('done');
    expect(f.clock()).toBe(0);
  });

  it('a refused request names the label and the error, with nothing to retry', async () => {
    const f = fakeQueue({}, { refuse: 'printer p is disabled' });
    expect(await runPrint(f.queue, 'Receipt', KITCHEN, f.timing)).toEqual({ state: 'refused', label: 'Receipt', title: 'Receipt failed', message: 'printer p is disabled' });
  });

  it('failed: last_error is shown, else the printer did not respond', async () => {
    let f = fakeQueue({ a: [{ status: 'failed', last_error: 'dial tcp: connection refused' }] });
    let out = await runPrint(f.queue, 'Kitchen ticket', KITCHEN, f.timing);
    expect(out).toMatchObject({ state: 'failed', title: 'Kitchen ticket failed', message: 'dial tcp: connection refused' });
    f = fakeQueue({ a: [{ status: 'done' }], b: [{ status: 'failed', last_error: '' }] });
    out = await runPrint(f.queue, 'Kitchen ticket', KITCHEN, f.timing);
    expect(out).toMatchObject({ state: 'failed', message: NO_RESPONSE });
    expect(out.state === 'failed' && out.failed.map((j) => j.id)).toEqual(['b']);
  });

  it('waiting: still queued after 8 s, looked at every 400 ms', async () => {
    const f = fakeQueue({ a: [{ status: 'queued' }] });
    const out = await runPrint(f.queue, 'Kitchen ticket', KITCHEN, f.timing);
    expect(out).toMatchObject({ state: 'waiting', title: 'Kitchen ticket is waiting for its printer', message: WAITING_DETAIL });
    expect(f.clock()).toBe(8000);
    expect(f.calls.filter((c) => c === 'GET a')).toHaveLength(20);
  });
});

describe('retryJobs', () => {
  it('failed, then retried: printed', async () => {
    const f = fakeQueue({ a: [{ status: 'failed', last_error: 'refused' }] }, { afterRetry: { a: [{ status: 'sent' }, { status: 'done' }] } });
    const first = await runPrint(f.queue, 'Kitchen ticket', KITCHEN, f.timing);
    expect(first.state).toBe('failed');
    const again = await retryJobs(f.queue, 'Kitchen ticket', first.state === 'failed' ? first.failed : [], f.timing);
    expect(again).toEqual({ state: 'printed', title: 'Kitchen ticket printed' });
    expect(f.calls).toContain('RETRY a');
  });

  it('failed again, with the new last_error', async () => {
    const f = fakeQueue({ a: [{ status: 'failed' }] }, { afterRetry: { a: [{ status: 'failed', last_error: 'paper out' }] } });
    const first = await runPrint(f.queue, 'Receipt', KITCHEN, f.timing);
    const again = await retryJobs(f.queue, 'Receipt', first.state === 'failed' ? first.failed : [], f.timing);
    expect(again).toMatchObject({ state: 'failed again', title: 'Receipt failed again', message: 'paper out' });
  });
});
