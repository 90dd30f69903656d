// Print requests from the screens: runs the print routine and tells staff what
// became of each job, with Retry on a failure.

import { Button, Group, Stack, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { messageOf } from '../../api/client';
import { printing, type PrintJob, type PrintJobBody } from './api';
import { DEFAULT_TIMING, retryJobs, runPrint, type PrintOutcome, type RetryOutcome } from './routine';

const FAILURE_MS = 15_000;

/** A failure notice whose Retry button hides it and runs retry. */
function showFailure(title: string, message: string, retry: () => void) {
  const id = notifications.show({
    color: 'red',
    title,
    autoClose: FAILURE_MS,
    message: (
      <Stack gap={6} data-testid="print-notice">
        <Text size="sm">{message}</Text>
        <Group>
          <Button
            size="sm"
            h={44}
            variant="white"
            color="red"
            onClick={() => {
              notifications.hide(id);
              retry();
            }}
          >
            Retry
          </Button>
        </Group>
      </Stack>
    ),
  });
}

function showFailed(label: string, title: string, message: string, failed: PrintJob[]) {
  showFailure(title, message, () => void retryJobs(printing, label, failed).then((r) => show(label, r)));
}

function show(label: string, out: PrintOutcome | RetryOutcome) {
  switch (out.state) {
    case 'done':
      return;
    case 'printed':
      notifications.show({ color: 'teal', title: out.title, message: <span data-testid="print-notice" />, autoClose: 5000 });
      return;
    case 'refused':
      notifications.show({ color: 'red', title: out.title, message: <span data-testid="print-notice">{out.message}</span>, autoClose: FAILURE_MS });
      return;
    case 'waiting':
      notifications.show({ color: 'yellow', title: out.title, message: <span data-testid="print-notice">{out.message}</span>, autoClose: FAILURE_MS });
      return;
    case 'failed':
    case 'failed again':
      showFailed(label, out.title, out.message, out.failed);
  }
}

/** Prints and reports: resolves true when every job printed. posted is told once the server has answered the request. */
export async function printWithNotice(label: string, body: PrintJobBody, posted?: () => void): Promise<boolean> {
  const out = await runPrint(printing, label, body, DEFAULT_TIMING, posted);
  show(label, out);
  return out.state === 'done';
}

/** A print made on this computer through the print bridge; a failure offers Retry. */
export async function bridgePrintWithNotice(label: string, run: () => Promise<void>): Promise<boolean> {
  try {
    await run();
    return true;
  } catch (e) {
    showFailure(`${label} failed`, messageOf(e), () =>
      void run().then(
        () => notifications.show({ color: 'teal', title: `${label} printed`, message: <span data-testid="print-notice" />, autoClose: 5000 }),
        (again: unknown) =>
          notifications.show({
            color: 'red',
            title: `${label} failed again`,
            message: <span data-testid="print-notice">{messageOf(again)}</span>,
            autoClose: FAILURE_MS,
          }),
      ),
    );
    return false;
  }
}

/** Tells staff that this device prints no receipts until a receipt printer is chosen. */
export function showNoReceiptPrinter() {
  notifications.show({
    color: 'yellow',
    title: 'No receipt printer on this device',
    message: 'Choose one under Settings → Printers to print receipts and open the cash drawer.',
    autoClose: 10_000,
  });
}
