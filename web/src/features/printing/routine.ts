// The one routine behind every print request: post the job, follow each job
// the server created until it is printed, fails or the wait runs out, and say
// what became of it in words staff act on. Kept free of the screen so that its
// states can be tested with a fake queue.

import { messageOf } from '../../api/client';
import type { PrintJob, PrintJobBody } from './api';

export interface PrintQueue {
  createJob(body: PrintJobBody): Promise<{ jobs: PrintJob[] | null }>;
  job(id: string): Promise<PrintJob>;
  retry(id: string): Promise<PrintJob>;
}

export interface Timing {
  /** Time between two looks at a job. */
  intervalMs: number;
  /** How long a job is followed before it counts as waiting. */
  limitMs: number;
  sleep: (ms: number) => Promise<void>;
  now: () => number;
}

export const DEFAULT_TIMING: Timing = {
  intervalMs: 400,
  limitMs: 8000,
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  now: () => Date.now(),
};

export const NO_RESPONSE = "The printer didn't respond.";
export const WAITING_DETAIL = "It will print when the printer's computer reconnects (within 10 minutes).";

export type PrintOutcome =
  /** Every job printed (or there was nothing to print, e.g. no kitchen route). */
  | { state: 'done'; label: string; jobs: PrintJob[] }
  /** The request itself was refused: nothing to retry. */
  | { state: 'refused'; label: string; title: string; message: string }
  /** A job failed: offer Retry for the failed ones. */
  | { state: 'failed'; label: string; title: string; message: string; failed: PrintJob[] }
  /** A job is still queued or sent: it prints when its printer comes back. */
  | { state: 'waiting'; label: string; title: string; message: string };

const finished = (j: PrintJob) => j.status === 'done' || j.status === 'failed';

/** Looks at each job every interval until all are done or failed or the time is up. */
export async function followJobs(queue: PrintQueue, jobs: PrintJob[], t: Timing = DEFAULT_TIMING): Promise<PrintJob[]> {
  let current = jobs;
  const end = t.now() + t.limitMs;
  while (current.some((j) => !finished(j)) && t.now() < end) {
    await t.sleep(t.intervalMs);
    current = await Promise.all(
      current.map(async (j) => {
        if (finished(j)) return j;
        try {
          return await queue.job(j.id);
        } catch {
          // A missed look is not a verdict; the next one may answer.
          return j;
        }
      }),
    );
  }
  return current;
}

function judge(label: string, jobs: PrintJob[]): PrintOutcome {
  const failed = jobs.filter((j) => j.status === 'failed');
  if (failed.length > 0) {
    return { state: 'failed', label, title: `${label} failed`, message: failed[0]!.last_error || NO_RESPONSE, failed };
  }
  if (jobs.some((j) => !finished(j))) {
    return { state: 'waiting', label, title: `${label} is waiting for its printer`, message: WAITING_DETAIL };
  }
  return { state: 'done', label, jobs };
}

/**
 * Posts one print request and follows the jobs it created. posted is told as
 * soon as the server has answered the request, before the jobs are followed,
 * so that other work can wait for the request without waiting for the printer.
 */
export async function runPrint(queue: PrintQueue, label: string, body: PrintJobBody, t: Timing = DEFAULT_TIMING, posted?: () => void): Promise<PrintOutcome> {
  let jobs: PrintJob[];
  try {
    jobs = (await queue.createJob(body)).jobs ?? [];
  } catch (e) {
    posted?.();
    return { state: 'refused', label, title: `${label} failed`, message: messageOf(e) };
  }
  posted?.();
  return judge(label, await followJobs(queue, jobs, t));
}

export type RetryOutcome = { state: 'printed'; title: string } | { state: 'failed again'; title: string; message: string; failed: PrintJob[] } | PrintOutcome;

/** Sends failed jobs again and follows them: "… printed", "… failed again" or still waiting. */
export async function retryJobs(queue: PrintQueue, label: string, failed: PrintJob[], t: Timing = DEFAULT_TIMING): Promise<RetryOutcome> {
  let again: PrintJob[];
  try {
    again = await Promise.all(failed.map((j) => queue.retry(j.id)));
  } catch (e) {
    return { state: 'failed again', title: `${label} failed again`, message: messageOf(e), failed };
  }
  const after = await followJobs(queue, again, t);
  const stillFailed = after.filter((j) => j.status === 'failed');
  if (stillFailed.length > 0) {
    return { state: 'failed again', title: `${label} failed again`, message: stillFailed[0]!.last_error || NO_RESPONSE, failed: stillFailed };
  }
  const j = judge(label, after);
  if (j.state === 'done') return { state: 'printed', title: `${label} printed` };
  return j;
}
